#include "log/terminal_codeset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace ov {

namespace {

// One standard stream's converter: UTF-8 in, the codeset out to the descriptor. A character cut
// in two by the stream's buffer waits for its rest.
struct Converter {
    iconv_t cd;
    int fd;
    std::string pending;
};

// The converters in use, held here for the life of the process: the streams write through them
// until exit flushes them, after every destructor has run.
Converter* volatile kept[2] = {nullptr, nullptr};  // volatile: never optimised away

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t ConvertAndWrite(void* cookie, const char* data, std::size_t size) {
    auto& c = *static_cast<Converter*>(cookie);
    c.pending.append(data, size);
    std::string out;
    char buffer[4096];
    char* in = c.pending.data();
    std::size_t left = c.pending.size();
    while (left > 0) {
        char* to = buffer;
        std::size_t room = sizeof(buffer);
        const std::size_t done = ::iconv(c.cd, &in, &left, &to, &room);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (errno == EINVAL) break;  // a character not yet whole
        // A byte that is no UTF-8, or a character the codeset lacks: '?' in its place.
        out.push_back('?');
        ++in;
        --left;
    }
    c.pending.erase(0, c.pending.size() - left);
    if (!WriteAll(c.fd, out.data(), out.size())) return -1;
    return static_cast<ssize_t>(size);
}

// The codeset of the locale the environment names, whatever this process's own locale is.
std::string EnvironmentCodeset() {
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return {};
    std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset;
}

void Convert(std::FILE*& stream, int fd, const std::string& codeset, int buffering) {
    const iconv_t cd = ::iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    cookie_io_functions_t io{};
    io.write = ConvertAndWrite;
    // Lives as long as the process: the stream is written to until exit flushes it.
    auto* converter = new Converter{cd, fd, {}};
    std::FILE* converted = ::fopencookie(converter, "w", io);
    if (converted == nullptr) {
        ::iconv_close(cd);
        delete converter;
        return;
    }
    std::fflush(stream);
    std::setvbuf(converted, nullptr, buffering, BUFSIZ);
    kept[fd == STDOUT_FILENO ? 0 : 1] = converter;
    stream = converted;
}

}  // namespace

void UseTerminalCodeset(bool convertStdout) {
    const std::string codeset = EnvironmentCodeset();
    // UTF-8 needs nothing; the C locale's ASCII has never been honoured (UTF-8 goes out).
    if (codeset.empty() || codeset == "UTF-8" || codeset == "ANSI_X3.4-1968") return;
    if (convertStdout)
        Convert(stdout, STDOUT_FILENO, codeset, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF);
    Convert(stderr, STDERR_FILENO, codeset, _IONBF);
}

}  // namespace ov
