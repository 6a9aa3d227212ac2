/*
 * Asks for a secret on the Windows console. It opens the console's input and output, turns echo
 * off while keeping line and processed input, and reads one wide character at a time up to the
 * newline. The saved mode is always restored, and the text is returned as a UTF-8 Secret.
 */
#include "signing/terminal_prompt.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "common/loader_error.h"
#include "common/win32/wide.h"

namespace ov {

namespace {

// The console's input and output, opened; closed when it goes.
struct Console {
    // Both handles open when a Console is made; Usable also needs GetConsoleMode to succeed, so
    // redirected input gives no prompt.
    HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ~Console() {
        if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    }
    bool Usable() const {
        DWORD mode = 0;
        return in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
               ::GetConsoleMode(in, &mode);
    }
};

// Echo goes back on however the read ends; Ctrl+C during it ends the process with the console's
// own mode restored by the console itself.
void Write(HANDLE out, const std::wstring& text) {
    DWORD written = 0;
    ::WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

std::optional<Secret> AskOnTerminal(const std::string& what) {
    Console console;
    if (!console.Usable()) return std::nullopt;
    DWORD saved = 0;
    ::GetConsoleMode(console.in, &saved);
    ::SetConsoleMode(console.in, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                                     ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    Write(console.out, win32::Wide("Enter the " + what + ": "));
    std::wstring typed;
    bool ok = true;
    DWORD error = 0;
    for (;;) {
        wchar_t c = 0;
        DWORD n = 0;
        if (!::ReadConsoleW(console.in, &c, 1, &n, nullptr)) {
            ok = false;
            error = ::GetLastError();
            break;
        }
        // Dropping '\r' lets "\r\n" end the line without a trailing carriage return; a read of
        // nothing also ends it.
        if (n == 0 || c == L'\n') break;
        if (c != L'\r') typed.push_back(c);
        // More than 4096 characters ends the read as a failure.
        if (typed.size() > 4096) {
            ok = false;
            error = ERROR_INSUFFICIENT_BUFFER;
            break;
        }
    }
    ::SetConsoleMode(console.in, saved);
    // The typed newline was not echoed, so one is written before any error is raised.
    Write(console.out, L"\r\n");
    Secret secret(win32::Utf8(typed));
    // The wide copy is overwritten once it has been converted.
    std::fill(typed.begin(), typed.end(), L'\0');
    if (!ok)
        throw LoaderError(
            "cannot read the " + what + " from the console: " + win32::Win32ErrorText(error), {},
            ErrorKind::Key);
    return secret;
}

}  // namespace ov
