// The MPI calls run in a cleanup deferral, not a hold (cleanup.hpp): they
// allocate and lock, so a hold could wait on a lock of the very thread
// whose signal waits for it. The run's files know the staging name from
// the start, and a signal that comes while MPI-IO creates the file waits
// for the calls to return; the cleanup then removes whatever was made.
// The file is opened on MPI_COMM_SELF, so that the other ranks, which
// only open it afterwards, need not take part; what the file system kept
// is read before the close, from the file MPI-IO has open.
#include "hinted_creation.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <mpi.h>

#include "cleanup.hpp"

namespace prvosito {

namespace {

std::string mpi_error_text(int code)
{
    std::string text(MPI_MAX_ERROR_STRING, '\0');
    int length = 0;
    MPI_Error_string(code, text.data(), &length);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

MPI_Info info_of(const file_hints& asked)
{
    MPI_Info info = MPI_INFO_NULL;
    if (asked.hints.empty()) return info;
    MPI_Info_create(&info);
    for (const file_hint& hint : asked.hints) MPI_Info_set(info, hint.key.c_str(), hint.value.c_str());
    return info;
}

// Every key and value of `info`, as "key=value".
std::vector<std::string> info_entries(MPI_Info info)
{
    std::vector<std::string> entries;
    int keys = 0;
    MPI_Info_get_nkeys(info, &keys);
    for (int i = 0; i < keys; ++i) {
        char key[MPI_MAX_INFO_KEY + 1] = {};
        MPI_Info_get_nthkey(info, i, key);
        int length = 0;
        int found = 0;
        MPI_Info_get_valuelen(info, key, &length, &found);
        std::string value(static_cast<std::size_t>(length) + 1, '\0');
        MPI_Info_get(info, key, length + 1, value.data(), &found);
        value.resize(static_cast<std::size_t>(length));
        entries.push_back(std::string(key) + "=" + value);
    }
    return entries;
}

struct mpi_io_creation {
    std::optional<run_failure> failure;
    std::vector<std::string> kept;  // what the file system kept, when asked
};

// MPI-IO's open, the kept hints read, and the close.
mpi_io_creation create_by_mpi_io(const std::string& path, const file_hints& asked)
{
    mpi_io_creation made;
    MPI_Info info = info_of(asked);
    MPI_File file = MPI_FILE_NULL;
    const int opened =
        MPI_File_open(MPI_COMM_SELF, path.c_str(), MPI_MODE_CREATE | MPI_MODE_EXCL | MPI_MODE_RDWR, info, &file);
    if (info != MPI_INFO_NULL) MPI_Info_free(&info);
    if (opened != MPI_SUCCESS) {
        made.failure = run_failure{"nepodarilo sa vytvorit subor " + path + " cez MPI-IO: " + mpi_error_text(opened)};
        return made;
    }
    if (asked.report) {
        MPI_Info kept = MPI_INFO_NULL;
        if (MPI_File_get_info(file, &kept) == MPI_SUCCESS) {
            made.kept = info_entries(kept);
            MPI_Info_free(&kept);
        }
    }
    if (const int closed = MPI_File_close(&file); closed != MPI_SUCCESS) {
        made.failure = run_failure{"nepodarilo sa zatvorit subor " + path + " cez MPI-IO: " + mpi_error_text(closed)};
    }
    return made;
}

void say_kept_hints(const std::vector<std::string>& kept)
{
    if (kept.empty()) std::fputs("MPI-IO si neponechalo ziadnu napovedu.\n", stderr);
    for (const std::string& entry : kept) std::fprintf(stderr, "Ponechana napoveda MPI-IO: %s\n", entry.c_str());
}

}  // namespace

info_limits mpi_info_limits()
{
    return {MPI_MAX_INFO_KEY - 1, MPI_MAX_INFO_VAL - 1};
}

std::optional<run_failure> create_staging_with_hints(run_files& files, const file_hints& asked, std::int64_t bytes)
{
    if (auto failure = files.clear_prime_staging_name()) return failure;
    mpi_io_creation made;
    {
        const cleanup_deferral deferral;
        made = create_by_mpi_io(files.prime_staging_path(), asked);
    }
    if (made.failure) return made.failure;
    if (asked.report) say_kept_hints(made.kept);
    return files.take_up_prime_staging(bytes);
}

}  // namespace prvosito
