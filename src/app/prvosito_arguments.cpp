// The help text sits beside the rules it describes, so that the two change
// together.
#include "prvosito_arguments.hpp"

#include <string>
#include <vector>

#include "dialogue.hpp"

namespace prvosito {

namespace {

std::string usage_of(std::string_view program)
{
    const std::string name(program);
    return "Pouzitie: " + name + " [--fsync] [POCET [PERCENTO]]\n" + std::string(10, ' ') + name +
           " -h | --help | --version\n";
}

constexpr std::string_view HELP =
    "\n"
    "Zapise presne POCET prvocisiel do suboru tmp.bin v aktualnom priecinku: 2\n"
    "a potom neparne prvocisla vzostupne, kazde ako 8-bajtove cele cislo so\n"
    "znamienkom v poradi little-endian, bez hlavicky. Do statistika_medzier.txt\n"
    "zapise, kolkokrat sa ktora medzera vyskytla medzi susednymi prvocislami v\n"
    "useku kazdeho vlakna az po hranicu hladania; medzery medzi prvocislami\n"
    "suboru tmp.bin vypise prvosito-kontrola --medzery.\n"
    "\n"
    "Bez POCTU sa pyta na cielovy pocet prvocisiel a na percento vykonu CPU a na\n"
    "konci caka na Enter. S POCTOM (cislice alebo zapis ako 1e9 ci 2.5e9, vzdy\n"
    "cele cislo) a PERCENTOM od 1 do 100 (predvolene 100) sa nepyta ani necaka;\n"
    "riadok priebehu prekresluje, len ked je vystup terminal. Napr.:\n"
    "  prvosito 1e9 && prvosito-kontrola --pocet 1e9\n"
    "\n"
    "  --fsync  HOTOVO ohlasi az vtedy, ked su oba vysledky na disku: vypadok\n"
    "           napajania ci pad systemu potom nechaju novy par; bez volby su po\n"
    "           HOTOVO v pamati systemu a na disk sa dostanu o chvilu (zabitie\n"
    "           programu to nezmeni, vypadok napajania moze). Beh je pomalsi:\n"
    "           caka na disk.\n"
    "\n"
    "Navratove hodnoty:\n"
    "  0      beh sa dokoncil\n"
    "  1      odmietnuty vstup (pocet alebo percento) alebo neznamy argument\n"
    "  2      beh sa nepodarilo dokoncit (subor, pamat, miesto na disku, iny beh\n"
    "         v tom istom priecinku, pocet vlakien), alebo sa nedal zapisat\n"
    "         vystup na konzolu (vysledky su vtedy na mieste)\n"
    "  128+N  beh ukoncil signal N: pred HOTOVO zostane predchadzajuci par a\n"
    "         docasne subory sa zmazu; pri cakani na Enter je novy par uz na mieste\n"
    "\n"
    "Subor overi a hodnoty z neho vypise prvosito-kontrola.\n";

// The job's two numbers, or the refusal of the first that is not one.
std::variant<run_job, std::string> read_job(std::span<const std::string_view> numbers)
{
    run_job job;
    const whole_number target = read_whole_number(numbers[0]);
    if (target.status == whole_number::kind::too_large ||
        (target.status == whole_number::kind::value && target.value > MAX_TARGET_COUNT)) {
        return "cielovy pocet " + quoted(numbers[0]) + " je prilis velky; najvacsi povoleny je " +
               std::to_string(MAX_TARGET_COUNT) + ".";
    }
    if (target.status != whole_number::kind::value || target.value < 1) {
        return "cielovy pocet musi byt cele kladne cislo, napriklad 1000000 alebo 1e6, nie " + quoted(numbers[0]) + ".";
    }
    job.target_count = target.value;
    if (numbers.size() < 2) return job;
    const whole_number percent = read_whole_number(numbers[1]);
    if (percent.status != whole_number::kind::value || percent.value < 1 || percent.value > 100) {
        return "percento vykonu CPU musi byt cele cislo od 1 do 100, nie " + quoted(numbers[1]) + ".";
    }
    job.cpu_percent = static_cast<int>(percent.value);
    if (numbers.size() > 2) return "nadbytocny argument " + quoted(numbers[2]) + ".";
    return job;
}

// A number may be negative ("-5" is a refused count, not an option).
bool is_option(std::string_view arg)
{
    return looks_like_option(arg) && !(arg.size() > 1 && arg[1] >= '0' && arg[1] <= '9');
}

}  // namespace

std::variant<run_options, option_answer> parse_prvosito_arguments(std::span<const std::string_view> args,
                                                                  std::string_view program)
{
    const std::string usage = usage_of(program);
    if (auto answer = answer_common_option(args, program, usage, HELP)) return *answer;
    run_options options;
    std::vector<std::string_view> numbers;
    for (const std::string_view arg : args) {
        if (arg == "--fsync") {  // said twice, it asks no more than once
            options.durable = true;
        } else if (is_option(arg)) {
            return refusal("neznamy argument " + quoted(arg) + ".", usage);
        } else {
            numbers.push_back(arg);
        }
    }
    if (numbers.empty()) return options;
    std::variant<run_job, std::string> job = read_job(numbers);
    if (const auto* refused = std::get_if<std::string>(&job)) return refusal(*refused, usage);
    options.job = std::get<run_job>(job);
    return options;
}

}  // namespace prvosito
