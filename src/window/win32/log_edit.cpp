/*
 * Keeps the log view, a multi-line edit, within a line limit. AppendBounded appends at the end and
 * asks TrimLogView how many of the oldest lines to drop. The answer depends on the line count and
 * on whether the first line is already the dropped-lines note. It then removes those lines, puts
 * the note in front when told, and scrolls the caret to the end. Every edit goes through
 * ReplaceRange, which selects first and then replaces. CopyToClipboard hands a UTF-16 copy to the
 * clipboard.
 */
#include "window/win32/log_edit.h"

#include "common/win32/wide.h"
#include "ui/log_view_text.h"

namespace ov::win32 {

namespace {

void ReplaceRange(HWND edit, LRESULT from, LRESULT to, const std::wstring& text) {
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(from), static_cast<LPARAM>(to));
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

std::wstring FirstLine(HWND edit) {
    // With 0, EM_LINELENGTH gives the length of the line holding character 0, the first line.
    const LRESULT length = SendMessageW(edit, EM_LINELENGTH, 0, 0);
    // EM_GETLINE takes the buffer's size in its first character.
    std::wstring line(static_cast<std::size_t>(length) + 2, L'\0');
    line[0] = static_cast<wchar_t>(line.size());
    const LRESULT got = SendMessageW(edit, EM_GETLINE, 0, reinterpret_cast<LPARAM>(line.data()));
    // EM_GETLINE writes no terminator; the string is cut to the count it copied.
    line.resize(static_cast<std::size_t>(got));
    return line;
}

}  // namespace

void AppendBounded(HWND edit, const std::string& entry, int maxLines, Language language) {
    const LRESULT end = GetWindowTextLengthW(edit);
    ReplaceRange(edit, end, end, Wide(entry));
    const std::wstring note = Wide(DroppedLinesNote(maxLines, language));
    const int lines = static_cast<int>(SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
    // The note is recognized only when it matches the first line exactly and more lines follow.
    const LogTrim trim = TrimLogView(lines, lines > 1 && FirstLine(edit) == note, maxLines);
    if (trim.drop > 0) {
        // EM_LINEINDEX gives a line's first character, so the range from first to first + drop
        // covers whole lines with their line breaks.
        const LRESULT from = SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(trim.first), 0);
        const LRESULT to =
            SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(trim.first + trim.drop), 0);
        ReplaceRange(edit, from, to, L"");
        if (trim.addNote) ReplaceRange(edit, 0, 0, note + L"\r\n");
    }
    // The newest line stays in view.
    const LRESULT last = GetWindowTextLengthW(edit);
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(last), static_cast<LPARAM>(last));
    SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

bool CopyToClipboard(HWND owner, const std::string& text) {
    const std::wstring wide = Wide(text);
    // The +1 copies the terminating null that CF_UNICODETEXT needs.
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) return false;
    void* place = GlobalLock(memory);
    if (place == nullptr) {
        GlobalFree(memory);
        return false;
    }
    CopyMemory(place, wide.c_str(), bytes);
    GlobalUnlock(memory);
    if (!OpenClipboard(owner)) {
        GlobalFree(memory);
        return false;
    }
    // EmptyClipboard makes the window that opened the clipboard its owner before SetClipboardData.
    EmptyClipboard();
    const bool taken = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    // Once taken, the clipboard owns the memory.
    if (!taken) GlobalFree(memory);
    return taken;
}

}  // namespace ov::win32
