// Each step is a function of its own, named for what it does, in the
// order a publication takes them; the recovery runs the same ones.
#include "publication.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "detached_release.hpp"
#include "file_io.hpp"
#include "durability.hpp"
#include "name_calls.hpp"
#include "result_format.hpp"

namespace prvosito {

int replacement_refusal(const char* path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0) return 0;  // the rename will say
    if (S_ISDIR(info.stx_mode)) return EISDIR;
    const auto known = info.stx_attributes_mask;
    if ((info.stx_attributes & known & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0) return EPERM;
    if ((info.stx_attributes & known & STATX_ATTR_MOUNT_ROOT) != 0) return EBUSY;
    return 0;
}

std::optional<run_failure> check_result_name_free(const std::string& final_path)
{
    if (const int error = replacement_refusal(final_path.c_str())) {
        return file_failure("nepodarilo sa zapisat subor", final_path, error);
    }
    return std::nullopt;
}

namespace {

// --- The steps, in their order ------------------------------------------------

// Neither result name is taken by what a rename cannot replace.
publication_step check_names_replaceable()
{
    for (const char* result : {PRIME_FILE_NAME, STATISTICS_FILE_NAME}) {
        if (const int error = replacement_refusal(result)) return {error, result};
    }
    return {};
}

// The statistics under the complete marker's name: from here on, the next
// run finishes or rolls back this publication.
publication_step mark_complete(const publication_names& names)
{
    const char* complete = names.statistics_complete.c_str();
    return {rename_error(names.statistics_staging.c_str(), complete), complete};
}

// Gives the earlier tmp.bin its second name, so that replacing tmp.bin
// frees nothing and can be undone; a second name it already has stays. A
// file system without hard links moves it there instead: tmp.bin is then
// missing until the new one takes its name, which the complete marker
// already covers. No earlier tmp.bin is no refusal.
publication_step keep_earlier_result(const publication_names& names, bool& kept)
{
    const char* earlier = names.earlier_result.c_str();
    const int already = probe(earlier);
    kept = already == 1;
    if (already != 0) return {already < 0 ? -already : 0, earlier};
    if (::link(PRIME_FILE_NAME, earlier) == 0) {
        kept = true;
        return {};
    }
    int error = errno;
    if (error == ENOENT) return {};  // no earlier result
    if (error == EPERM || error == EOPNOTSUPP || error == EMLINK) {
        error = rename_error(PRIME_FILE_NAME, earlier);
        kept = error == 0;
    }
    return {error, earlier};
}

// The new tmp.bin in place of the earlier one.
publication_step put_primes_in_place(const publication_names& names)
{
    return {rename_error(names.prime_staging.c_str(), PRIME_FILE_NAME), PRIME_FILE_NAME};
}

// A durable publication puts every name it has made on the disk before it
// takes its next step, so that a power cut leaves on the disk a state that
// the publication passed through, whatever order the file system writes
// names in: the staging files before the complete marker, the marker and
// the earlier tmp.bin's second name before tmp.bin takes the new file,
// and the new tmp.bin before the statistics take theirs.
publication_step sync_names_if(bool durable)
{
    if (!durable) return {};
    return {current_folder_sync_error(), CURRENT_FOLDER};
}

// The new statistics in place: the publication is done.
publication_step put_statistics_in_place(const publication_names& names)
{
    return {rename_error(names.statistics_complete.c_str(), STATISTICS_FILE_NAME), STATISTICS_FILE_NAME};
}

// Undoes a publication that has its complete marker, whatever step it had
// reached: a published new tmp.bin goes back under its staging name, the
// earlier tmp.bin back under its own, and then the marker goes. Until the
// marker is gone the state stays one the next run settles.
publication_step roll_back(const publication_names& names)
{
    const char* prime_staging = names.prime_staging.c_str();
    const char* earlier = names.earlier_result.c_str();
    const int staged = probe(prime_staging);
    if (staged < 0) return {-staged, prime_staging};
    int published = probe(PRIME_FILE_NAME);
    if (published < 0) return {-published, PRIME_FILE_NAME};
    if (staged == 0 && published == 1) {
        if (const int error = rename_error(PRIME_FILE_NAME, prime_staging)) return {error, PRIME_FILE_NAME};
        published = 0;
    }
    const int kept = probe(earlier);
    if (kept < 0) return {-kept, earlier};
    if (kept == 1 && published == 0) {
        if (const int error = rename_error(earlier, PRIME_FILE_NAME)) return {error, PRIME_FILE_NAME};
    }
    const char* complete = names.statistics_complete.c_str();
    if (const int error = unlink_error(complete)) return {error, complete};
    return {};
}

// The outcome of a refused step once the publication is marked complete.
publication_outcome rolled_back(const publication_names& names, publication_step refused)
{
    return {refused, roll_back(names).error == 0, false};
}

// The rest of a publication marked complete, from whatever step it
// reached: while the new tmp.bin is still staged, the earlier one is kept
// under its second name (unless it is already) and the new one put in its
// place; then the statistics. A refused step rolls back.
publication_outcome finish_publication(const publication_names& names, bool durable)
{
    const char* prime_staging = names.prime_staging.c_str();
    const int staged = probe(prime_staging);
    if (staged < 0) return rolled_back(names, {-staged, prime_staging});
    bool earlier_kept = false;
    if (staged == 1) {
        if (const publication_step refused = keep_earlier_result(names, earlier_kept); refused.error != 0) {
            return rolled_back(names, refused);
        }
        if (const publication_step refused = sync_names_if(durable); refused.error != 0) {
            return rolled_back(names, refused);
        }
        if (const publication_step refused = put_primes_in_place(names); refused.error != 0) {
            return rolled_back(names, refused);
        }
    }
    if (const publication_step refused = sync_names_if(durable); refused.error != 0) {
        return rolled_back(names, refused);
    }
    if (const publication_step refused = put_statistics_in_place(names); refused.error != 0) {
        return rolled_back(names, refused);
    }
    return {{}, true, earlier_kept};
}

}  // namespace

publication_outcome publish_pair(const publication_names& names, bool durable)
{
    if (const publication_step refused = check_names_replaceable(); refused.error != 0) return {refused, true, false};
    if (const publication_step refused = sync_names_if(durable); refused.error != 0) return {refused, true, false};
    if (const publication_step refused = mark_complete(names); refused.error != 0) return {refused, true, false};
    return finish_publication(names, durable);
}

earlier_result_left drop_earlier_result(const publication_names& names)
{
    const char* earlier = names.earlier_result.c_str();
    // Held open, the file outlives its name, so the removal is instant;
    // its blocks are freed where the descriptor is dropped last, in a
    // process that nobody waits for.
    const int held = ::open(earlier, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const int error = unlink_error(earlier);
    if (error == 0) {
        if (held >= 0) close_in_background(held);
        return {};
    }
    if (held >= 0) ::close(held);
    struct stat info {};
    const bool known = ::lstat(earlier, &info) == 0;
    return {error, known ? static_cast<std::uint64_t>(info.st_size) : 0};
}

// The same steps as a publication's, from the one the kill left: a
// rename the recovery is refused then rolls back to a whole pair too.
publication_outcome settle_interrupted_publication(const publication_names& names, bool durable)
{
    if (const publication_step refused = check_names_replaceable(); refused.error != 0) return rolled_back(names, refused);
    return finish_publication(names, durable);
}

}  // namespace prvosito
