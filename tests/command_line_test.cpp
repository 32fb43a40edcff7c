// The checker's command line as a table: what each argument list asks for,
// and that everything else is refused with the usage on standard error.
#include <gtest/gtest.h>

#include <string_view>
#include <variant>
#include <vector>

#include "command_line.hpp"

namespace prvosito {
namespace {

checker_command parse(std::vector<std::string_view> args)
{
    // The vector parameter lets each test pass a braced list, including {} for no arguments.
    return parse_checker_arguments(args);
}

TEST(CheckerArguments, NameTheJobAndTheFile)
{
    // std::get throws if the parser chose another alternative, so these lines check the kind of
    // job as well as its fields.
    EXPECT_EQ(std::get<check_file>(parse({})).path, "tmp.bin");
    EXPECT_EQ(std::get<check_file>(parse({"data/primes.bin"})).path, "data/primes.bin");

    const print_nth nth = std::get<print_nth>(parse({"--nth", "42"}));
    EXPECT_EQ(nth.index, 42);
    EXPECT_EQ(nth.path, "tmp.bin");
    // The largest 64-bit signed value is still a valid index; the refusal table below holds the
    // next number up.
    EXPECT_EQ(std::get<print_nth>(parse({"--nth", "9223372036854775807", "x.bin"})).path, "x.bin");

    // Equal ends make a valid range of one. The leading "./" lets a file name that begins with a
    // dash pass as a path.
    const print_range range = std::get<print_range>(parse({"--range", "7", "7", "./-odd name"}));
    EXPECT_EQ(range.first, 7);
    EXPECT_EQ(range.last, 7);
    EXPECT_EQ(range.path, "./-odd name");
}

TEST(CheckerArguments, RefuseAnythingElseWithTheUsage)
{
    // Numbers must be plain digits throughout, so a sign, a space or an exponent is refused, as
    // are zero and a range that runs backwards. An option is also refused where a path belongs,
    // and so is an empty path.
    const std::vector<std::vector<std::string_view>> refused = {
        {"--nth"},           {"--nth", "0"},         {"--nth", "-3"},      {"--nth", "+3"},
        {"--nth", " 3"},     {"--nth", "3x"},        {"--nth", "1e3"},     {"--nth", "9223372036854775808"},
        {"--range", "5"},    {"--range", "5", "4"},  {"--range", "1", ""}, {"--range", "a", "b"},
        {"--bogus"},         {"-"},                  {"a.bin", "b.bin"},   {"--nth", "1", "a.bin", "b.bin"},
        {"--nth", "1", "--range"}, {"--help", "x"}, {"x", "--help"},      {""},
    };
    for (const auto& args : refused) {
        const checker_command command = parse(args);
        const auto* answer = std::get_if<option_answer>(&command);
        // The lines below dereference the pointer, which is null if the parser accepted the
        // arguments.
        ASSERT_NE(answer, nullptr) << (args.empty() ? "" : args[0]) << " ...";
        EXPECT_EQ(answer->exit_status, 1);
        EXPECT_TRUE(answer->to_stderr);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(answer->text.rfind("Chyba: ", 0), 0u) << answer->text;
        EXPECT_NE(answer->text.find("Pouzitie: prvosito-kontrola"), std::string::npos) << answer->text;
    }
}

}  // namespace
}  // namespace prvosito
