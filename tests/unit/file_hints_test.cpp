// prvosito-mpi's hints for MPI-IO as a table: what each setting hands the
// MPI library (counts as plain digits, since the library reads them with
// atoi), and every fault refused with the line the user reads. The
// limits are small here, so that a key or value one character too long
// shows; the program passes MPI's own.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "file_hints.hpp"

using namespace prvosito;

namespace {

constexpr info_limits LIMITS{20, 12};

TEST(FileHints, GoodHintsReachMpiIoAsGiven)
{
    struct good_case {
        std::string_view text;
        std::vector<file_hint> hints;
    };
    const std::vector<good_case> cases = {
        {"", {}},
        {"striping_factor=8", {{"striping_factor", "8"}}},
        {"striping_factor=8,striping_unit=4194304", {{"striping_factor", "8"}, {"striping_unit", "4194304"}}},
        // Counts in any spelling of a whole number reach the library as digits.
        {"striping_unit=4e6,cb_nodes=2.5e1", {{"striping_unit", "4000000"}, {"cb_nodes", "25"}}},
        {"cb_buffer_size=2147483647", {{"cb_buffer_size", "2147483647"}}},
        // Other keys pass as they are, in their order.
        {"romio_cb_write=enable,cb_config_list=*:1", {{"romio_cb_write", "enable"}, {"cb_config_list", "*:1"}}},
        {"CB_nodes=x", {{"CB_nodes", "x"}}},  // keys are case-sensitive: not the count hint
        {"k=v=w", {{"k", "v=w"}}},
        {"k2345678901234567890=v23456789012", {{"k2345678901234567890", "v23456789012"}}},
    };
    for (const good_case& c : cases) {
        const file_hints_setting setting = parse_file_hints(c.text, LIMITS);
        ASSERT_FALSE(setting.failure) << c.text << ": " << setting.failure->message;
        EXPECT_EQ(setting.asked.hints, c.hints) << c.text;
        EXPECT_EQ(setting.asked.wanted(), !c.hints.empty()) << c.text;
    }
}

TEST(FileHints, BadHintsAreRefusedWithTheirReason)
{
    struct bad_case {
        std::string_view text;
        std::string_view line;
    };
    const std::vector<bad_case> cases = {
        {"striping_factor", "PRVOSITO_MPI_HINTS: kazda napoveda musi mat tvar kluc=hodnota, nie 'striping_factor'."},
        {"a=1,", "PRVOSITO_MPI_HINTS: kazda napoveda musi mat tvar kluc=hodnota, nie ''."},
        {",a=1", "PRVOSITO_MPI_HINTS: kazda napoveda musi mat tvar kluc=hodnota, nie ''."},
        {"a=1,,b=2", "PRVOSITO_MPI_HINTS: kazda napoveda musi mat tvar kluc=hodnota, nie ''."},
        {"=8", "PRVOSITO_MPI_HINTS: prazdny kluc v '=8'."},
        {"a=1,striping_unit=", "PRVOSITO_MPI_HINTS: prazdna hodnota kluca striping_unit."},
        {"striping factor=8", "PRVOSITO_MPI_HINTS: kluc 'striping factor' smie mat len pismena, cislice a '_'."},
        {" a=1", "PRVOSITO_MPI_HINTS: kluc ' a' smie mat len pismena, cislice a '_'."},
        {"a=1 ", "PRVOSITO_MPI_HINTS: hodnota kluca a nesmie mat medzeru ani riadiaci znak."},
        {"a=\t1", "PRVOSITO_MPI_HINTS: hodnota kluca a nesmie mat medzeru ani riadiaci znak."},
        {"k23456789012345678901=v", "PRVOSITO_MPI_HINTS: kluc k23456789012345678901 je dlhsi ako 20 znakov."},
        {"k=v234567890123", "PRVOSITO_MPI_HINTS: hodnota kluca k je dlhsia ako 12 znakov."},
        {"a=1,b=2,a=1", "PRVOSITO_MPI_HINTS: kluc a je uvedeny dvakrat."},
        {"striping_factor=8,striping_factor=4", "PRVOSITO_MPI_HINTS: kluc striping_factor je uvedeny dvakrat."},
        {"striping_factor=0",
         "PRVOSITO_MPI_HINTS: striping_factor musi byt kladne cele cislo najviac 2147483647, nie '0'."},
        {"striping_unit=-1",
         "PRVOSITO_MPI_HINTS: striping_unit musi byt kladne cele cislo najviac 2147483647, nie '-1'."},
        {"cb_nodes=2.5", "PRVOSITO_MPI_HINTS: cb_nodes musi byt kladne cele cislo najviac 2147483647, nie '2.5'."},
        {"cb_buffer_size=2147483648",
         "PRVOSITO_MPI_HINTS: cb_buffer_size musi byt kladne cele cislo najviac 2147483647, nie '2147483648'."},
        {"ind_rd_buffer_size=8x",
         "PRVOSITO_MPI_HINTS: ind_rd_buffer_size musi byt kladne cele cislo najviac 2147483647, nie '8x'."},
        {"ind_wr_buffer_size=auto",
         "PRVOSITO_MPI_HINTS: ind_wr_buffer_size musi byt kladne cele cislo najviac 2147483647, nie 'auto'."},
    };
    for (const bad_case& c : cases) {
        const file_hints_setting setting = parse_file_hints(c.text, LIMITS);
        ASSERT_TRUE(setting.failure) << c.text;
        EXPECT_EQ(setting.failure->message, c.line) << c.text;
        EXPECT_FALSE(setting.asked.wanted()) << c.text;
    }
}

// The report is asked by "1" alone; it wants MPI-IO even without hints.
TEST(FileHints, TheReportIsOneOrNothing)
{
    struct report_case {
        const char* text;  // null: unset
        bool report;
        bool refused;
    };
    const std::vector<report_case> cases = {
        {nullptr, false, false}, {"", false, false}, {"0", false, false}, {"1", true, false},
        {"yes", false, true},    {"01", false, true}, {"2", false, true},
    };
    ::unsetenv(FILE_HINTS_SETTING);
    for (const report_case& c : cases) {
        if (c.text != nullptr) {
            ::setenv(FILE_HINTS_REPORT_SETTING, c.text, 1);
        } else {
            ::unsetenv(FILE_HINTS_REPORT_SETTING);
        }
        const file_hints_setting setting = read_file_hints_settings(LIMITS);
        EXPECT_EQ(setting.failure.has_value(), c.refused) << (c.text ? c.text : "(unset)");
        EXPECT_EQ(setting.asked.report, c.report) << (c.text ? c.text : "(unset)");
        EXPECT_EQ(setting.asked.wanted(), c.report) << (c.text ? c.text : "(unset)");
    }
    ::setenv(FILE_HINTS_REPORT_SETTING, "ano", 1);
    EXPECT_EQ(read_file_hints_settings(LIMITS).failure->message,
              "PRVOSITO_MPI_HINTS_REPORT musi byt 0 alebo 1, nie 'ano'.");
    // A bad hint is refused whatever the report says.
    ::setenv(FILE_HINTS_SETTING, "striping_factor=", 1);
    ::setenv(FILE_HINTS_REPORT_SETTING, "1", 1);
    EXPECT_EQ(read_file_hints_settings(LIMITS).failure->message,
              "PRVOSITO_MPI_HINTS: prazdna hodnota kluca striping_factor.");
    ::unsetenv(FILE_HINTS_SETTING);
    ::unsetenv(FILE_HINTS_REPORT_SETTING);
}

}  // namespace
