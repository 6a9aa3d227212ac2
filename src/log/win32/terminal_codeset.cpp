#include "log/terminal_codeset.h"

#include <windows.h>

#include <initializer_list>

namespace ov {

void UseTerminalCodeset(bool) {
    // A console shows UTF-8 once its output code page says so, and draws the progress line's
    // escape sequences once asked to. Redirected, stdout and stderr stay UTF-8: the same bytes
    // the Linux tools write, which a script reads the same way on both systems.
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE h = ::GetStdHandle(which);
        DWORD mode = 0;
        if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) continue;
        ::SetConsoleOutputCP(CP_UTF8);
        ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

}  // namespace ov
