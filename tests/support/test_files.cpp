/*
 * Helpers for the tests: a temporary folder removed with its contents, file reads and writes by
 * UTF-8 path, seeded random bytes, hex parsing, bit-by-bit CRCs, shell commands, the environment
 * and the language. Every path goes through U8, so Windows reads the name as UTF-8 and not in the
 * ANSI code page. Each function has one Windows and one POSIX body with the same signature.
 */
#include "support/test_files.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace ov::test {

namespace {

// A UTF-8 name as a path: a plain string would be read in the ANSI code page on Windows.
std::filesystem::path U8(const std::string& utf8) {
    // The u8string is built from the same bytes, so the path takes them as UTF-8 code units.
    return std::u8string(utf8.begin(), utf8.end());
}

std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

#ifdef _WIN32
TempDir::TempDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // Up to 100 random names are tried; create_directory returns false for a folder that already
    // exists, so a clash just moves on to the next name.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto folder = base / ("ov58xx-test-" + std::to_string(random() % 1000000000));
        if (std::filesystem::create_directory(folder)) path_ = Utf8Of(folder);
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder");
}
#else
TempDir::TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ov58xx-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the path of the folder it made.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}
#endif

TempDir::~TempDir() {
    // Every error is swallowed: the destructor must not throw, and a folder that is already gone
    // is no failure.
    std::error_code ignored;
#ifdef _WIN32
    // Windows deletes no read-only file.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(U8(path_), ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
#endif
    std::filesystem::remove_all(U8(path_), ignored);
}

void WriteFile(const std::string& path, const std::string& text) {
    // Binary mode writes the text with no newline translation on Windows; a file that cannot be
    // opened is silently left unwritten.
    std::ofstream out(U8(path), std::ios::binary);
    out << text;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(U8(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(U8(path), std::ios::binary);
    // Reads to end of file; a file that cannot be opened gives an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path) {
    std::ifstream in(U8(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(count);
    // Each byte is the low 8 bits of one draw, so the same seed and count always give the same
    // bytes.
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::string digits;
    // Every character that is not a hex digit, spaces included, is dropped before pairing, so "AA
    // 01" and "aa01" both give {0xAA, 0x01}; a lone trailing digit is ignored.
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::uint16_t ReferenceCrc16(const std::uint8_t* data, std::size_t n) {
    // Polynomial 0x1021, start value 0xFFFF, most significant bit first, no reflection and no
    // final XOR.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

std::uint32_t ReferenceCrc32Mpeg2(const std::uint8_t* data, std::size_t n) {
    // Polynomial 0x04C11DB7, start value all ones, most significant bit first, no reflection and
    // no final XOR.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= std::uint32_t{data[i]} << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

namespace {

// What a command's output pipe gives until the command ends.
void ReadAll(FILE* pipe, std::string* output) {
    char buffer[4096];
    std::size_t n;
    // The pipe is read to its end even when output is null, so the command finishes before the
    // pipe is closed.
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        if (output) output->append(buffer, n);
}

}  // namespace

#ifdef _WIN32
int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = ::_popen(command.c_str(), "rb");
    if (pipe == nullptr) return -1;
    ReadAll(pipe, output);
    return ::_pclose(pipe);
}

namespace {

std::wstring Utf16(const std::string& utf8) {
    // UTF-8 never needs more UTF-16 units than it has bytes, so this size is always enough; the
    // extra unit covers the empty input.
    std::wstring wide(utf8.size() + 1, L'\0');
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                        wide.data(), static_cast<int>(wide.size()));
    // On failure n is 0 and the result is empty.
    wide.resize(n > 0 ? n : 0);
    return wide;
}

}  // namespace

void SetEnv(const std::string& name, const std::string& value) {
    ::_wputenv_s(Utf16(name).c_str(), Utf16(value).c_str());
}

// On Windows an empty value given to _wputenv_s removes the variable.
void UnsetEnv(const std::string& name) { ::_wputenv_s(Utf16(name).c_str(), L""); }

// The ANSI code page is fixed for the process, so the result only tells whether it matches the
// language asked for; false means that part of a test cannot run in this pass.
bool UseChinese(bool chinese) { return (::GetACP() == 936) == chinese; }

std::string SystemCodePageBytes(const std::string& utf8) {
    const std::wstring wide = Utf16(utf8);
    // Two bytes for each UTF-16 unit covers double-byte code pages such as 936.
    std::string bytes(wide.size() * 2 + 1, '\0');
    const int n =
        ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, nullptr);
    bytes.resize(n > 0 ? n : 0);
    return bytes;
}
#else
int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    ReadAll(pipe, output);
    const int status = ::pclose(pipe);
    // A command that ended by a signal reports -1, the same as a pipe that could not be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SetEnv(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

bool UseChinese(bool chinese) {
    // LC_ALL overrides LC_MESSAGES and LANG, so setting it always selects the language.
    SetEnv("LC_ALL", chinese ? "zh_CN.UTF-8" : "C");
    return true;
}

std::string SystemCodePageBytes(const std::string& utf8) { return utf8; }
#endif

std::string NativePath(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

void MakeReadOnly(const std::string& path) {
    using std::filesystem::perms;
    std::filesystem::permissions(U8(path),
                                 perms::owner_read | perms::group_read | perms::others_read);
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload turns a missing folder into an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(U8(folder), error))
        names.push_back(Utf8Of(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

bool UnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::string LowerCaseScratchFile(const std::string& stem) {
#ifdef _WIN32
    return Utf8Of(std::filesystem::temp_directory_path() / U8(stem)) + "-" +
           std::to_string(::_getpid()) + ".bin";
#else
    // The process id keeps test processes running at the same time apart.
    return "/tmp/" + stem + "-" + std::to_string(::getpid()) + ".bin";
#endif
}

}  // namespace ov::test
