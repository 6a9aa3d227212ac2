/*
 * Prepares the process at start on POSIX: it opens /dev/null on closed standard descriptors,
 * ignores SIGPIPE, takes argv as it stands and names signals by their short form.
 */
#include "common/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace ov {

void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD fails with EBADF only on a closed descriptor; an open one is left alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one, as the lower ones are open by now.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void IgnoreBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

const char* SignalName(int signal) {
    const char* name = ::sigabbrev_np(signal);
    // sigabbrev_np gives null for an unknown number, shown as "?".
    return name != nullptr ? name : "?";
}

}  // namespace ov
