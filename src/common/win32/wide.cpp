/*
 * Converts text between UTF-8, UTF-16 and a given code page through the Windows conversion calls,
 * and turns Windows error codes into errno values and readable text. Every conversion passes
 * through UTF-16: ToWide and FromWide each call Windows twice, once to size the result and once to
 * fill it, and the public functions chain them.
 */
#include "common/win32/wide.h"

#include <windows.h>

#include <cerrno>

namespace ov::win32 {

namespace {

// Empty input returns early, since a zero-length call has nothing to size. The explicit length
// means the view needs no terminating null, and the result holds none.
std::wstring ToWide(std::string_view bytes, UINT codePage) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int count = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), count);
    return wide;
}

std::string FromWide(std::wstring_view wide, UINT codePage) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int count =
        ::WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    ::WideCharToMultiByte(codePage, 0, wide.data(), size, bytes.data(), count, nullptr, nullptr);
    return bytes;
}

}  // namespace

std::wstring Wide(std::string_view utf8) { return ToWide(utf8, CP_UTF8); }

std::string Utf8(std::wstring_view wide) { return FromWide(wide, CP_UTF8); }

// Windows converts only between a code page and UTF-16, so code-page text goes to UTF-16 first.
// Under 936, a two-byte GBK Chinese character becomes one UTF-16 unit and then three UTF-8 bytes.
std::string Utf8FromCodePage(std::string_view bytes, unsigned codePage) {
    return FromWide(ToWide(bytes, codePage), CP_UTF8);
}

std::string CodePageFromUtf8(std::string_view utf8, unsigned codePage) {
    return FromWide(ToWide(utf8, CP_UTF8), codePage);
}

// Several Windows codes fold into each errno value. Device faults, such as a disconnected or
// failing device or an aborted operation, map to ENODEV, and any code not listed becomes EIO.
int ErrnoFromWin32(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY:
            return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_TIMEOUT:
        case WAIT_TIMEOUT:
            return ETIMEDOUT;
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_OPERATION_ABORTED:
            return ENODEV;
        default:
            return EIO;
    }
}

// The allocate flag makes FormatMessageW store its own buffer's address in text, hence the cast of
// &text and the LocalFree. Language 0 lets the system choose, and a code with no text gives "error
// 5" for code 5.
std::string Win32ErrorText(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = n > 0 ? Utf8({text, n}) : "error " + std::to_string(error);
    if (text != nullptr) ::LocalFree(text);
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}

}  // namespace ov::win32
