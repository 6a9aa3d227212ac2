#pragma once

#include <string>
#include <string_view>

namespace ov::win32 {

// Text is UTF-8 inside the program; every call into Windows takes and gives UTF-16. These two
// convert at that edge. Bytes that are not UTF-8 become U+FFFD rather than being dropped.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// Between UTF-8 and the ANSI code page (936, GBK, on a Chinese system): what the operators'
// settings files and older tools' output are written in. Characters the code page lacks become
// '?'.
std::string Utf8FromCodePage(std::string_view bytes, unsigned codePage);
std::string CodePageFromUtf8(std::string_view utf8, unsigned codePage);

// The errno value nearest to a Windows error code, so that the shared code keeps one kind of
// cause (strerror's text) on both systems.
int ErrnoFromWin32(unsigned long error);
// Windows' own text for an error code, without its trailing line break.
std::string Win32ErrorText(unsigned long error);

}  // namespace ov::win32
