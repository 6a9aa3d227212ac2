#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ov::test {

// A private directory for one test, removed with everything in it: in $TMPDIR or /tmp (Windows:
// the user's temporary folder).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& text);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed);
std::vector<std::uint8_t> FromHex(const std::string& hex);  // "AA 01 ..." or "aa01..."

// Textbook bit-by-bit CRCs: a reference that shares nothing with the production code.
std::uint16_t ReferenceCrc16(const std::uint8_t* data, std::size_t n);
std::uint32_t ReferenceCrc32Mpeg2(const std::uint8_t* data, std::size_t n);

// Runs a shell command and returns its exit status (stdout captured into `output`). Windows:
// cmd.exe runs it.
int RunCommand(const std::string& command, std::string* output = nullptr);

// The environment as the program reads it (std::getenv; Windows: the UTF-16 environment, the
// value given in UTF-8); an empty value unsets on Windows.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Makes the process's language Chinese or English where the system lets it (Linux: LC_ALL) and
// says whether it is that language now. Windows: the ANSI code page the process started in
// decides (936 Chinese), so a test's part in the other language runs in the other pass of the
// Windows suite, or not at all.
bool UseChinese(bool chinese);

// The bytes of a text in the files of the system's own code page (Windows: the ANSI code page;
// Linux: UTF-8, as it is).
std::string SystemCodePageBytes(const std::string& utf8);

// The path with the system's own separators: Windows' backslashes, as its dialogs give paths.
std::string NativePath(std::string path);

// Read-only for everyone (mode 0444; Windows: the read-only attribute).
void MakeReadOnly(const std::string& path);

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> FolderNames(const std::string& folder);

// Whether the test runs under Wine (its ntdll says so), where a few things of Windows are missing
// or differ: a test skips what Wine cannot show, naming the gap.
bool UnderWine();

// A path for a scratch file named `stem` and this process's id, outside every test's folder and
// with no capital letter where letter case matters (Linux: /tmp; Windows' folders ignore case).
std::string LowerCaseScratchFile(const std::string& stem);

}  // namespace ov::test
