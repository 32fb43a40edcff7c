// The help text sits beside the rules it describes, so that the two change
// together.
#include "kontrola_arguments.hpp"

#include <limits>
#include <utility>

#include "result_format.hpp"

namespace prvosito {

namespace {

// Every refusal made in this file carries this text, and so does the answer to a common option. A
// new option therefore needs its line here as well as its branch in parse_checker_arguments.
constexpr std::string_view CHECKER_USAGE =
    "Pouzitie: prvosito-kontrola [SUBOR]\n"
    "          prvosito-kontrola --pocet N [SUBOR]\n"
    "          prvosito-kontrola --nth K [SUBOR]\n"
    "          prvosito-kontrola --range K L [SUBOR]\n"
    "          prvosito-kontrola --medzi A B [SUBOR]\n"
    "          prvosito-kontrola --pi X [SUBOR]\n"
    "          prvosito-kontrola --medzery [--graf OBRAZOK.svg] [SUBOR]\n"
    "          prvosito-kontrola --rekordy [SUBOR]\n"
    "          prvosito-kontrola --prve-vyskyty [SUBOR]\n"
    "          prvosito-kontrola -h | --help | --version\n";

// Plain literal text, so nothing keeps it in step with the code: the default name is spelled
// tmp.bin here, while file_argument takes it from PRIME_FILE_NAME, and the limits on K, L, A, B
// and X are enforced through the number_range constants below.
constexpr std::string_view CHECKER_HELP =
    "\n"
    "Bez volby overi, ze SUBOR (predvolene tmp.bin) obsahuje presne prvych N\n"
    "prvocisiel ako 8-bajtove cisla little-endian: 2, 3, 5, 7, ... ziadne\n"
    "nechyba, ziadne sa neopakuje a poradie sedi. Vypise pocet a posledne\n"
    "prvocislo, alebo index (od 1), najdenu a ocakavanu hodnotu prveho chybneho\n"
    "zaznamu. Kontroluje na vsetkych procesoroch (OMP_NUM_THREADS ich obmedzi);\n"
    "priebeh ukazuje na standardnom chybovom vystupe, len ak je to terminal.\n"
    "\n"
    "  --pocet N      to iste, no subor je platny, len ak ma presne N prvocisiel\n"
    "                 (N ako cislice alebo zapis ako 1e9); inak povie, kolko ich ma\n"
    "\n"
    "  --nth K        vypise K-tu hodnotu suboru (precita len ju)\n"
    "  --range K L    vypise hodnoty K az L, kazdu na samostatnom riadku; ak je L\n"
    "                 za poslednou hodnotou suboru, vypise, co subor ma, a povie\n"
    "                 to na standardnom chybovom vystupe\n"
    "  --medzi A B    vypise prvocisla suboru od A do B vratane\n"
    "  --pi X         vypise, kolko hodnot suboru je <= X; ak je X za poslednym\n"
    "                 prvocislom suboru, povie to na standardnom chybovom vystupe\n"
    "K a L su kladne cele cisla, L >= K; A, B a X su cele cisla od 0, B >= A.\n"
    "--medzi a --pi hladaju binarne. Tieto volby subor neoveruju, no odmietnu\n"
    "statistiku medzier, subor, ktory nezacina 2, a hodnoty mimo poradia, na\n"
    "ktore pri citani narazia.\n"
    "\n"
    "  --medzery      vypise pocty vsetkych medzier medzi susednymi hodnotami\n"
    "                 suboru (aj medzeru 1 medzi 2 a 3) vo formate\n"
    "                 statistika_medzier.txt; subor musi byt vzostupny\n"
    "  --graf OBRAZOK.svg\n"
    "                 namiesto textu zapise graf medzier do OBRAZOK.svg (pocty na\n"
    "                 logaritmickej osi); SUBOR moze byt aj statistika medzier,\n"
    "                 ktoru pozna podla celeho riadku hlavicky\n"
    "                 Medzera;Pocet_vyskytov\n"
    "\n"
    "  --rekordy      vypise maximalne medzery suboru, kazdu vacsiu nez vsetky\n"
    "                 pred nou, pod hlavickou Medzera;Prvocislo;Index;Zasluha;CSG:\n"
    "                 medzeru g, prvocislo p, kde zacina, jeho index (od 1),\n"
    "                 zasluhu g/ln p a pomer Cramera-Shanksa-Granvilla g/ln^2 p,\n"
    "                 oba so 6 desatinnymi miestami\n"
    "  --prve-vyskyty vypise kazdu medzeru suboru, vzostupne, pod hlavickou\n"
    "                 Medzera;Prvocislo;Index, s prvym prvocislom, kde zacina\n"
    "Obe citaju cely subor raz, paralelne, a pri kazdom pocte vlakien vypisu\n"
    "tie iste bajty. Subor neoveruju, no odmietnu ho ako volby --nth az --pi,\n"
    "aj ked jeho dlzka nie je nasobok 8 alebo niektora hodnota nie je vacsia\n"
    "nez predchadzajuca. Prazdny subor a subor s jednou hodnotou daju len\n"
    "hlavicku.\n"
    "\n"
    "Navratove hodnoty:\n"
    "  0  subor je platny, alebo hodnoty boli vypisane\n"
    "  1  subor je neplatny (aj prazdny alebo skrateny uprostred hodnoty, pri\n"
    "     --pocet s inym poctom, pri --medzery nevzostupny), nie je to subor\n"
    "     prvocisiel, K alebo L je mimo suboru, B alebo X je za poslednym\n"
    "     prvocislom suboru, alebo zly argument\n"
    "  2  subor sa neda citat (neexistuje, nie je to obycajny subor, chyba\n"
    "     citania), vystup alebo graf sa neda zapisat (pri zatvorenej rure bez\n"
    "     spravy), alebo zlyhalo OpenMP ci pamat\n";

// The optional file after `used` leading arguments, or a refusal.
std::variant<std::string, option_answer> file_argument(std::span<const std::string_view> args, std::size_t used)
{
    // `used` counts the option itself and its values, and must not exceed args.size(), or
    // args[used] below would read past the end. The callers ensure this by refusing a missing
    // value first. With nothing left over, the default file is taken.
    if (args.size() == used) return std::string(PRIME_FILE_NAME);
    // Tested before the surplus check, so `--nth 5 --foo x` is refused for the unknown --foo and
    // not for the extra x.
    if (looks_like_option(args[used])) return refusal("neznamy argument " + quoted(args[used]) + ".", CHECKER_USAGE);
    // Only one file is allowed, and the first argument after it is the one quoted. An option
    // placed after the file also ends here: `a.bin --pi 5` is refused for a surplus --pi.
    if (args.size() > used + 1) return refusal("nadbytocny argument " + quoted(args[used + 1]) + ".", CHECKER_USAGE);
    // An empty argument, as a shell passes for "$F" when F is unset, is refused and does not fall
    // back to the default file.
    if (args[used].empty()) return refusal("prazdny nazov suboru.", CHECKER_USAGE);
    // Copied, because the arguments are only views and the command has to own its path.
    return std::string(args[used]);
}

// The whole numbers an option takes: from `lowest` to `largest`, and the
// words a refusal asks for them with.
struct number_range {
    // Both bounds are inclusive.
    std::int64_t lowest;
    // For COUNT the maximum is divided by VALUE_BYTES, so that a count accepted here can be
    // multiplied back into a size in bytes without overflowing 64 bits: with 8-byte values the
    // limit is 1152921504606846975.
    std::int64_t largest;
    // Set into the refusal right after "potrebuje", so the words must fit that sentence.
    std::string_view wanted;
};

// An index of the file: 1 or more.
constexpr number_range INDEX{1, std::numeric_limits<std::int64_t>::max(), "kladne cele cislo"};
// A count of primes: 1 or more, as many as a file of 8-byte values can hold.
constexpr number_range COUNT{1, std::numeric_limits<std::int64_t>::max() / VALUE_BYTES, "kladne cele cislo"};
// A value a prime may have: 0 or more.
constexpr number_range VALUE{0, std::numeric_limits<std::int64_t>::max(), "cele cislo od 0"};

// The number at `at` of `option`'s arguments, within `range`.
std::variant<std::int64_t, option_answer> number_argument(std::span<const std::string_view> args, std::size_t at,
                                                          std::string_view option, const number_range& range)
{
    // Position 0 is the option itself, so `--nth` alone has size 1 and fails here for at = 1. This
    // must come before args[at] is read.
    if (at >= args.size()) return refusal(std::string(option) + " chyba cislo.", CHECKER_USAGE);
    const whole_number number = read_whole_number(args[at]);
    // The status comes first, since the value is compared only when a number was really read. Text
    // that is no number and a number out of range get the same refusal: `--nth 0` fails because 0
    // is below INDEX's lowest 1, while `--pi 0` passes because VALUE starts at 0.
    if (number.status != whole_number::kind::value || number.value < range.lowest || number.value > range.largest) {
        // Made a std::string because a string_view cannot be joined to one with + in C++20.
        const std::string wanted(range.wanted);
        return refusal(std::string(option) + " potrebuje " + wanted + ", nie " + quoted(args[at]) + ".", CHECKER_USAGE);
    }
    return number.value;
}

// The number is judged before the file, so when both are wrong the refusal speaks of the number.
// The other options with numbers keep the same order.
checker_command parse_count(std::span<const std::string_view> args)
{
    const auto count = number_argument(args, 1, "--pocet", COUNT);
    if (const auto* refused = std::get_if<option_answer>(&count)) return *refused;
    // Two arguments are used up by now, --pocet and N. `path` is not const, unlike `count`, so
    // that its string can be moved into the command.
    auto path = file_argument(args, 2);
    if (auto* refused = std::get_if<option_answer>(&path)) return *refused;
    return check_file{std::move(std::get<std::string>(path)), std::get<std::int64_t>(count)};
}

// Only the form of K is checked here, as no file is open yet. Whether the file reaches that index
// is left to the job.
checker_command parse_nth(std::span<const std::string_view> args)
{
    const auto index = number_argument(args, 1, "--nth", INDEX);
    if (const auto* refused = std::get_if<option_answer>(&index)) return *refused;
    auto path = file_argument(args, 2);
    if (auto* refused = std::get_if<option_answer>(&path)) return *refused;
    return print_nth{std::get<std::int64_t>(index), std::move(std::get<std::string>(path))};
}

checker_command parse_range(std::span<const std::string_view> args)
{
    const auto first = number_argument(args, 1, "--range", INDEX);
    if (const auto* refused = std::get_if<option_answer>(&first)) return *refused;
    const auto last = number_argument(args, 2, "--range", INDEX);
    if (const auto* refused = std::get_if<option_answer>(&last)) return *refused;
    const std::int64_t k = std::get<std::int64_t>(first);
    const std::int64_t l = std::get<std::int64_t>(last);
    // Compared only after both numbers have passed their own range check. Equal ends are allowed:
    // `--range 5 5` asks for one value, `--range 9 4` is refused.
    if (l < k) return refusal("--range potrebuje L >= K.", CHECKER_USAGE);
    auto path = file_argument(args, 3);
    if (auto* refused = std::get_if<option_answer>(&path)) return *refused;
    return print_range{k, l, std::move(std::get<std::string>(path))};
}

// Takes values and not indexes, hence VALUE: 0 is a legal bound even though no prime is that
// small.
checker_command parse_between(std::span<const std::string_view> args)
{
    const auto low = number_argument(args, 1, "--medzi", VALUE);
    if (const auto* refused = std::get_if<option_answer>(&low)) return *refused;
    const auto high = number_argument(args, 2, "--medzi", VALUE);
    if (const auto* refused = std::get_if<option_answer>(&high)) return *refused;
    // B equal to A is accepted and asks whether that one value is in the file.
    if (std::get<std::int64_t>(high) < std::get<std::int64_t>(low)) return refusal("--medzi potrebuje B >= A.", CHECKER_USAGE);
    auto path = file_argument(args, 3);
    if (auto* refused = std::get_if<option_answer>(&path)) return *refused;
    return print_between{std::get<std::int64_t>(low), std::get<std::int64_t>(high),
                         std::move(std::get<std::string>(path))};
}

checker_command parse_pi(std::span<const std::string_view> args)
{
    const auto value = number_argument(args, 1, "--pi", VALUE);
    if (const auto* refused = std::get_if<option_answer>(&value)) return *refused;
    auto path = file_argument(args, 2);
    if (auto* refused = std::get_if<option_answer>(&path)) return *refused;
    return count_up_to{std::get<std::int64_t>(value), std::move(std::get<std::string>(path))};
}

// --graf is recognised only directly after --medzery. In `--medzery a.bin --graf g.svg` it comes
// after the file, and file_argument refuses it as surplus.
checker_command parse_gaps(std::span<const std::string_view> args)
{
    // Left without a value, it tells the job to print text instead of drawing.
    std::optional<std::string> chart;
    std::size_t used = 1;
    if (args.size() > 1 && args[1] == "--graf") {
        // The size is tested first, so args[2] is read only when it exists.
        if (args.size() < 3 || args[2].empty()) return refusal("--graf chyba nazov obrazka.", CHECKER_USAGE);
        chart = std::string(args[2]);
        // The option, --graf and the picture's name are used up: in `--medzery --graf g.svg a.bin`
        // the file is args[3].
        used = 3;
    }
    auto path = file_argument(args, used);
    if (auto* refused = std::get_if<option_answer>(&path)) return *refused;
    return print_gaps{std::move(chart), std::move(std::get<std::string>(path))};
}

// Both table options take nothing but a file, so they share this parser and differ only in
// `table`, which is passed through unchanged.
checker_command parse_gap_table(std::span<const std::string_view> args, gap_table table)
{
    auto path = file_argument(args, 1);
    if (auto* refused = std::get_if<option_answer>(&path)) return *refused;
    return print_gap_table{table, std::move(std::get<std::string>(path))};
}

}  // namespace

checker_command parse_checker_arguments(std::span<const std::string_view> args)
{
    // Comes first, so a common option is answered before any job's arguments are looked at. An
    // empty result means that there was none and parsing goes on.
    if (auto answer = answer_common_option(args, "prvosito-kontrola", CHECKER_USAGE, CHECKER_HELP)) return *answer;
    // The emptiness test guards args[0] in each of these branches. Names are matched whole and
    // only in first place, so the job option has to lead the command line.
    if (!args.empty() && args[0] == "--pocet") return parse_count(args);
    if (!args.empty() && args[0] == "--nth") return parse_nth(args);
    if (!args.empty() && args[0] == "--range") return parse_range(args);
    if (!args.empty() && args[0] == "--medzi") return parse_between(args);
    if (!args.empty() && args[0] == "--pi") return parse_pi(args);
    if (!args.empty() && args[0] == "--medzery") return parse_gaps(args);
    if (!args.empty() && args[0] == "--rekordy") return parse_gap_table(args, gap_table::maximal_gaps);
    if (!args.empty() && args[0] == "--prve-vyskyty") return parse_gap_table(args, gap_table::first_occurrences);
    // Reached with no arguments, with a file name, or with an option that none of the branches
    // knows. Since nothing is used up yet, a mistyped `--pii` is args[0] here and is refused as
    // unknown.
    auto path = file_argument(args, 0);
    if (auto* refused = std::get_if<option_answer>(&path)) return *refused;
    // No expected count: a file with any number of primes may pass, unlike with --pocet.
    return check_file{std::move(std::get<std::string>(path)), std::nullopt};
}

}  // namespace prvosito
