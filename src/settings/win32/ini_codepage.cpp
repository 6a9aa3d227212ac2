/*
 * Converts between UTF-8 and the ANSI code page that GetACP reports. The code page is looked up
 * again on every read and every write.
 */
#include "settings/ini_codepage.h"

#include <windows.h>

#include "common/win32/wide.h"

namespace ov {

std::string IniTextFromFile(std::string bytes) {
    return win32::Utf8FromCodePage(bytes, ::GetACP());
}

std::string IniFileFromText(std::string text) { return win32::CodePageFromUtf8(text, ::GetACP()); }

}  // namespace ov
