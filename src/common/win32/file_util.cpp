/*
 * Implements the file helpers on Windows: UTF-8 paths are widened for the wide-character API,
 * Windows errors become errno through TakeLastError, and StreamOf wraps handles in stdio streams.
 * OpenRegular is the shared gate that refuses folders, devices and pipes for IsRegularFile,
 * OpenRegularFile, ReadWholeFile and InputFile. AtomicFileWriter creates its temporary file shared
 * only for deletion, flushes it to the disk, and renames it over the target while still holding
 * it, retrying while the target is held open. RemoveLeftovers deletes writer-named files that open
 * with no sharing, which succeeds only once no writer holds them.
 */
#include "common/file_util.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "common/temporary_name.h"
#include "common/win32/wide.h"

namespace ov {

namespace {

// InputFile keeps the HANDLE in its intptr_t field; this casts it back.
HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// errno from the Windows error of the call that just failed.
void TakeLastError() { errno = win32::ErrnoFromWin32(::GetLastError()); }

// Sharing every access keeps these opens from failing with a sharing violation when another
// process has the file open and shares it too.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A replaced file another process holds open: tried again every 20 ms for two seconds.
constexpr int kReplaceAttempts = 100;
// Commit stops when attempt reaches kReplaceAttempts: 101 tries with 100 pauses of 20 ms in
// between, about two seconds.
constexpr DWORD kReplacePauseMs = 20;

// A regular file opened for reading: no folder, no device ("COM1", "NUL"), no pipe.
HANDLE OpenRegular(const std::string& path) {
    // OPEN_EXISTING never creates a file; a missing name fails here.
    const HANDLE h = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The error is saved before IsFolder runs, because that call can replace the last error.
        const DWORD error = ::GetLastError();
        // A folder is refused with "access denied" unless asked for as one.
        errno = IsFolder(path) ? EISDIR : win32::ErrnoFromWin32(error);
        return h;
    }
    // A file on a volume reports FILE_TYPE_DISK; a console, a serial port or a pipe reports
    // another type and is refused with EINVAL.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

std::FILE* StreamOf(HANDLE h, int flags, const char* mode) {
    // On success the descriptor owns the handle, so closing the descriptor closes the handle; on
    // failure the handle is still this function's to close.
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), flags);
    if (fd < 0) {
        ::CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, mode);
    // Closing the descriptor also closes the handle it wraps, so neither is left open.
    if (file == nullptr) ::_close(fd);
    return file;
}

// Each of the kTemporaryTail characters takes one draw of random_device reduced to the 62 letters
// and digits; sizeof counts the terminating zero, hence the minus one.
std::string RandomTail() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::random_device device;
    std::string tail;
    for (std::size_t i = 0; i < kTemporaryTail; ++i)
        tail += letters[device() % (sizeof(letters) - 1)];
    return tail;
}

}  // namespace

bool FileExists(const std::string& path) {
    // Any readable attributes, for a file or a folder, count as existing.
    return ::GetFileAttributesW(win32::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsRegularFile(const std::string& path) {
    // The file is opened so that OpenRegular can check its type, which turns away devices and
    // pipes as well as folders.
    const HANDLE h = OpenRegular(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::FILE* OpenRegularFile(const std::string& path, std::string& cause) {
    const HANDLE h = OpenRegular(path);
    if (h == INVALID_HANDLE_VALUE) {
        // OpenRegular's EINVAL (not a disk file) and EISDIR (a folder) both read as not a regular
        // file; any other error keeps the system's text.
        cause = errno == EINVAL || errno == EISDIR ? path + ": not a regular file"
                                                   : path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Binary mode: the stream translates no line ends.
    std::FILE* file = StreamOf(h, _O_RDONLY | _O_BINARY, "rb");
    if (file == nullptr) cause = path + ": " + std::strerror(errno);
    return file;
}

std::string ResolvedPath(const std::string& path) {
    // Access 0 only queries the file, and FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so
    // folders resolve as well.
    const HANDLE h = ::CreateFileW(win32::Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        wchar_t buffer[32768];
        // 32768 wide characters covers the longest path Windows allows; a result at or above it
        // means the name did not fit, and the fallback runs.
        const DWORD n = ::GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
        ::CloseHandle(h);
        if (n > 0 && n < 32768) return win32::Utf8({buffer, n});
    }
    wchar_t full[32768];
    // A path that does not open (a file not there yet) is only made absolute against the current
    // folder with "." and ".." folded in; links in it are not followed.
    const DWORD n = ::GetFullPathNameW(win32::Wide(path).c_str(), 32768, full, nullptr);
    return n > 0 && n < 32768 ? win32::Utf8({full, n}) : path;
}

bool SameFile(const std::string& a, const std::string& b) {
    // Volume serial number and file index together identify a file, as device and inode do on
    // POSIX; both names must open for a true answer.
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        const HANDLE h = ::CreateFileW(win32::Wide(path).c_str(), 0, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool ok = ::GetFileInformationByHandle(h, &info);
        ::CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return identity(a, first) && identity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// modeText is left as the caller had it.
std::string ReadableByOthers(const std::string&, std::string&) { return {}; }

std::FILE* OpenFile(const std::string& path, const char* mode) {
    // The mode is widened as well, since _wfopen takes both as wide strings.
    return ::_wfopen(win32::Wide(path).c_str(), win32::Wide(mode).c_str());
}

bool MakeFolders(const std::string& path) {
    // Each prefix ending before a '/' or '\' is made in turn, then the whole path: "C:\a\b" skips
    // "C:", then makes "C:\a" and "C:\a\b". Failures are ignored and the final IsFolder decides.
    for (std::size_t at = path.find_first_of("/\\", 1);; at = path.find_first_of("/\\", at + 1)) {
        const std::string part = path.substr(0, at);
        // "C:" and "\\server\share" are no folders to make.
        if (!part.empty() && part.back() != ':' && !IsFolder(part))
            ::CreateDirectoryW(win32::Wide(part).c_str(), nullptr);
        if (at == std::string::npos) break;
    }
    return IsFolder(path);
}

std::optional<std::vector<std::string>> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    // The "*" pattern matches every entry, "." and ".." included.
    const HANDLE search = ::FindFirstFileW(win32::Wide(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // An empty folder still holds "." and ".."; no match at all means no folder.
        TakeLastError();
        return std::nullopt;
    }
    do {
        const std::string name = win32::Utf8(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

bool MakeFolder(const std::string& path) {
    if (::CreateDirectoryW(win32::Wide(path).c_str(), nullptr)) return true;
    TakeLastError();
    return false;
}

std::FILE* CreateNewFile(const std::string& path) {
    // CREATE_NEW fails on a name that exists, and share mode 0 keeps every other open out while
    // this handle lives.
    const HANDLE h = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        TakeLastError();
        return nullptr;
    }
    return StreamOf(h, _O_WRONLY | _O_BINARY, "wb");
}

bool SyncToDisk(const std::string& path, bool folder) {
    if (folder) return true;
    // FlushFileBuffers needs a handle with write access, hence GENERIC_WRITE.
    const HANDLE h = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool ok = h != INVALID_HANDLE_VALUE && ::FlushFileBuffers(h);
    // errno comes from whichever call failed, the open or the flush.
    if (!ok) TakeLastError();
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    return ok;
}

bool IsAbsolutePath(const std::string& path) {
    // Two leading separators in any mix, as in a UNC name or a "\\?\" path.
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
        (path[1] == '\\' || path[1] == '/'))
        return true;
    // A drive letter counts only with a separator after it: "C:x" is relative to that drive's
    // current folder and gives false.
    return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

bool RemoveFile(const std::string& path) {
    if (::DeleteFileW(win32::Wide(path).c_str())) return true;
    TakeLastError();
    return false;
}

bool RenameOver(const std::string& from, const std::string& to) {
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
    if (::MoveFileExW(win32::Wide(from).c_str(), win32::Wide(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    TakeLastError();
    return false;
}

bool RemoveEmptyFolder(const std::string& path) {
    if (::RemoveDirectoryW(win32::Wide(path).c_str())) return true;
    TakeLastError();
    return false;
}

std::string MakeUniqueFolder(const std::string& prefix) {
    // A folder under the user's own temporary folder inherits its access: only this user's.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = prefix + RandomTail();
        if (::CreateDirectoryW(win32::Wide(path).c_str(), nullptr)) return path;
        // Only a name already taken leads to another try, up to 100; any other failure stops at
        // once.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    // errno comes from the last failed CreateDirectoryW, whether the name was taken or not.
    TakeLastError();
    return {};
}

std::string TemporaryFolder() {
    wchar_t buffer[MAX_PATH + 1];
    // GetTempPathW returns the length without the terminating zero, or the size it needs when the
    // buffer is short; zero or a result above MAX_PATH falls back to ".".
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    std::string path = n > 0 && n <= MAX_PATH ? win32::Utf8({buffer, n}) : std::string(".");
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

char PathSeparator() { return '\\'; }

std::size_t LastPathSeparator(const std::string& path) { return path.find_last_of("/\\"); }

int ReadWholeFile(const std::string& path, std::string& text, FileAttributes* attributes) {
    // OpenRegular has set errno: EISDIR for a folder, EINVAL for a device or pipe, else the mapped
    // system error.
    const HANDLE h = OpenRegular(path);
    if (h == INVALID_HANDLE_VALUE) return errno;
    int error = 0;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buffer, sizeof(buffer), &n, nullptr)) {
            error = win32::ErrnoFromWin32(::GetLastError());
            break;
        }
        // A read that succeeds with 0 bytes marks the end of the file.
        if (n == 0) break;
        text.append(buffer, n);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The query runs before CloseHandle, while the handle is still valid.
    const bool known = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (error != 0) {
        text.clear();
        return error;
    }
    if (attributes != nullptr)
        *attributes = {.writable =
                           !known || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0};
    return 0;
}

InputFile::InputFile(const std::string& path) {
    const HANDLE h = OpenRegular(path);
    // On failure handle_ stays -1 and errno holds OpenRegular's reason.
    if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(h);
}

InputFile::~InputFile() {
    if (handle_ != -1) ::CloseHandle(Handle(handle_));
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (handle_ != -1 && done < count) {
        // The offset goes in OVERLAPPED on each call, so a read does not depend on where the
        // handle's file pointer stands.
        OVERLAPPED at{};
        const std::uint64_t from = offset + done;
        // The 64-bit offset splits into 32-bit halves: 0x100000010 gives Offset 0x10 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        // A request is capped at 1 GiB (1u << 30) so it fits a DWORD; a larger count takes several
        // turns of the loop.
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(Handle(handle_), static_cast<char*>(buffer) + done, asked, &n, &at)) {
            // Reading at or past the end fails with ERROR_HANDLE_EOF, which is the end of the file
            // and not a failure.
            if (::GetLastError() != ERROR_HANDLE_EOF) failed_ = true;
            break;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::optional<std::uint64_t> InputFile::Size() {
    LARGE_INTEGER size;
    if (handle_ == -1 || !::GetFileSizeEx(Handle(handle_), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

AtomicFileWriter::AtomicFileWriter(std::string target) : target_(std::move(target)) {
    // Dead writers' files are swept before this writer picks its own name.
    RemoveLeftovers(target_);
    // Held open until after the rename, shared with nobody but the rename itself: another
    // writer's RemoveLeftovers cannot take a file a live writer holds, even between its last
    // write and its rename.
    HANDLE h = INVALID_HANDLE_VALUE;
    // Up to 100 random names are tried; only ERROR_FILE_EXISTS leads to another name, and any
    // other failure ends the loop.
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        tempPath_ = target_ + kTemporaryInfix + RandomTail();
        // Shared for deletion only: that lets MoveFileExW rename the open file, while
        // RemoveLeftovers' open, which shares nothing, is refused.
        h = ::CreateFileW(win32::Wide(tempPath_).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        TakeLastError();
        RecordError();
        // An empty tempPath_ tells the destructor there is no file to delete.
        tempPath_.clear();
        return;
    }
    // From here the stream owns the handle; when it fails, StreamOf has already closed it.
    file_ = StreamOf(h, _O_WRONLY | _O_BINARY, "wb");
    if (file_ == nullptr) {
        RecordError();
        ::DeleteFileW(win32::Wide(tempPath_).c_str());
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_ && !tempPath_.empty()) ::DeleteFileW(win32::Wide(tempPath_).c_str());
}

void AtomicFileWriter::KeepAttributes(const FileAttributes& attributes) { keep_ = attributes; }

bool AtomicFileWriter::Write(const void* data, std::size_t count) {
    if (file_ == nullptr || failed_) return false;
    if (count > 0 && std::fwrite(data, 1, count, file_) != count) {
        failed_ = true;
        RecordError();
    }
    return !failed_;
}

bool AtomicFileWriter::Commit() {
    if (file_ == nullptr) return false;
    // fflush moves the stream's buffer into the file; FlushFileBuffers then pushes the file's data
    // to the disk.
    bool ok = !failed_ && std::fflush(file_) == 0;
    // _get_osfhandle gives back the HANDLE under the stream's descriptor.
    if (ok && !::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_))))) {
        TakeLastError();
        ok = false;
    }
    if (!ok) RecordError();
    // Renamed while still open: the data is on the disk already, and the handle guards the
    // name until it is the target's. Windows refuses to replace a file while anybody has it
    // open (a reader of the settings, another writer's rename just done, a virus scanner): that
    // passes, so the rename is tried again for a while. A read-only target is refused at once.
    const std::wstring from = win32::Wide(tempPath_), to = win32::Wide(target_);
    // The loop runs only when every earlier step succeeded; each turn tries the rename once and
    // leaves on success.
    for (int attempt = 0; ok && !committed_; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            committed_ = true;
            break;
        }
        const DWORD error = ::GetLastError();
        // The rename's error is saved first because this query sets its own last error; it is put
        // back before TakeLastError.
        const DWORD attributes = ::GetFileAttributesW(to.c_str());
        // Only a refusal caused by an open holder is waited out: access denied or a sharing
        // violation on a target that exists and is not read-only. Any other error ends the loop at
        // once.
        const bool held = (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
                          attributes != INVALID_FILE_ATTRIBUTES &&
                          (attributes & FILE_ATTRIBUTE_READONLY) == 0;
        if (!held || attempt == kReplaceAttempts) {
            ::SetLastError(error);
            TakeLastError();
            RecordError();
            break;
        }
        ::Sleep(kReplacePauseMs);
    }
    // The handle closes only after the rename, so the name stayed guarded until it became the
    // target's.
    std::fclose(file_);
    file_ = nullptr;
    // False when any step failed; Error() then holds the errno of the first failure.
    return committed_;
}

void AtomicFileWriter::RemoveLeftovers(const std::string& target) {
    // A live writer holds its temporary file open for nobody else, so a file that opens for
    // deletion has no writer any more. Only the names a writer makes are looked at.
    const auto slash = target.find_last_of("/\\");
    // A target at a root still finds its folder: "\x" gives "" and "C:\x" gives "C:", and
    // FolderEntries appends "\*" to either.
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string prefix =
        target.substr(slash == std::string::npos ? 0 : slash + 1) + kTemporaryInfix;
    // A folder that cannot be listed yields no names, so nothing is removed.
    for (const std::string& name : FolderEntries(folder).value_or(std::vector<std::string>{})) {
        if (!IsTemporaryName(name, prefix)) continue;
        // DELETE access with share mode 0 opens only a file nobody else holds, so a live writer's
        // handle makes it fail. FILE_FLAG_DELETE_ON_CLOSE removes the file at the CloseHandle
        // below, and FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it points
        // to.
        const HANDLE h = ::CreateFileW(
            win32::Wide(folder + "\\" + name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
}

void AtomicFileWriter::RecordError() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

}  // namespace ov
