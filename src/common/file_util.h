#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// Size of a regular file, or nothing when it cannot be opened for reading.
std::optional<std::uint64_t> FileSize(const std::string& path);

bool FileExists(const std::string& path);
// A regular file (after links): no directory, FIFO or device.
bool IsRegularFile(const std::string& path);

// A regular file opened for reading as a stdio stream ("re"), without waiting: a FIFO with no
// writer (or a device) is refused at once instead of blocking the open or never ending. Null
// with `cause` ("PATH: not a regular file", or the system's reason) when it cannot be read.
std::FILE* OpenRegularFile(const std::string& path, std::string& cause);

// A file by its UTF-8 name, opened as std::fopen would with `mode` ("rb", "wb"); Windows opens it
// by its wide name, so a Chinese file name opens on any code page. Null with errno set.
std::FILE* OpenFile(const std::string& path, const char* mode);

// The path of a UTF-8 name for std::filesystem (which would read a plain string in the ANSI code
// page on Windows).
inline std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// True for a folder (after links).
bool IsFolder(const std::string& path);
// Makes every missing folder on the way to `path` and `path` itself; true when it is a folder
// afterwards.
bool MakeFolders(const std::string& path);
// The names in a folder, without "." and ".."; nothing (errno set) when it cannot be read.
std::optional<std::vector<std::string>> FolderEntries(const std::string& folder);
// Makes one folder that only this user may enter; false with errno set.
bool MakeFolder(const std::string& path);
// A new file opened for writing ("wb"), made here and now (never one that exists, never through
// a link), readable by this user only on POSIX. Null with errno set.
std::FILE* CreateNewFile(const std::string& path);
// What is written to a file (or a folder's entries, on POSIX) reaches the disk; false with errno
// set. Windows writes a folder's entries through on its own: true for a folder.
bool SyncToDisk(const std::string& path, bool folder);
// True for a path that does not depend on the current folder ("/x"; "C:\x", "\\server\x").
bool IsAbsolutePath(const std::string& path);
// Removes a file, or an empty folder; false with errno set.
bool RemoveFile(const std::string& path);
// Renames a file over `to`, which it replaces whole when there is one (Windows' own rename
// refuses an existing target); false with errno set.
bool RenameOver(const std::string& from, const std::string& to);
bool RemoveEmptyFolder(const std::string& path);
// A new folder only this user may enter, named `prefix` and six letters or digits; empty with
// errno set when it cannot be made.
std::string MakeUniqueFolder(const std::string& prefix);
// Where temporary folders go: $TMPDIR, else /tmp (Windows: its temporary folder). No trailing
// separator.
std::string TemporaryFolder();
// The separator of path parts: '/' on POSIX, '\\' on Windows (which takes '/' too).
char PathSeparator();
// Where the last part of `path` starts, less one: its last separator ('/'; on Windows '\\' too),
// or npos.
std::size_t LastPathSeparator(const std::string& path);

// The path with every link and "." or ".." resolved; for a file not there yet, its folder
// resolved and its name kept; the path as given when neither resolves.
std::string ResolvedPath(const std::string& path);
// True when both names lead to one existing file (a link, a hard link, another spelling).
bool SameFile(const std::string& a, const std::string& b);
// Who else may read a file: "others", "its group", or empty when only its owner (always empty on
// Windows, where a file's access is its folder's), with its permission bits ("0644").
std::string ReadableByOthers(const std::string& path, std::string& modeText);

// What a file's rewrite keeps of the file it replaces. On Windows only `writable` means
// anything: a file's permissions and owner there are its folder's.
struct FileAttributes {
    unsigned mode = 0;  // the permission bits
    unsigned owner = 0;
    unsigned group = 0;
    bool writable = true;  // by its owner
};

// Reads a whole small regular file (a settings file) without waiting on a FIFO in its place.
// Returns 0, or the errno of what failed: ENOENT (or ENOTDIR) when it is missing, EISDIR for a
// folder, EINVAL for anything else that is not a regular file.
int ReadWholeFile(const std::string& path, std::string& text, FileAttributes* attributes = nullptr);

// A file opened for reading, closed when it goes out of scope. Reads go straight to the
// descriptor: a data frame costs one pread, not a buffer refill around an unaligned offset.
class InputFile {
  public:
    InputFile() = default;
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool IsOpen() const { return handle_ != -1; }
    // Reads up to `count` bytes; returns how many arrived (fewer only at the end or on error).
    std::size_t Read(void* buffer, std::size_t count);
    // Reads at an offset without moving the position that Read goes on from.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
    std::optional<std::uint64_t> Size();
    // True once a read failed (as opposed to reaching the end).
    bool Failed() const { return failed_; }

  private:
    std::intptr_t handle_ = -1;   // a descriptor on POSIX, a HANDLE on Windows
    std::uint64_t position_ = 0;  // where Read goes on from
    bool failed_ = false;
};

// Writes a file under a temporary name beside the target ("<target>.tmp-" and six letters or
// digits) and renames it over the target on Commit, so the target is either the old file or the
// whole new one, never half of either. The temporary file stays locked by its writer (POSIX: flock;
// Windows: opened for nobody else) from
// its creation until it is renamed or removed: a lock that can be taken means no live writer.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(std::string target);
    ~AtomicFileWriter();  // removes the temporary file unless committed
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    bool Write(const void* data, std::size_t count);
    // The new file takes the permission bits and the owner of the file it replaces, set on
    // Commit before the rename. An owner the process may not give (an ordinary user saving
    // another user's file) is no failure; the bits are.
    void KeepAttributes(const FileAttributes& attributes);
    // Flushes, syncs and renames; false when any step (or an earlier write) failed.
    bool Commit();
    const std::string& TemporaryPath() const { return tempPath_; }
    // The errno of the first step that failed, opening included; 0 while none has.
    int Error() const { return error_; }

    // Removes the temporary files that writers of `target` left behind when they were killed
    // mid-write: beside the target, named as a writer names them, regular files of this user
    // that no live writer holds locked.
    static void RemoveLeftovers(const std::string& target);

  private:
    std::string target_;
    std::string tempPath_;
    std::FILE* file_ = nullptr;
    // POSIX: a second descriptor of the temporary file, holding the lock across the close before
    // the rename.
    std::intptr_t lock_ = -1;
    std::optional<FileAttributes> keep_;
    bool failed_ = false;
    bool committed_ = false;
    int error_ = 0;

    void RecordError();
};

}  // namespace ov
