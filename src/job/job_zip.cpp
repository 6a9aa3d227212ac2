/*
 * Wraps libzip for reading and writing job archives, and turns every libzip failure into a
 * LoaderError of kind Image that names the archive. ZipReader opens the file read-only with
 * consistency checks and records each entry's name, stated size and index once, at construction.
 * Find looks an entry up by name, and ReadAll gathers what ReadPieces streams in 64 KiB chunks
 * under a byte limit. ZipWriter queues files and byte buffers through Add, and only Close writes
 * the archive. A writer destroyed without Close discards everything queued.
 */
#include "job/job_zip.h"

#include <zip.h>

#include <array>

#include "common/loader_error.h"

namespace ov::job {

namespace {

// zip_open reports failure only as an int code, with no archive to ask, so the code is wrapped in
// a zip_error_t to get its text; the text is copied out before zip_error_fini releases it.
std::string ErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

ZipReader::ZipReader(const std::string& path) : path_(path) {
    int code = 0;
    // ZIP_CHECKCONS has libzip check the archive's consistency up front, so a damaged file is
    // refused here rather than when an entry is read.
    archive_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive_)
        throw LoaderError(ErrorKind::Image,
                          path + ": not a job file (not a ZIP archive that can be read)",
                          ErrorText(code));
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry whose name or size cannot be stated fails the whole constructor, so every Entry
        // later kept has both.
        if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            throw LoaderError(ErrorKind::Image,
                              path + ": entry " + std::to_string(i) + " cannot be read",
                              zip_strerror(archive_));
        // The index is stored so that ReadPieces opens the entry by index, with no name lookup.
        entries_.push_back({st.name, st.size, static_cast<std::uint64_t>(i)});
    }
}

ZipReader::~ZipReader() {
    if (archive_) zip_discard(archive_);
}

// Linear search that returns the first match, so of two entries with the same name only the
// earlier is ever found.
const ZipReader::Entry* ZipReader::Find(const std::string& name) const {
    for (const auto& entry : entries_)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::string ZipReader::ReadAll(const Entry& entry, std::uint64_t limit) {
    std::string bytes;
    ReadPieces(entry, limit, [&bytes](const std::uint8_t* data, std::size_t count) {
        bytes.append(reinterpret_cast<const char*>(data), count);
    });
    return bytes;
}

void ZipReader::ReadPieces(const Entry& entry, std::uint64_t limit,
                           const std::function<void(const std::uint8_t*, std::size_t)>& sink) {
    const std::string tooLarge =
        path_ + ": " + entry.name + " is larger than " + std::to_string(limit) + " bytes";
    // The directory's size is checked first, so an entry that claims too much is refused without
    // being opened; for example, a stated size of 10 with a limit of 5 throws here. Both checks
    // share the tooLarge text.
    if (entry.size > limit) throw LoaderError(ErrorKind::Image, tooLarge);
    zip_file_t* file = zip_fopen_index(archive_, entry.index, 0);
    if (!file)
        throw LoaderError(ErrorKind::Image, path_ + ": " + entry.name + " cannot be read",
                          zip_strerror(archive_));
    std::array<std::uint8_t, 64 * 1024> buffer;
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        // The cause is copied before zip_fclose frees the file it came from.
        if (got < 0) {
            const std::string cause = zip_file_strerror(file);
            zip_fclose(file);
            throw LoaderError(ErrorKind::Image, path_ + ": " + entry.name + " cannot be read",
                              cause);
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        // The directory's size is the writer's word only: the data itself is measured.
        if (total > limit) {
            zip_fclose(file);
            throw LoaderError(ErrorKind::Image, tooLarge);
        }
        // The sink gets a chunk only after the running total is within the limit. An earlier chunk
        // may already have reached it: with a limit of 100000 and 131072 real bytes, the first
        // 65536 are passed on, and the second chunk throws.
        sink(buffer.data(), static_cast<std::size_t>(got));
    }
    zip_fclose(file);
}

ZipWriter::ZipWriter(const std::string& path) : path_(path) {
    int code = 0;
    // ZIP_CREATE makes the file if it is absent, and ZIP_TRUNCATE drops any entries it held.
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive_) throw LoaderError(ErrorKind::Image, "cannot write " + path, ErrorText(code));
}

ZipWriter::~ZipWriter() {
    if (archive_) zip_discard(archive_);
}

// A null source means creating it failed. On a failed zip_file_add the source is freed here, since
// libzip takes ownership only on success.
void ZipWriter::Add(const std::string& name, zip_source_t* source) {
    if (!source)
        throw LoaderError(ErrorKind::Image, "cannot add " + name + " to " + path_,
                          zip_strerror(archive_));
    if (zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        throw LoaderError(ErrorKind::Image, "cannot add " + name + " to " + path_,
                          zip_strerror(archive_));
    }
}

void ZipWriter::AddFile(const std::string& name, const std::string& sourcePath) {
    // Start 0 and length 0 take the whole file, which libzip reads only at Close, so the file must
    // still be there then.
    Add(name, zip_source_file(archive_, sourcePath.c_str(), 0, 0));
}

void ZipWriter::AddBytes(const std::string& name, std::string bytes) {
    // A std::list keeps each string at a fixed address as more are added, so the pointer given to
    // zip_source_buffer stays valid until Close reads it; the last argument 0 tells libzip not to
    // free it.
    const std::string& held = buffers_.emplace_back(std::move(bytes));
    Add(name, zip_source_buffer(archive_, held.data(), held.size(), 0));
}

void ZipWriter::Close() {
    // On failure archive_ stays set, so the destructor discards the handle.
    if (zip_close(archive_) != 0)
        throw LoaderError(ErrorKind::Image, "cannot write " + path_, zip_strerror(archive_));
    // Cleared so the destructor does not discard a handle that zip_close already freed.
    archive_ = nullptr;
}

}  // namespace ov::job
