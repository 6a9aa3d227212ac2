#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace ov::win32 {

// A stored filter ("Name(*.a;*.b)|*.a;*.b|All Files(*.*)|*.*||") in the form the common file
// dialogs take: the same pieces separated by null characters, two at the end.
std::wstring DialogFilter(const std::string& storedFilter);

// The open-file dialog: the file must exist, the read-only box is hidden. The full path, or
// nothing when the operator cancels.
std::optional<std::string> AskOpenPath(HWND owner, const std::string& storedFilter);

// The save dialog: `defaultExtension` (".sigx") is added to a name typed without one; an
// existing file is replaced only once the operator agrees.
std::optional<std::string> AskSavePathIn(HWND owner, const std::string& defaultExtension,
                                         const std::string& fileName, const std::string& directory,
                                         const std::string& storedFilter);

}  // namespace ov::win32
