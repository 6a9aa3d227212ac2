/*
 * Implements the Controls interface over a Win32 dialog's child windows, found by control id
 * through GetDlgItem. Texts cross the boundary as UTF-8 and are converted to and from wide strings
 * here. Combo-box calls first check the window class, so on any other control they read as empty
 * or -1 and their setters do nothing.
 */
#include "window/win32/dialog_controls.h"

#include "common/win32/wide.h"

namespace ov::win32 {

// A missing window or an empty text both give an empty string.
std::string WindowText(HWND window) {
    if (window == nullptr) return {};
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    // One extra character leaves room for the terminating null that GetWindowTextW writes.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    // The copy is cut to the count actually copied; a negative result is treated as zero.
    text.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
    return Utf8(text);
}

bool DialogControls::IsComboBox(HWND item) const {
    // Sixteen characters hold "ComboBox" and its null; a longer class name is cut short and so
    // never matches.
    wchar_t name[16] = {};
    GetClassNameW(item, name, 16);
    return lstrcmpiW(name, L"ComboBox") == 0;
}

std::string DialogControls::Text(int id) const { return WindowText(Item(id)); }

void DialogControls::SetText(int id, const std::string& text) {
    HWND item = Item(id);
    if (item == nullptr) return;
    // A list-only combo box shows its selection: it has no text of its own to set.
    if (IsComboBox(item) && (GetWindowLongW(item, GWL_STYLE) & 0x3) == CBS_DROPDOWNLIST) return;
    SetWindowTextW(item, Wide(text).c_str());
}

bool DialogControls::Checked(int id) const {
    // Only BST_CHECKED counts: an indeterminate box reads as unchecked.
    return IsDlgButtonChecked(dialog_, id) == BST_CHECKED;
}

void DialogControls::SetChecked(int id, bool checked) {
    CheckDlgButton(dialog_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

// Each entry's length is read before its text, so the buffer always fits; a CB_ERR length ends the
// list early.
std::vector<std::string> DialogControls::Items(int id) const {
    std::vector<std::string> items;
    HWND item = Item(id);
    if (item == nullptr || !IsComboBox(item)) return items;
    const LRESULT count = SendMessageW(item, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(item, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length == CB_ERR) break;
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(item, CB_GETLBTEXT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(text.data()));
        // Drops the null that CB_GETLBTEXT wrote after the text.
        text.resize(static_cast<std::size_t>(length));
        items.push_back(Utf8(text));
    }
    return items;
}

void DialogControls::SetItems(int id, const std::vector<std::string>& items) {
    HWND item = Item(id);
    if (item == nullptr || !IsComboBox(item)) return;
    // The list is emptied first, so the result holds exactly `items`.
    SendMessageW(item, CB_RESETCONTENT, 0, 0);
    for (const std::string& text : items)
        SendMessageW(item, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
    // An index of -1 leaves no entry selected after the refill.
    SendMessageW(item, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

int DialogControls::Selection(int id) const {
    HWND item = Item(id);
    if (item == nullptr || !IsComboBox(item)) return -1;
    const LRESULT selected = SendMessageW(item, CB_GETCURSEL, 0, 0);
    // CB_ERR, meaning nothing is selected, and a missing or non-combo control all read as -1.
    return selected == CB_ERR ? -1 : static_cast<int>(selected);
}

void DialogControls::Select(int id, int index) {
    if (HWND item = Item(id); item != nullptr && IsComboBox(item))
        SendMessageW(item, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

bool DialogControls::Enabled(int id) const {
    HWND item = Item(id);
    // A control that does not exist reads as disabled.
    return item != nullptr && IsWindowEnabled(item);
}

void DialogControls::SetEnabled(int id, bool enabled) {
    if (HWND item = Item(id)) EnableWindow(item, enabled ? TRUE : FALSE);
}

}  // namespace ov::win32
