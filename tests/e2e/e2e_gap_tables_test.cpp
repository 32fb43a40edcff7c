// End-to-end runs of prvosito-kontrola's gap tables (--rekordy,
// --prve-vyskyty): the real checker in a fresh folder, its console bytes
// and exit status. The expected tables are published facts
// (published_gaps.hpp) or, for the small crafted file, written out by hand;
// the 10^7-prime file is a real run of prvosito, as the large runs' tests
// make theirs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checker_support.hpp"
#include "e2e_support.hpp"
#include "known_primes.hpp"
#include "program_runner.hpp"
#include "published_gaps.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

const fs::path prvosito = PRVOSITO_BINARY;
const std::string records_header = "Medzera;Prvocislo;Index;Zasluha;CSG\n";
const std::string firsts_header = "Medzera;Prvocislo;Index\n";

// The first 10^7 primes, written once for the suite by prvosito itself.
class FirstTenMillionPrimes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<temp_folder>();
        const run_result run = run_command(folder_->path(), prvosito, {"10000000"}, workers(15));
        ASSERT_EQ(run.exit_code, 0) << describe_end(run);
    }
    static void TearDownTestSuite() { folder_.reset(); }
    static const fs::path& folder() { return folder_->path(); }

private:
    static inline std::unique_ptr<temp_folder> folder_;
};

TEST_F(FirstTenMillionPrimes, MaximalGapsAreThePublishedOnes)
{
    std::string expected = records_header;
    for (const auto& row : published_gaps::maximal_gaps_of_first_10e7) {
        expected += published_gaps::maximal_gap_line(row, row.index);
    }
    for (const int threads : {1, 4, 15}) {
        const run_result result = run_command(folder(), checker, {"--rekordy"}, workers(threads));
        EXPECT_EQ(result.exit_code, EXIT_VALID) << threads << ": " << describe_end(result);
        EXPECT_EQ(result.out, expected) << threads << " threads";
        EXPECT_EQ(result.err, "");
    }
}

// Up to gap 98 as published, and then exactly the gaps the file holds (the
// largest of them 222, its last maximal gap), each with the place where it
// first starts.
TEST_F(FirstTenMillionPrimes, FirstOccurrencesAreThePublishedOnes)
{
    std::string published = firsts_header;
    for (const auto& row : published_gaps::first_gaps_up_to_98) published += published_gaps::first_gap_line(row);
    const std::string bytes = read_file_bytes(folder() / "tmp.bin");
    std::set<std::int64_t> gaps_there;
    for (std::size_t k = 1; k < bytes.size() / 8; ++k) {
        gaps_there.insert(decode_int64_le_at(bytes, k) - decode_int64_le_at(bytes, k - 1));
    }
    ASSERT_EQ(*gaps_there.rbegin(), 222);
    for (const int threads : {1, 4, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const run_result result = run_command(folder(), checker, {"--prve-vyskyty", "tmp.bin"}, workers(threads));
        EXPECT_EQ(result.exit_code, EXIT_VALID) << describe_end(result);
        EXPECT_EQ(result.out.substr(0, published.size()), published);
        std::set<std::int64_t> gaps_listed;
        std::size_t lines = 0;
        for (std::size_t at = firsts_header.size(); at < result.out.size(); at = result.out.find('\n', at) + 1) {
            gaps_listed.insert(std::stoll(result.out.substr(at)));
            ++lines;
        }
        EXPECT_EQ(gaps_listed, gaps_there);
        EXPECT_EQ(lines, gaps_there.size()) << "each gap once";
        EXPECT_EQ(result.err, "");
    }
}

// 42 values, so that the runs of 2, 3 and 7 threads split them evenly: the
// borders of 2 runs fall at index 21 (0-based), of 3 at 14 and 28, of 7 at
// 6, 12, ..., 36, each inside a gap: the maximal gaps 10, 12, 14, 16, 28
// and 30 and the first occurrences of 22, 24 and 26 cross one. The later
// runs meet 22, 24 and 26 before any larger gap of their own, but after 28
// in an earlier run, so those are no maximal gaps; 10 comes again in a
// later run than its first.
const std::vector<std::int64_t> crafted = {
    2,   3,   5,   13,  15,  17,  27,  29,  31,  33,  35,  37,  49,  51,  65,  67,  69,  71,  87,  89,  91,
    119, 121, 123, 145, 155, 159, 161, 185, 187, 213, 215, 217, 219, 221, 223, 253, 255, 257, 259, 261, 263,
};
const std::string crafted_records = records_header +
                                    "1;2;1;1.442695;2.081369\n"
                                    "2;3;2;1.820478;1.657071\n"
                                    "8;5;3;4.970679;3.088457\n"
                                    "10;17;6;3.529561;1.245780\n"
                                    "12;37;12;3.323255;0.920335\n"
                                    "14;51;14;3.560687;0.905607\n"
                                    "16;71;18;3.753507;0.880551\n"
                                    "28;91;21;6.207243;1.376067\n"
                                    "30;223;36;5.548187;1.026079\n";
const std::string crafted_firsts = firsts_header +
                                   "1;2;1\n2;3;2\n4;155;26\n8;5;3\n10;17;6\n12;37;12\n14;51;14\n16;71;18\n"
                                   "22;123;24\n24;161;28\n26;187;30\n28;91;21\n30;223;36\n";

TEST(GapTables, AreTheSameBytesWhereverTheBordersFall)
{
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", encode_int64_le(crafted));
    for (const int threads : {1, 2, 3, 7}) {
        for (const auto& [option, expected] : {std::pair{"--rekordy", crafted_records}, {"--prve-vyskyty", crafted_firsts}}) {
            SCOPED_TRACE(std::string(option) + ", " + std::to_string(threads) + " threads");
            const run_result result = run_command(folder.path(), checker, {option}, workers(threads));
            EXPECT_EQ(result.exit_code, EXIT_VALID) << describe_end(result);
            EXPECT_EQ(result.out, expected);
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST(GapTables, OfAnEmptyFileOrOneValueAreTheHeaderAlone)
{
    temp_folder folder;
    write_file(folder.path() / "empty.bin", "");
    write_file(folder.path() / "two.bin", encode_int64_le({2}));
    for (const char* file : {"empty.bin", "two.bin"}) {
        for (const auto& [option, header] : {std::pair{"--rekordy", records_header}, {"--prve-vyskyty", firsts_header}}) {
            SCOPED_TRACE(std::string(option) + " " + file);
            const run_result result = run_command(folder.path(), checker, {option, file}, workers(3));
            EXPECT_EQ(result.exit_code, EXIT_VALID) << describe_end(result);
            EXPECT_EQ(result.out, header);
            EXPECT_EQ(result.err, "");
        }
    }
}

// Refused as the look-ups refuse what is no prime file, with their lines,
// and a file cut inside a value too, since the tables read the whole file;
// nothing of a table is printed. The disorder lies in a later run than the
// first for 4 threads.
TEST(GapTables, RefuseWhatIsNoPrimeFile)
{
    temp_folder folder;
    const std::vector<std::int64_t> primes = known_primes::first_primes(1000);
    std::vector<std::int64_t> swapped = primes;
    std::swap(swapped[699], swapped[700]);  // the 700th prime, 5279, after the 701st, 5281
    write_file(folder.path() / "swapped.bin", encode_int64_le(swapped));
    std::vector<std::int64_t> four = primes;
    four[0] = 4;
    write_file(folder.path() / "four.bin", encode_int64_le(four));
    write_file(folder.path() / "cut.bin", encode_int64_le(primes).substr(0, 8 * 999 + 3));
    write_file(folder.path() / "stats.txt", "Medzera;Pocet_vyskytov\n2;35\n4;39\n6;43\n8;15\n10;16\n");
    fs::create_directory(folder.path() / "folder.bin");
    const auto refusal = [](const std::string& file, const std::string& why) {
        return "Chyba: subor " + file + " nie je subor prvocisiel: " + why + ".\n";
    };
    struct row {
        std::string file;
        int status;
        std::string err;
    };
    const std::vector<row> rows = {
        {"stats.txt", EXIT_INVALID, refusal("stats.txt", "je to statistika medzier (zacina riadkom Medzera;Pocet_vyskytov)")},
        {"four.bin", EXIT_INVALID, refusal("four.bin", "prva hodnota je 4, nie 2")},
        {"swapped.bin", EXIT_INVALID,
         refusal("swapped.bin", "hodnota s indexom 701 (5279) nie je vacsia nez hodnota s indexom 700 (5281)")},
        {"cut.bin", EXIT_INVALID,
         refusal("cut.bin", "ma 7995 bajtov, co nie je nasobok 8 (hodnota s indexom 1000 je neuplna)")},
        {"missing.bin", EXIT_UNREADABLE, "Chyba: nepodarilo sa otvorit subor missing.bin: No such file or directory\n"},
        {"folder.bin", EXIT_UNREADABLE, "Chyba: nepodarilo sa citat subor folder.bin: Is a directory\n"},
    };
    for (const row& r : rows) {
        for (const char* option : {"--rekordy", "--prve-vyskyty"}) {
            SCOPED_TRACE(std::string(option) + " " + r.file);
            const run_result result = run_command(folder.path(), checker, {option, r.file}, workers(4));
            EXPECT_EQ(result.exit_code, r.status) << describe_end(result);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, r.err);
        }
    }
}

}  // namespace
}  // namespace prvosito_test
