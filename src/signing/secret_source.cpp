/*
 * Gets one PIN or pass phrase from an environment variable, a file, a descriptor, the window's
 * prompt or the terminal, and holds it in a Secret that cleanses its text with OPENSSL_cleanse
 * when it is destroyed, moved from or overwritten. ReadSecret picks the source from the "env:",
 * "file:" or "fd:" prefix of `source`; the file and descriptor forms share ReadSecretLine, which
 * takes only the first line. Every failure is a LoaderError of kind Key whose text names the
 * command-line option.
 */
#include "signing/secret_source.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "signing/terminal_prompt.h"

namespace ov {

namespace {

// Longer than any PIN or pass phrase; a "secret" beyond it is the wrong file.
constexpr std::size_t kMaxSecret = 4096;

LoaderError Fail(const std::string& text, const std::string& cause = {}) {
    return LoaderError(text, cause, ErrorKind::Key);
}

}  // namespace

// Reads one byte at a time, so nothing past the newline is taken from the descriptor and a pipe
// keeps the rest for whoever reads it next. The line ends at end of input or at '\n'. An
// interrupted read is retried. More than kMaxSecret bytes (4097 or more) fails with errno set to
// EMSGSIZE.
bool ReadSecretLine(int fd, std::string& line) {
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
    // Drops one trailing carriage return, so a file saved as "1234\r\n" gives "1234".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

namespace {

// Only an unset variable is an error; a variable set to an empty text gives an empty Secret.
Secret FromEnvironment(const std::string& name, const std::string& option) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) throw Fail(option + ": the environment variable " + name + " is not set");
    return Secret(value);
}

Secret FromFile(const std::string& path, const std::string& option) {
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr)
        throw Fail(option + ": cannot read " + path + ": " + std::strerror(errno),
                   SystemCause(path));
    std::string line;
    const bool ok = ReadSecretLine(::fileno(file), line);
    // errno is saved first because fclose may change it before the message is built.
    const int error = errno;
    std::fclose(file);
    // The line goes into a Secret before the failure check, so a partly read secret is still
    // cleansed when the exception leaves.
    Secret secret(std::move(line));
    if (!ok) throw Fail(option + ": cannot read " + path + ": " + std::strerror(error));
    return secret;
}

// "fd:3" reads descriptor 3. Text that is empty, has trailing characters ("3x"), overflows, is
// negative or is above 1 << 20 (1048576) is refused. The descriptor is left open.
Secret FromDescriptor(const std::string& number, const std::string& option) {
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || errno != 0 || fd < 0 || fd > 1 << 20)
        throw Fail(option + ": fd:" + number + " is no descriptor number");
    std::string line;
    if (!ReadSecretLine(static_cast<int>(fd), line))
        throw Fail(option + ": cannot read descriptor " + number + ": " + std::strerror(errno));
    return Secret(std::move(line));
}

}  // namespace

Secret::~Secret() { Wipe(); }

// After the move the source is wiped, so whatever its string still holds is cleansed and cleared.
Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }

// The self-move guard keeps Wipe from erasing the very text that is being kept.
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

// Puts the subject in place of the first "%s"; both templates hold exactly one.
std::string SecretQuestion::Asked(Language language) const {
    static constexpr Bilingual kPin{"Enter the PIN of token '%s':", "请输入令牌“%s”的PIN："};
    static constexpr Bilingual kPassPhrase{"Enter the pass phrase of the private key %s:",
                                           "请输入私钥 %s 的口令："};
    std::string text = (kind == Kind::Pin ? kPin : kPassPhrase).In(language);
    text.replace(text.find("%s"), 2, subject);
    return text;
}

// The prefix includes the first colon, so "file:/a:b" reads "/a:b". A source with no colon has an
// empty prefix and falls through to the final refusal.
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
        // A cancelled dialog ends the signing rather than falling back to the terminal.
        if (!prompt->AskSecret(question, answer))
            throw Fail("signing cancelled: no " + what + " given");
        return answer;
    }
    // An empty result means there is no terminal; the message then tells the operator which option
    // to give.
    std::optional<Secret> typed = AskOnTerminal(what);
    if (!typed)
        throw Fail("the " + what + " is needed and there is no terminal to ask on: give " + option +
                   " env:VAR, file:PATH or fd:N");
    return std::move(*typed);
}

}  // namespace ov
