// The journal is small (a few words per piece and its gap counts), so it
// is read and written whole, with plain system calls; its next version is
// created inside a cleanup hold like every file of a run, so that an
// interrupt removes it too.
#include "journal_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cleanup.hpp"
#include "durability.hpp"
#include "file_io.hpp"
#include "fresh_file.hpp"
#include "name_calls.hpp"

namespace prvosito {

namespace {

// Eight bytes, as wide as one word, so the count sits at offset 8 and the first word at offset 16.
// The array holds no terminating zero, which is why its size is passed wherever it is used.
constexpr std::array<char, 8> JOURNAL_MAGIC = {'P', 'R', 'V', 'O', 'Z', 'U', 'R', '1'};
constexpr std::size_t WORD_BYTES = sizeof(std::int64_t);
// No run has more pieces than a journal of this size holds; a larger file is no journal of ours.
constexpr std::int64_t MOST_JOURNAL_BYTES = std::int64_t{256} << 20;

// The 64-bit FNV-1a hash: each byte is xored in before the multiplication, which wraps modulo 2^64
// as the hash requires. The cast to unsigned char matters where char is signed: a byte of 0x80 or
// more would otherwise be sign-extended and flip the upper bits too.
std::uint64_t fnv1a(const char* data, std::size_t bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < bytes; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Shifts put the low byte first whatever the machine's own byte order: 0x0102 becomes 02 01 and
// six zero bytes.
void append_word(std::string& bytes, std::uint64_t word)
{
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>((word >> (8 * b)) & 0xff));
}

// The inverse of append_word, starting from the highest byte. It checks no bounds, so the caller
// must know that eight bytes follow `at`.
std::uint64_t word_at(const std::string& bytes, std::size_t at)
{
    std::uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(b)]);
    return word;
}

std::string framed(std::span<const std::int64_t> words)
{
    std::string bytes(JOURNAL_MAGIC.data(), JOURNAL_MAGIC.size());
    append_word(bytes, words.size());
    for (const std::int64_t word : words) append_word(bytes, static_cast<std::uint64_t>(word));
    // The hash is computed before append_word adds anything, so it covers the magic, the count and
    // the words but not itself. Two words make 8 + 8 + 16 + 8 = 40 bytes.
    append_word(bytes, fnv1a(bytes.data(), bytes.size()));
    return bytes;
}

run_failure untrusted(const std::string& path, const std::string& why)
{
    return run_failure{"zurnal " + path + " " + why};
}

journal_reading unframed(const std::string& bytes, const std::string& path)
{
    const std::size_t head = JOURNAL_MAGIC.size() + WORD_BYTES;
    // The shortest journal has no words and takes 24 bytes; this check also makes the count
    // readable below.
    if (bytes.size() < head + WORD_BYTES || bytes.compare(0, JOURNAL_MAGIC.size(), JOURNAL_MAGIC.data(), JOURNAL_MAGIC.size()) != 0) {
        return {{}, untrusted(path, "nie je zurnal tohto programu (iny format)")};
    }
    const std::uint64_t count = word_at(bytes, JOURNAL_MAGIC.size());
    // The division bounds the count first, so a damaged, huge one cannot overflow the
    // multiplication. With 40 bytes the bound is 3: a count of 2 gives 16 + 3 * 8 = 40 and passes,
    // while 3 gives 48 and is refused.
    if (count > (bytes.size() - head) / WORD_BYTES || head + (count + 1) * WORD_BYTES != bytes.size()) {
        return {{}, untrusted(path, "je neuplny (" + std::to_string(bytes.size()) + " bajtov)")};
    }
    const std::size_t sum_at = bytes.size() - WORD_BYTES;
    if (word_at(bytes, sum_at) != fnv1a(bytes.data(), sum_at)) {
        return {{}, untrusted(path, "je poskodeny (kontrolny sucet nesedi)")};
    }
    journal_reading reading;
    for (std::size_t at = head; at < sum_at; at += WORD_BYTES) {
        reading.words.push_back(static_cast<std::int64_t>(word_at(bytes, at)));
    }
    return reading;
}

std::optional<run_failure> write_new_journal(const std::string& path, const std::string& bytes, bool durable)
{
    run_failure failure;
    const std::optional<int> fd = create_fresh_file(path, 0666, failure);
    if (!fd) return failure;
    if (!write_all(*fd, bytes.data(), bytes.size())) {
        // Saved before the close, which may change errno.
        const int error = errno;
        ::close(*fd);
        return file_failure("nepodarilo sa zapisat do suboru", path, error);
    }
    if (durable) {
        // The data must be synced before save_journal renames the file; otherwise a power cut
        // could leave the journal's name on incomplete data.
        if (auto synced = sync_data(*fd, path)) {
            ::close(*fd);
            return synced;
        }
    }
    return close_file(*fd, path);
}

}  // namespace

// A failure up to and including the rename leaves the previous journal under its name. A failed
// folder sync is reported too, but by then the new journal has already replaced it.
std::optional<run_failure> save_journal(const resume_names& names, std::span<const std::int64_t> words, bool durable)
{
    if (auto failure = write_new_journal(names.journal_new, framed(words), durable)) return failure;
    int error = 0;
    {
        // The hold spans the rename alone; the errno is carried out of the block, so the failure
        // is worded and the folder synced after the hold ends.
        const cleanup_hold hold;
        error = rename_error(names.journal_new.c_str(), names.journal.c_str());
    }
    if (error != 0) return file_failure("nepodarilo sa zapisat subor", names.journal, error);
    return durable ? sync_current_folder() : std::nullopt;
}

journal_reading read_journal(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {{}, file_failure("nepodarilo sa otvorit subor", path, errno)};
    struct stat info {};
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    // Exactly 256 MiB still passes.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MOST_JOURNAL_BYTES) {
        ::close(fd);
        return {{}, untrusted(path, "nie je zurnal tohto programu (iny format)")};
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    const bool read = pread_all(fd, bytes.data(), bytes.size(), 0);
    const int error = errno;
    ::close(fd);
    if (!read) return {{}, file_failure("nepodarilo sa citat subor", path, error)};
    return unframed(bytes, path);
}

file_size_reading regular_file_size(const std::string& path)
{
    struct stat info {};
    // lstat does not follow a symbolic link, so a link counts as no regular file even when it
    // points to one.
    if (::lstat(path.c_str(), &info) != 0) return {0, errno};
    if (!S_ISREG(info.st_mode)) return {0, EINVAL};
    return {static_cast<std::int64_t>(info.st_size), 0};
}

namespace {

// 1 for a regular file, 0 for none (or no regular file), -errno when the
// system cannot say.
int regular_file_probe(const std::string& path)
{
    const int error = regular_file_size(path).error;
    if (error == 0) return 1;
    return error == ENOENT || error == EINVAL ? 0 : -error;
}

}  // namespace

resumable_tags resumable_tags_in_current_folder()
{
    resumable_tags found;
    DIR* folder = ::opendir(".");
    if (folder == nullptr) return {{}, {}, file_failure("nepodarilo sa citat priecinok", CURRENT_FOLDER, errno)};
    std::vector<std::string> journal_tags;
    while (const dirent* entry = ::readdir(folder)) {
        const std::optional<std::string_view> tag = journal_tag(entry->d_name);
        // Copied into a string of its own, because the entry's name need not outlast the next
        // readdir.
        if (tag) journal_tags.emplace_back(*tag);
    }
    ::closedir(folder);
    for (const std::string& tag : journal_tags) {
        const resume_names names = resume_names_for_tag(tag);
        // While a publication's complete marker stays, its staging name is
        // the publication's to settle, never a pair to continue or replace.
        const int journal = regular_file_probe(names.journal);
        const int staging = regular_file_probe(names.prime_staging);
        const int marker = regular_file_probe(names_for_tag(tag).statistics_complete);
        // An errno comes back negative, so the minimum is below zero as soon as one probe failed:
        // 1, -EACCES and 0 give -EACCES. Such a tag goes to `unsure`, the first failure is kept
        // for the report, and the remaining tags are still examined.
        const int error = std::min({journal, staging, marker, 0});
        if (error < 0) {
            found.unsure.push_back(tag);
            if (!found.failure) {
                found.failure = run_failure{"nepodarilo sa zistit, ci mozno dokoncit vypocet v " + names.prime_staging +
                                                " a " + names.journal,
                                            -error};
            }
        } else if (journal == 1 && staging == 1 && marker == 0) {
            found.tags.push_back(tag);
        }
    }
    // readdir promises no order. The tags compare as text, not as numbers.
    std::sort(found.tags.begin(), found.tags.end());
    return found;
}

std::optional<run_failure> remove_resumable_pair(const resume_names& names)
{
    for (const std::string* path : {&names.journal, &names.prime_staging}) {
        // A name already gone counts as removed, so the call can be repeated after a partial
        // removal. If the journal cannot be removed, the loop returns before touching the staging
        // file and the pair stays whole.
        const int error = unlink_error(path->c_str());
        if (error != 0) return file_failure("nepodarilo sa odstranit subor", *path, error);
    }
    return std::nullopt;
}

}  // namespace prvosito
