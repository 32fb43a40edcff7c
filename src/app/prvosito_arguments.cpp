// The help text sits beside the rules it describes, so that the two change
// together.
#include "prvosito_arguments.hpp"

#include <string>

namespace prvosito {

namespace {

std::string usage_of(std::string_view program)
{
    return "Pouzitie: " + std::string(program) + " [--fsync | -h | --help | --version]\n";
}

constexpr std::string_view HELP =
    "\n"
    "Zapise presne zadany pocet prvocisiel do suboru tmp.bin v aktualnom\n"
    "priecinku: 2 a potom neparne prvocisla vzostupne, kazde ako 8-bajtove cele\n"
    "cislo so znamienkom v poradi little-endian, bez hlavicky. Do\n"
    "statistika_medzier.txt zapise, kolkokrat sa ktora medzera vyskytla medzi\n"
    "susednymi prvocislami v useku kazdeho vlakna az po hranicu hladania;\n"
    "medzery medzi prvocislami suboru tmp.bin vypise prvosito-kontrola --medzery.\n"
    "\n"
    "Pyta sa na cielovy pocet prvocisiel a na percento vykonu CPU; odpovede moze\n"
    "dostat aj rurou, napr.: printf '1000000\\n100\\n\\n' | prvosito\n"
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

}  // namespace

std::variant<run_options, option_answer> parse_prvosito_arguments(std::span<const std::string_view> args,
                                                                  std::string_view program)
{
    const std::string usage = usage_of(program);
    if (args.empty()) return run_options{};
    if (args.size() == 1 && args[0] == "--fsync") return run_options{true};
    if (auto answer = answer_common_option(args, program, usage, HELP)) return *answer;
    const std::size_t unknown = args[0] == "--fsync" ? 1 : 0;
    return refusal("neznamy argument " + quoted(args[unknown]) + ".", usage);
}

}  // namespace prvosito
