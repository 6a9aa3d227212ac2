#include "signing/secret_source.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/loader_error.h"

namespace ov {

namespace {

// Longer than any PIN or pass phrase; a "secret" beyond it is the wrong file.
constexpr std::size_t kMaxSecret = 4096;

LoaderError Fail(const std::string& text, const std::string& cause = {}) {
    return LoaderError(text, cause, ErrorKind::Key);
}

// One line from the descriptor, read a byte at a time so that nothing after the line is taken
// from a pipe that other readers share. False on a read error (errno tells).
bool ReadLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0 || c == '\n') break;
        line.push_back(c);
        if (line.size() > kMaxSecret) {
            errno = EMSGSIZE;
            return false;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

Secret FromEnvironment(const std::string& name, const std::string& option) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) throw Fail(option + ": the environment variable " + name + " is not set");
    return Secret(value);
}

Secret FromFile(const std::string& path, const std::string& option) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw Fail(option + ": cannot read " + path + ": " + std::strerror(errno),
                   SystemCause(path));
    std::string line;
    const bool ok = ReadLine(fd, line);
    const int error = errno;
    ::close(fd);
    Secret secret(std::move(line));
    if (!ok) throw Fail(option + ": cannot read " + path + ": " + std::strerror(error));
    return secret;
}

Secret FromDescriptor(const std::string& number, const std::string& option) {
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || errno != 0 || fd < 0 || fd > 1 << 20)
        throw Fail(option + ": fd:" + number + " is no descriptor number");
    std::string line;
    if (!ReadLine(static_cast<int>(fd), line))
        throw Fail(option + ": cannot read descriptor " + number + ": " + std::strerror(errno));
    return Secret(std::move(line));
}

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
    const bool ok = ReadLine(fd, line);
    const int error = errno;
    if (haveModes) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        ReleaseEndingSignals();
    }
    ::close(fd);
    Secret secret(std::move(line));
    if (!ok) throw Fail("cannot read the " + what + " from the terminal: " + std::strerror(error));
    return secret;
}

}  // namespace

Secret::~Secret() { Wipe(); }

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        Wipe();
        text_ = std::move(other.text_);
        other.Wipe();
    }
    return *this;
}

void Secret::Wipe() {
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
}

std::string SecretQuestion::What() const {
    return kind == Kind::Pin ? "PIN of token '" + subject + "'" : "pass phrase of " + subject;
}

std::string SecretQuestion::Asked(Language language) const {
    static constexpr Bilingual kPin{"Enter the PIN of token '%s':", "请输入令牌“%s”的PIN："};
    static constexpr Bilingual kPassPhrase{"Enter the pass phrase of the private key %s:",
                                           "请输入私钥 %s 的口令："};
    std::string text = (kind == Kind::Pin ? kPin : kPassPhrase).In(language);
    text.replace(text.find("%s"), 2, subject);
    return text;
}

Secret ReadSecret(const std::string& source, const std::string& option,
                  const SecretQuestion& question, SecretPrompt* prompt) {
    const std::string what = question.What();
    if (!source.empty()) {
        const auto colon = source.find(':');
        const std::string form = source.substr(0, colon == std::string::npos ? 0 : colon + 1);
        const std::string rest = colon == std::string::npos ? "" : source.substr(colon + 1);
        if (form == "env:") return FromEnvironment(rest, option);
        if (form == "file:") return FromFile(rest, option);
        if (form == "fd:") return FromDescriptor(rest, option);
        if (form == "pass:")
            throw Fail(option +
                       ": pass: puts the secret where every user sees it (the process list); "
                       "give env:VAR, file:PATH or fd:N");
        // Not repeated: what was given may be the secret itself.
        throw Fail(option + ": the value given is none of env:VAR, file:PATH, fd:N");
    }
    if (prompt != nullptr) {
        Secret answer;
        if (!prompt->AskSecret(question, answer))
            throw Fail("signing cancelled: no " + what + " given");
        return answer;
    }
    const int terminal = OpenTerminal();
    if (terminal < 0)
        throw Fail("the " + what + " is needed and there is no terminal to ask on: give " + option +
                   " env:VAR, file:PATH or fd:N");
    return FromTerminal(terminal, what);
}

}  // namespace ov
