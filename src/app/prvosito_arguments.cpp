// The help text sits beside the rules it describes, so that the two change
// together.
#include "prvosito_arguments.hpp"

#include <initializer_list>
#include <string>
#include <vector>

#include "dialogue.hpp"

namespace prvosito {

namespace {

// The second and third forms are indented to stand under the program's name in the first.
std::string usage_of(std::string_view program)
{
    const std::string name(program);
    // Ten is the width of "Pouzitie: "; a change of that word needs a change of this number.
    const std::string indent(10, ' ');
    const std::string stopped = indent + name + " [--fsync] --pokracuj | --zahod\n";
    return "Pouzitie: " + name + " [--fsync] [POCET [PERCENTO]]\n" + stopped + indent + name +
           " -h | --help | --version\n";
}

// The help is pieced together from what both programs share and what each
// says of its own, so that a change to the shared rules reads the same in
// both texts and neither promises what only the other does.
constexpr std::string_view RESULTS =
    "\n"
    "Zapise presne POCET prvocisiel do suboru tmp.bin v aktualnom priecinku: 2\n"
    "a potom neparne prvocisla vzostupne, kazde ako 8-bajtove cele cislo so\n"
    "znamienkom v poradi little-endian, bez hlavicky. Do statistika_medzier.txt\n"
    "zapise, kolkokrat sa ktora medzera vyskytla medzi susednymi prvocislami v\n"
    "useku kazdeho vlakna az po hranicu hladania; medzery medzi prvocislami\n"
    "suboru tmp.bin vypise prvosito-kontrola --medzery.\n"
    "\n";

// Ends in the middle of a sentence, with a space and no line end: own_help's job piece must come
// straight after it and supply the verb, "prekresluje" for prvosito and "nekresli" for
// prvosito-mpi.
constexpr std::string_view JOB =
    "S POCTOM (cislice alebo zapis ako 1e9 ci 2.5e9, vzdy cele cislo) a s\n"
    "PERCENTOM od 1 do 100 (predvolene 100) sa nepyta ani necaka; riadok\n"
    "priebehu ";

// Under Slurm both programs take what Slurm gave the task, not the node.
constexpr std::string_view SLURM_SHARE =
    "V ulohe Slurmu (SLURM_JOB_ID) je 100 % to, co Slurm dal ulohe procesu:\n"
    "SLURM_CPUS_PER_TASK (-c), inak jej diel zo SLURM_CPUS_ON_NODE medzi ulohy na\n"
    "jej stroji, nikdy viac, nez dovoli maska CPU procesu; OMP_NUM_THREADS ho\n"
    "moze len znizit.\n";

// The empty line at its start parts the options from what precedes them, since prvosito's launch
// piece is empty and prvosito-mpi's ends without one.
constexpr std::string_view FSYNC =
    "\n"
    "  --fsync  HOTOVO ohlasi az vtedy, ked su oba vysledky na disku: vypadok\n"
    "           napajania ci pad systemu potom nechaju novy par; bez volby su po\n"
    "           HOTOVO v pamati systemu a na disk sa dostanu o chvilu (zabitie\n"
    "           programu to nezmeni, vypadok napajania moze). Beh je pomalsi:\n"
    "           caka na disk.\n"
    "\n";

constexpr std::string_view FILES =
    "Novy tmp.bin a statistika_medzier.txt nahradia predchadzajuci par naraz, az\n"
    "ked su cele. Dovtedy sa zapisuju do docasnych tmp.bin.<pid>.part a\n"
    "statistika_medzier.txt.<pid>.part (na okamih je tu aj tmp.bin.<pid>.old a\n"
    "statistika_medzier.txt.<pid>.done); nepodareny beh ich zmaze a tie po\n"
    "zabitom behu zmaze dalsi beh v tom istom priecinku. V jednom priecinku\n"
    "bezi naraz len jeden beh.\n"
    "\n";

constexpr std::string_view STOPPED =
    "Beh ukonceny signalom (SIGINT, SIGTERM, SIGHUP, SIGUSR1), zabity (SIGKILL) ci\n"
    "po pade necha tmp.bin.<pid>.part a zurnal tmp.bin.<pid>.zurnal:\n"
    "  --pokracuj  dokonci ho (pocet a percento su zo zurnalu, OMP_NUM_THREADS\n"
    "              smie byt ine); tmp.bin je ten isty ako po neprerusenom behu\n"
    "  --zahod     ho zmaze a povie, kolko miesta uvolnil\n"
    "Novy beh s tym istym POCTOM ho dokonci tiez, s inym ho nahradi (povie to).\n"
    "\n";

// Stands in for STOPPED in prvosito-mpi's help. Both describe --pokracuj and --zahod, so a change
// to those rules has to be made in both.
constexpr std::string_view MPI_STOPPED =
    "Beh ukonceny signalom (SIGINT, SIGTERM, SIGHUP, SIGUSR1 procesu 0, alebo\n"
    "mpirun ci srun, ktore ho poslu vsetkym procesom), zabity (SIGKILL) ci po\n"
    "pade necha tmp.bin.<pid>.part a zurnal tmp.bin.<pid>.zurnal procesu 0:\n"
    "  --pokracuj  dokonci ho (mpirun -np R prvosito-mpi --pokracuj); pocet a\n"
    "              percento su zo zurnalu, R a vlakna smu byt ine; zurnal je\n"
    "              ten isty ako prvosita, takze prvosito --pokracuj dokonci beh\n"
    "              prvosito-mpi a naopak; tmp.bin je ten isty ako po\n"
    "              neprerusenom behu\n"
    "  --zahod     ho zmaze a povie, kolko miesta uvolnil\n"
    "Novy beh s tym istym POCTOM ho dokonci tiez, s inym ho nahradi (povie to).\n"
    "\n";

// Ends on the entry for 128+N without an empty line, because own_help's statuses piece goes on
// with that entry before it adds status 3.
constexpr std::string_view STATUSES =
    "Navratove hodnoty:\n"
    "  0      beh sa dokoncil\n"
    "  1      odmietnuty vstup (pocet alebo percento) alebo neznamy argument\n"
    "  2      beh sa nepodarilo dokoncit (subor, pamat, miesto na disku, iny beh\n"
    "         v tom istom priecinku, pocet vlakien), alebo sa nedal zapisat\n"
    "         vystup na konzolu (vysledky su vtedy na mieste)\n"
    "  128+N  beh ukoncil signal N: pred HOTOVO zostane predchadzajuci par a\n"
    "         docasne subory sa zmazu; pri cakani na Enter je novy par uz na mieste\n";

// The first line is no entry of its own: its nine spaces put it under the text of 128+N. The 3 has
// to stay equal to EXIT_NOT_RESUMABLE, as nothing but this text ties the two.
constexpr std::string_view STOPPED_STATUSES =
    "         (prvosito: zurnal a tmp.bin.<pid>.part zostanu na pokracovanie)\n"
    "  3      --pokracuj: niet co dokoncit, alebo zurnalu sa neda verit\n";

constexpr std::string_view CHECKER = "\nSubor overi a hodnoty z neho vypise prvosito-kontrola.\n";

// What one program says of its own, around the shared pieces.
struct own_help {
    std::string_view start;     // how it is started and what it asks
    std::string_view job;       // the progress line of a job, and an example
    std::string_view share;     // what PERCENTO is a share of
    std::string_view launch;    // how Slurm starts it, and what it refuses
    std::string_view statuses;  // statuses beyond the shared ones
    std::string_view stopped;   // what becomes of a stopped run
};

// The values go to own_help's members by position, and all six are string_views: two of them
// swapped would still compile and only misplace paragraphs of the help.
constexpr own_help PRVOSITO_HELP = {
    "Bez POCTU sa pyta na cielovy pocet prvocisiel a na percento vykonu CPU a na\n"
    "konci caka na Enter.\n",
    "prekresluje, len ked je vystup terminal. Napr.:\n"
    "  prvosito 1e9 && prvosito-kontrola --pocet 1e9\n"
    "\n",
    "PERCENTO je podiel z maxima vlakien OpenMP: 100 % je OMP_NUM_THREADS\n"
    "vlakien, ak je nastavene, inak pocet procesorov: OMP_NUM_THREADS=8 a\n"
    "PERCENTO 50 daju 4 vlakna.\n",
    "",
    STOPPED_STATUSES,
    STOPPED,
};

constexpr own_help MPI_HELP = {
    "Spusta sa cez mpirun ako jeden beh rozdeleny medzi R procesov:\n"
    "  mpirun -np R prvosito-mpi [--fsync] [POCET [PERCENTO]]\n"
    "na viacerych strojoch s --hostfile SUBOR (stroje a pocet procesov na kazdom).\n"
    "Vysledky su bajt po bajte tie, co zapise prvosito s rovnakym celkovym poctom\n"
    "vlakien. Pracovny priecinok musi byt jeden priecinok zdielany vsetkymi\n"
    "strojmi (napr. NFS): kazdy proces zapisuje do toho isteho suboru.\n"
    "\n"
    "Bez POCTU sa proces 0 pyta ako prvosito (vstup mu posiela mpirun), kresli\n"
    "riadok priebehu a na konci caka na Enter.\n",
    "nekresli. Napr.:\n"
    "  mpirun --hostfile hosts -np 3 --bind-to none -x OMP_NUM_THREADS=5 \\\n"
    "    prvosito-mpi 1e9 && prvosito-kontrola --pocet 1e9\n"
    "\n",
    "PERCENTO plati pre maximum vlakien OpenMP kazdeho procesu na jeho stroji:\n"
    "OMP_NUM_THREADS, ak ho procesy dostanu (mpirun -x OMP_NUM_THREADS=T), inak\n"
    "procesory, ktore proces smie pouzit (bez --bind-to none ho mpirun moze\n"
    "viazat na jedno jadro). PRVOSITO_MPI_WRITES_AT_ONCE=T (tiez cez -x) urcuje,\n"
    "kolko zapisov smie bezat naraz v celom behu; bez neho styri na stroj.\n"
    "PRVOSITO_MPI_HINTS=kluc=hodnota,... (napr. striping_factor=8,\n"
    "striping_unit=4194304) da MPI-IO napovedy, s ktorymi proces 0 vytvori\n"
    "tmp.bin.<pid>.part, aby ho paralelny suborovy system (Lustre, GPFS)\n"
    "rozlozil podla nich; PRVOSITO_MPI_HINTS_REPORT=1 vypise na chybovy vystup,\n"
    "co si z nich suborovy system ponechal. Zla napoveda skonci s hodnotou 1.\n",
    "\n"
    "V ulohe Slurmu sa spusta cez srun --mpi=pmix prvosito-mpi [POCET [PERCENTO]].\n"
    "Ak su procesy od Slurmu viacere, ale nie jedna uloha MPI (napr. srun\n"
    "--mpi=none), uloha 0 to povie jednym riadkom Chyba, vsetky skoncia so\n"
    "stavom 1 a priecinok ostane nedotknuty.\n",
    "         (zurnal a tmp.bin.<pid>.part zostanu na pokracovanie)\n"
    "  3      --pokracuj: niet co dokoncit, alebo zurnalu sa neda verit\n"
    "  mpirun 1 po Ctrl-C, 205 po strate spojenia so strojom, 128+N aj vtedy,\n"
    "         ked signal N ukonci ktorykolvek proces\n",
    MPI_STOPPED,
};

// prvosito-mpi is the one program that parses these arguments under
// another name.
std::string help_of(std::string_view program)
{
    const own_help& own = program == "prvosito-mpi" ? MPI_HELP : PRVOSITO_HELP;
    std::string help(RESULTS);
    // The order is part of the text: JOB and own.job make one sentence, STATUSES and own.statuses
    // one list, so nothing may come between them. An empty line appears only where a piece brings
    // it, since append adds none.
    for (const std::string_view piece : {own.start, JOB, own.job, own.share, SLURM_SHARE, own.launch, FSYNC, FILES, own.stopped, STATUSES, own.statuses, CHECKER}) {
        help.append(piece);
    }
    return help;
}

// The job's two numbers, or the refusal of the first that is not one.
std::variant<run_job, std::string> read_job(std::span<const std::string_view> numbers)
{
    // Needs at least one number, as numbers[0] is read without a check; the parser returns earlier
    // when there is none.
    run_job job;
    const whole_number target = read_whole_number(numbers[0]);
    // Tested before the check for a positive number, so that a count read as too_large is told the
    // limit instead of being called no number. The limit itself passes: 25000000000000000 is
    // taken, 25000000000000001 is refused here. The value counts only under kind::value, so the
    // status is tested first.
    if (target.status == whole_number::kind::too_large ||
        (target.status == whole_number::kind::value && target.value > MAX_TARGET_COUNT)) {
        return "cielovy pocet " + quoted(numbers[0]) + " je prilis velky; najvacsi povoleny je " +
               std::to_string(MAX_TARGET_COUNT) + ".";
    }
    // Only a value within the limit, or no value at all, gets this far; 0 and -5 are refused here.
    if (target.status != whole_number::kind::value || target.value < 1) {
        return "cielovy pocet musi byt cele kladne cislo, napriklad 1000000 alebo 1e6, nie " + quoted(numbers[0]) + ".";
    }
    job.target_count = target.value;
    // Without a second number cpu_percent keeps run_job's default of 100.
    if (numbers.size() < 2) return job;
    const whole_number percent = read_whole_number(numbers[1]);
    // One wording serves every wrong percentage, since it names the whole range: 1 and 100 pass, 0
    // and 101 do not. The check also keeps the cast to int below from changing the value.
    if (percent.status != whole_number::kind::value || percent.value < 1 || percent.value > 100) {
        return "percento vykonu CPU musi byt cele cislo od 1 do 100, nie " + quoted(numbers[1]) + ".";
    }
    job.cpu_percent = static_cast<int>(percent.value);
    // A surplus number is refused last, so that the first wrong argument is the one named: 10 200
    // 7 is answered about 200, 10 50 7 about 7.
    if (numbers.size() > 2) return "nadbytocny argument " + quoted(numbers[2]) + ".";
    return job;
}

// A number may be negative ("-5" is a refused count, not an option).
bool is_option(std::string_view arg)
{
    // The character after the sign decides: -5 goes on to read_job and gets the refusal meant for
    // counts. The size is tested first so that a lone "-" is not read past its end.
    return looks_like_option(arg) && !(arg.size() > 1 && arg[1] >= '0' && arg[1] <= '9');
}

}  // namespace

// The loop only sorts the arguments into flags and numbers; their combination is judged once all
// are known, so their order matters only among the numbers. In the options returned, resume and
// discard are never both set, and neither comes with a job.
std::variant<run_options, option_answer> parse_prvosito_arguments(std::span<const std::string_view> args,
                                                                  std::string_view program)
{
    const std::string usage = usage_of(program);
    // Asked before the loop, so an answer from here wins over a refusal of some other argument.
    // The help text is built on each call, even when it is not asked for.
    if (auto answer = answer_common_option(args, program, usage, help_of(program))) return *answer;
    run_options options;
    std::vector<std::string_view> numbers;
    for (const std::string_view arg : args) {
        if (arg == "--fsync") {  // said twice, it asks no more than once
            options.durable = true;
        } else if (arg == "--pokracuj" || arg == "--zahod") {
            (arg == "--pokracuj" ? options.resume : options.discard) = true;
        } else if (is_option(arg)) {
            // Refused on the spot, before any number is judged: abc --foo is answered about --foo,
            // though abc stands first.
            return refusal("neznamy argument " + quoted(arg) + ".", usage);
        } else {
            numbers.push_back(arg);
        }
    }
    // Repeating one of the two is harmless, as its flag is merely set again; only both together
    // are refused.
    if (options.resume && options.discard) return refusal("--pokracuj a --zahod sa vylucuju.", usage);
    // A stopped run's job comes from its journal, so a number here could only repeat or contradict
    // it.
    if ((options.resume || options.discard) && !numbers.empty()) {
        return refusal("--pokracuj a --zahod neberu pocet ani percento (su v zurnale), nie " + quoted(numbers[0]) +
                           ".",
                       usage);
    }
    // Leaves job empty, which means the dialogue unless resume or discard is set. It also keeps an
    // empty list from read_job.
    if (numbers.empty()) return options;
    std::variant<run_job, std::string> job = read_job(numbers);
    if (const auto* refused = std::get_if<std::string>(&job)) return refusal(*refused, usage);
    options.job = std::get<run_job>(job);
    return options;
}

}  // namespace prvosito
