#include "signing/terminal_prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/loader_error.h"

namespace ov {

namespace {

// The controlling terminal, opened; -1 when the process has none.
int OpenTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!::isatty(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The terminal's modes while echo is off, for a signal that ends the process then: the
// operator's shell must not be left without echo.
int quietTerminal = -1;
termios terminalModes{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[4];

void RestoreAndEnd(int signal) {
    if (quietTerminal >= 0) ::tcsetattr(quietTerminal, TCSAFLUSH, &terminalModes);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void CatchEndingSignals(int fd, const termios& modes) {
    quietTerminal = fd;
    terminalModes = modes;
    struct sigaction action {};
    action.sa_handler = RestoreAndEnd;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 4; ++i) ::sigaction(kEndingSignals[i], &action, &previousActions[i]);
}

void ReleaseEndingSignals() {
    for (int i = 0; i < 4; ++i) ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    quietTerminal = -1;
}

Secret FromTerminal(int fd, const std::string& what) {
    // Echo goes off before the prompt shows, so nothing typed after it is ever shown.
    termios saved{};
    const bool haveModes = ::tcgetattr(fd, &saved) == 0;
    if (haveModes) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        CatchEndingSignals(fd, saved);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const std::string prompt = "Enter the " + what + ": ";
    if (::write(fd, prompt.data(), prompt.size()) < 0) {
        // Nothing to do about a prompt that could not be shown; the read still says.
    }
    std::string line;
    const bool ok = ReadSecretLine(fd, line);
    const int error = errno;
    if (haveModes) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        ReleaseEndingSignals();
    }
    ::close(fd);
    Secret secret(std::move(line));
    if (!ok)
        throw LoaderError("cannot read the " + what + " from the terminal: " + std::strerror(error),
                          {}, ErrorKind::Key);
    return secret;
}

}  // namespace

std::optional<Secret> AskOnTerminal(const std::string& what) {
    const int terminal = OpenTerminal();
    if (terminal < 0) return std::nullopt;
    return FromTerminal(terminal, what);
}

}  // namespace ov
