/*
 * Windows versions of the same needs. Paths are converted from UTF-8 to wide strings for the W
 * functions, the calendar uses the _s conversions, and AppendFile holds a HANDLE opened for
 * appending. A reparse point at the path is refused with ELOOP before the open, and Windows error
 * codes become the errno values the log's messages use.
 */
#include "log/log_system.h"

#include <windows.h>

#include <cerrno>

namespace ov {

namespace {

// The log sits below every other folder of the program, so it converts its own paths.
std::wstring WidePath(const std::string& utf8) {
    const int size = static_cast<int>(utf8.size());
    // The first call, given no buffer, returns the wide length needed, and the second call fills
    // it. A return of 0 leaves the string empty.
    std::wstring wide(
        static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)),
        L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(),
                          static_cast<int>(wide.size()));
    return wide;
}

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_DISK_FULL:
            return ENOSPC;
        default:
            // Any other error is reported as EIO, so DownloadLog shows strerror(EIO) for it.
            return EIO;
    }
}

}  // namespace

std::tm LocalCalendar(std::time_t time) {
    std::tm tm{};
    ::localtime_s(&tm, &time);
    return tm;
}

std::tm UtcCalendar(std::time_t time) {
    std::tm tm{};
    ::gmtime_s(&tm, &time);
    return tm;
}

char LogPathSeparator() { return '\\'; }

void MakeLogFolders(const std::string& folder) {
    // Either separator splits the path, since Windows accepts both. Starting the search at 1 keeps
    // a leading separator out of the first part.
    for (std::size_t at = folder.find_first_of("/\\", 1);;
         at = folder.find_first_of("/\\", at + 1)) {
        const std::string part = folder.substr(0, at);
        // A drive part such as "C:" is skipped, because it names no folder to create.
        if (!part.empty() && part.back() != ':')
            ::CreateDirectoryW(WidePath(part).c_str(), nullptr);
        if (at == std::string::npos) break;
    }
}

int AppendFile::Open(const std::string& path, bool truncate) {
    Close();
    const std::wstring name = WidePath(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return ELOOP;
    // Shared for reading and writing: an operator may watch the log while the loader runs.
    const HANDLE h = ::CreateFileW(
        name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_ALWAYS empties an existing file and OPEN_ALWAYS keeps it. FILE_APPEND_DATA alone
    // makes every write land at the end.
    if (h == INVALID_HANDLE_VALUE) return ErrnoOf(::GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return 0;
}

void AppendFile::Write(const char* data, std::size_t size) {
    if (handle_ == -1) return;
    DWORD written = 0;
    ::WriteFile(reinterpret_cast<HANDLE>(handle_), data, static_cast<DWORD>(size), &written,
                nullptr);
}

void AppendFile::Close() {
    if (handle_ == -1) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

}  // namespace ov
