/*
 * Wraps the common open and save file dialogs. A filter kept as '|'-separated text is turned into
 * the null-separated form the dialogs read. The chosen path is returned as UTF-8, or nothing when
 * the dialog is cancelled or fails. Both dialogs use a path buffer of the long-path size and leave
 * the process's current directory unchanged.
 */
#include "window/win32/file_dialogs.h"

#include <windows.h>
// The rest of the system's headers need windows.h before them.
#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "common/win32/wide.h"

namespace ov::win32 {

namespace {

// Long enough for any path the dialogs give (the long-path limit).
constexpr std::size_t kPathChars = 32768;

// The dialog writes a null-terminated path into the zero-filled buffer; an empty string means no
// path was written.
std::optional<std::string> PathOf(const std::vector<wchar_t>& buffer) {
    const std::wstring path(buffer.data());
    if (path.empty()) return std::nullopt;
    return Utf8(path);
}

}  // namespace

std::wstring DialogFilter(const std::string& storedFilter) {
    // For example, "A(*.a)|*.a||" becomes "A(*.a)\0*.a\0\0". Its trailing nulls are removed,
    // leaving "A(*.a)\0*.a", and then exactly two are added.
    std::wstring filter = Wide(storedFilter);
    for (wchar_t& c : filter)
        if (c == L'|') c = L'\0';
    // Two null characters end it, whatever the stored form ended with.
    while (!filter.empty() && filter.back() == L'\0') filter.pop_back();
    // The added nulls are part of the wstring itself, so c_str() exposes them along with the final
    // terminator.
    filter.append(2, L'\0');
    return filter;
}

std::optional<std::string> AskOpenPath(HWND owner, const std::string& storedFilter) {
    const std::wstring filter = DialogFilter(storedFilter);
    std::vector<wchar_t> path(kPathChars, L'\0');
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    // Filter index 1 selects the first name/pattern pair.
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    // OFN_NOCHANGEDIR keeps the process's current directory where it was before browsing.
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog)) return std::nullopt;
    return PathOf(path);
}

std::optional<std::string> AskSavePathIn(HWND owner, const std::string& defaultExtension,
                                         const std::string& fileName, const std::string& directory,
                                         const std::string& storedFilter) {
    const std::wstring filter = DialogFilter(storedFilter);
    std::wstring extension = Wide(defaultExtension);
    // lpstrDefExt takes the extension without its period, so ".sigx" is passed as "sigx".
    if (!extension.empty() && extension.front() == L'.') extension.erase(0, 1);
    const std::wstring folder = Wide(directory);
    std::vector<wchar_t> path(kPathChars, L'\0');
    const std::wstring name = Wide(fileName);
    // Leaves at least the last buffer character as the zero it was filled with, so a suggested
    // name that is too long is cut but still terminated.
    name.copy(path.data(), std::min(name.size(), path.size() - 1));
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    // An empty folder passes null, which lets the dialog pick its own starting folder.
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    dialog.Flags =
        OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&dialog)) return std::nullopt;
    return PathOf(path);
}

}  // namespace ov::win32
