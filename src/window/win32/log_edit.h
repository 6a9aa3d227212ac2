#pragma once

#include <windows.h>

#include <string>

#include "ui/language.h"

namespace ov::win32 {

// Appends an entry (line ends "\r\n") at the end of the log view, a multi-line edit, keeps it
// within `maxLines` lines (the note about dropped lines included) and brings its end into view.
void AppendBounded(HWND edit, const std::string& entry, int maxLines, Language language);

// Puts the text on the clipboard as Unicode text; false when the clipboard would not take it.
bool CopyToClipboard(HWND owner, const std::string& text);

}  // namespace ov::win32
