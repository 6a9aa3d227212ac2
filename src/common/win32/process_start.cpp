#include "common/process_start.h"

#include <windows.h>
// After windows.h: it needs its types.
#include <shellapi.h>

#include <csignal>

#include "common/win32/wide.h"

namespace ov {

void OpenClosedStandardDescriptors() {
    // A process started without standard handles gets descriptors 0 to 2 that write nowhere;
    // none of them can be taken by a file the tool opens, so there is nothing to stand in.
}

void IgnoreBrokenPipe() {
    // Writing to a pipe whose reader went away fails with an error on Windows; nothing ends the
    // process for it.
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(win32::Utf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "INT";
        case SIGBREAK:
            return "BREAK";
        case SIGTERM:
            return "TERM";
        default:
            return "?";
    }
}

}  // namespace ov
