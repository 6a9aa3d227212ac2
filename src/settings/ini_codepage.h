#pragma once

#include <string>

namespace ov {

// The settings file's bytes and the program's UTF-8 text. Linux keeps the file in UTF-8 as it
// is. Windows reads and writes it in the ANSI code page (GBK under code page 936), as the
// operators' files have always been, so a file written by the earlier tool (a Chinese image
// path included) reads unchanged and reads back the same there.
std::string IniTextFromFile(std::string bytes);
std::string IniFileFromText(std::string text);

}  // namespace ov
