/*
 * Both conversions return their argument unchanged, so the file's bytes are taken as the UTF-8
 * text.
 */
#include "settings/ini_codepage.h"

namespace ov {

std::string IniTextFromFile(std::string bytes) { return bytes; }

std::string IniFileFromText(std::string text) { return text; }

}  // namespace ov
