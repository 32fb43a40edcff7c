// A cleanup signal that comes while a library creates a file of the run
// (MPI-IO's open, which cannot run inside a hold) waits for the call to
// return, then removes what it made: whether the signal comes on the
// creating thread or on another one (an MPI progress thread, say), the
// process ends by the signal only after the creation, and the file is
// gone. Acted upon at once, the signal would end the process before the
// creation's end is said, and a file made after the cleanup would stay.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cleanup.hpp"
#include "run_files.hpp"
#include "working_folder.hpp"

using namespace prvosito;

namespace {

constexpr const char* TAG = "4242";

// In the death test's child: the signal raised inside the deferral, the
// staging file created after it, and the end of the call said.
[[noreturn]] void create_in_deferral(bool signal_from_other_thread)
{
    run_files files(TAG);
    arm_interrupt_cleanup(files);
    {
        const cleanup_deferral deferral;
        if (signal_from_other_thread) {
            std::thread([] { ::raise(SIGTERM); }).join();
        } else {
            ::raise(SIGTERM);
        }
        const int fd = ::open(files.prime_staging_path().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        std::fprintf(stderr, "vytvorene %d\n", fd >= 0 ? 1 : 0);
    }
    std::fputs("po odlozeni\n", stderr);
    ::_exit(0);
}

TEST(CleanupDeferral, ASignalWaitsForTheCallThenRemovesWhatItMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool other_thread : {false, true}) {
        const working_folder folder;
        const std::string staging = run_files(TAG).prime_staging_path();
        EXPECT_EXIT(create_in_deferral(other_thread), testing::KilledBySignal(SIGTERM), "vytvorene 1\n$")
            << (other_thread ? "another thread" : "the creating thread");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(staging))) << staging;
        EXPECT_TRUE(folder.entries().empty());
    }
}

}  // namespace
