#include "common/process_start.h"

#include <windows.h>

#include <csignal>

namespace ov {

void OpenClosedStandardDescriptors() {
    // A process started without standard handles gets descriptors 0 to 2 that write nowhere;
    // none of them can be taken by a file the tool opens, so there is nothing to stand in.
}

void IgnoreBrokenPipe() {
    // Writing to a pipe whose reader went away fails with an error on Windows; nothing ends the
    // process for it.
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
