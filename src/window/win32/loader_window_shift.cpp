// The bench operator's shift in the Win32 dialog: what BenchShift shows, in the status bar, the
// log view and the title; drops, the context menus.
#include <windows.h>
// The rest of the system's headers need windows.h before them.
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "common/win32/wide.h"
#include "ui/bench_texts.h"
#include "ui/dialog_template.h"
#include "ui/log_view_text.h"
#include "window/win32/loader_window.h"
#include "window/win32/log_edit.h"

namespace ov::win32 {

namespace {

constexpr UINT kMessageMs = 15000;  // a status message stays this long, or until a run starts
constexpr int kPercentPixels = 50;  // the status bar's first part, at 96 dots an inch

// The commands of the context menus: a recent file is its place in the list from 1.
enum MenuCommand : UINT {
    kLeaveJobCommand = 100,
    kCopyCommand,
    kCopyAllCommand,
    kSaveAsCommand,
    kResetCountersCommand,
    kSoundCommand,
    kAboutMenuCommand,
};

void AddItem(HMENU menu, UINT command, const std::string& text, bool enabled = true,
             bool checked = false) {
    AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED) | (checked ? MF_CHECKED : 0),
                command, Wide(text).c_str());
}

}  // namespace

// Converts a length given at 96 dots an inch to the dialog's horizontal dots per inch, using 96
// (no scaling) when no device context is available. For example, 50 at 144 dpi gives MulDiv(50,
// 144, 96) = 75.
int LoaderWindow::Scaled(int pixels) const {
    HDC dc = GetDC(dialog_);
    const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc != nullptr) ReleaseDC(dialog_, dc);
    return MulDiv(pixels, dpi, 96);
}

// Measures the text in the dialog's own font, got through WM_GETFONT. Empty text, or no device
// context, gives 0. The old font is selected back before the context is released.
int LoaderWindow::TextWidth(const std::string& text) const {
    if (text.empty()) return 0;
    HDC dc = GetDC(dialog_);
    if (dc == nullptr) return 0;
    auto font = reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0));
    HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
    const std::wstring wide = Wide(text);
    SIZE size = {};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    if (old != nullptr) SelectObject(dc, old);
    ReleaseDC(dialog_, dc);
    return size.cx;
}

void LoaderWindow::LayOutStatusBar() {
    // The percentage, the bar (or a message in its place), the job, the pace, the counters:
    // each of the last three as wide as its text, the bar takes what is left.
    SendMessageW(statusBar_, WM_SIZE, 0, 0);
    RECT client = {};
    GetClientRect(statusBar_, &client);
    const int padding = Scaled(14);
    auto width = [&](const std::string& text) {
        return text.empty() ? 0 : TextWidth(text) + padding;
    };
    const int right = client.right;
    // SB_SETPARTS takes each part's right edge; -1 stretches the last part to the window's edge.
    int edges[5];
    edges[4] = -1;
    edges[3] = right - width(counters_);
    edges[2] = edges[3] - width(pace_);
    edges[1] = edges[2] - width(job_);
    // The percentage part is capped at the job's left edge so the parts never cross. Example:
    // right = 600, counters 120 wide, pace 80, job empty gives edges 480, 400, 400 and min(50,
    // 400) = 50 at 96 dpi, so the bar gets 50 to 400 and the job part has no width.
    edges[0] = std::min(Scaled(kPercentPixels), edges[1]);
    SendMessageW(statusBar_, SB_SETPARTS, 5, reinterpret_cast<LPARAM>(edges));
    // All five texts are set after every relayout; each temporary wide string lives until its
    // SendMessageW returns.
    const std::string texts[5] = {percent_, message_, job_, pace_, counters_};
    for (int part = 0; part < 5; ++part)
        SendMessageW(statusBar_, SB_SETTEXTW, static_cast<WPARAM>(part),
                     reinterpret_cast<LPARAM>(Wide(texts[part]).c_str()));
    // The progress bar is a window of its own, so it is moved onto part 1's rectangle each time
    // the parts change.
    RECT place = {};
    SendMessageW(statusBar_, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&place));
    MoveWindow(bar_, place.left, place.top, place.right - place.left, place.bottom - place.top,
               TRUE);
    // A message takes the bar's place while it shows.
    ShowWindow(bar_, message_.empty() ? SW_SHOW : SW_HIDE);
}

void LoaderWindow::ShowMessage(const std::string& text) {
    message_ = text;
    LayOutStatusBar();
    // Setting the timer again under the same id restarts the countdown, so a newer message gets
    // its full time.
    SetTimer(dialog_, kMessageTimer, kMessageMs, nullptr);
}

void LoaderWindow::ClearMessage() {
    // The timer is killed even when no message shows; the relayout is skipped then, since nothing
    // would change.
    KillTimer(dialog_, kMessageTimer);
    if (message_.empty()) return;
    message_.clear();
    LayOutStatusBar();
}

void LoaderWindow::ShowJobName(const std::string& text) {
    job_ = text;
    LayOutStatusBar();
}

void LoaderWindow::AppendLine(const std::string& line) {
    // The view is kept within logLines_ lines by AppendBounded.
    AppendBounded(logView_, line + "\r\n", logLines_, language_);
}

void LoaderWindow::ShowCounters(const std::string& text) {
    counters_ = text;
    LayOutStatusBar();
}

void LoaderWindow::ShowPace(const std::string& text) {
    // Same text: nothing to redraw.
    if (text == pace_) return;
    // A new width moves the job and bar edges and needs the full relayout; the same width only
    // rewrites part 3's text.
    const bool resize = TextWidth(text) != TextWidth(pace_);
    pace_ = text;
    if (resize)
        LayOutStatusBar();
    else
        SendMessageW(statusBar_, SB_SETTEXTW, 3, reinterpret_cast<LPARAM>(Wide(text).c_str()));
}

void LoaderWindow::ShowTitle(const std::string& title) {
    SetWindowTextW(dialog_, Wide(title).c_str());
}

void LoaderWindow::PlaySignal(EndSignal signal) {
    if (playSignal) playSignal(signal);
}

void LoaderWindow::SaveLogAs() {
    const std::optional<std::string> path =
        saveFile(".txt", "download-log.txt", {}, "Log Files(*.txt)|*.txt|All Files(*.*)|*.*||");
    // A cancelled dialog gives no path and nothing happens.
    if (!path) return;
    const std::string error = SaveViewText(WindowText(logView_), *path);
    // Success or failure shows as a status message; a failure also goes to the core's record.
    ShowMessage(error.empty() ? std::string(bench::kLogSaved.In(language_)) + " " + *path
                              : std::string(bench::kLogNotSaved.In(language_)) + " " + error);
    if (!error.empty()) core_->Record(error + "\n");
}

int LoaderWindow::ControlAt(POINT client) const {
    // The smallest numbered control under the point: a group box holds the controls inside it.
    for (const ControlTemplate& c : DialogTemplate(language_)) {
        // Controls with id 0 and group boxes are skipped, so a point inside a group box finds the
        // control within it, or 0 if there is none. The first match in template order wins.
        if (c.id == 0 || c.kind == ControlKind::GroupBox) continue;
        HWND item = GetDlgItem(dialog_, c.id);
        RECT place = {};
        if (item == nullptr || !GetWindowRect(item, &place)) continue;
        // Window rectangles are in screen coordinates; both corners are mapped to the dialog's
        // client area to compare with the point.
        MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&place), 2);
        if (PtInRect(&place, client)) return c.id;
    }
    return 0;
}

void LoaderWindow::OnDropFiles(HDROP drop) {
    std::vector<DroppedFile> files;
    // 0xFFFFFFFF asks for the number of dropped files.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // A call without a buffer gives the length without the terminator. The buffer gets one
        // more character for it, then is cut back.
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        // A path counts as a file only if its attributes can be read and it is not a folder;
        // folders and unreadable paths are still passed on, marked false.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        files.push_back({Utf8(path), attributes != INVALID_FILE_ATTRIBUTES &&
                                         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0});
    }
    POINT at = {};
    // The drop point must be read before DragFinish releases the handle.
    DragQueryPoint(drop, &at);
    DragFinish(drop);
    // Without a shift the drop is released and ignored.
    if (shift_) shift_->Drop(files, ControlAt(at));
}

void LoaderWindow::OnContextMenu(HWND from, LPARAM where) {
    if (!shift_) return;
    // The words are cast to short so positions left of or above the primary screen stay negative.
    POINT at = {static_cast<short>(LOWORD(where)), static_cast<short>(HIWORD(where))};
    // WM_CONTEXTMENU gives -1 as the position when the keyboard opened the menu.
    const bool byKeyboard = where == -1;
    HWND focus = GetFocus();
    if (byKeyboard) {
        // Shift+F10 or the menu key: the menu of the control with the focus, at its corner.
        from = focus != nullptr ? focus : dialog_;
        RECT place = {};
        GetWindowRect(from, &place);
        at = {place.left + 4, place.top + 4};
    }
    int id = 0;
    // A click on the dialog itself is resolved to the control under the point; a direct child
    // gives its own id.
    if (from == dialog_) {
        POINT client = at;
        ScreenToClient(dialog_, &client);
        id = ControlAt(client);
    } else if (GetParent(from) == dialog_) {
        id = GetDlgCtrlID(from);
    }
    HMENU menu = CreatePopupMenu();
    // Copy is enabled only while the log view has a non-empty selection.
    if (from == logView_) {
        DWORD start = 0, end = 0;
        SendMessageW(logView_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        AddItem(menu, kCopyCommand, bench::kCopy.In(language_), start != end);
        AddItem(menu, kCopyAllCommand, bench::kCopyAll.In(language_));
        AddItem(menu, kSaveAsCommand, bench::kSaveAs.In(language_));
    } else if (from == statusBar_ || GetParent(from) == statusBar_) {
        AddItem(menu, kResetCountersCommand, bench::kResetCounters.In(language_));
        AddItem(menu, kSoundCommand, bench::kSoundAtEnd.In(language_), true, shift_->Bench().sound);
        // Leave job appears only while there is a job, and is enabled only when the shift allows
        // leaving it.
        if (shift_->Job())
            AddItem(menu, kLeaveJobCommand, bench::kLeaveJob.In(language_), shift_->CanLeaveJob());
    } else if (const FileField* f = FileFieldOf(id)) {
        const std::vector<std::string>& recent = shift_->Bench().Recent(f->recent);
        const bool locked = shift_->Locked(f->field);
        // An empty list shows one grayed line with command 0, which can never come back as a
        // choice.
        if (recent.empty()) AddItem(menu, 0, bench::kNoRecentFiles.In(language_), false);
        for (std::size_t i = 0; i < recent.size(); ++i)
            AddItem(menu, static_cast<UINT>(i + 1), recent[i], !locked);
        if (f->field == ctl::kDownloadImageStatic && shift_->Job()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AddItem(menu, kLeaveJobCommand, bench::kLeaveJob.In(language_), !locked);
        }
        // id becomes the field, so ShowMenu reads the same recent list back.
        id = f->field;
    } else if (id == 0) {
        // An empty part of the window: the About entry a system menu holds.
        wchar_t text[128] = {};
        // The string resource is read into 128 characters at most.
        LoadStringW(GetModuleHandleW(nullptr), kAboutMenuString, text, 128);
        AppendMenuW(menu, MF_STRING, kAboutMenuCommand, text);
    } else {
        // Any other control gets no menu; the unused menu is destroyed.
        DestroyMenu(menu);
        return;
    }
    ShowMenu(menu, at, id);
}

void LoaderWindow::ShowMenu(HMENU menu, POINT at, int field) {
    // TPM_RETURNCMD returns the chosen command, or 0 when the menu is dismissed, instead of
    // posting WM_COMMAND. TPM_NONOTIFY keeps the menu's notifications from the dialog.
    const UINT command = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, dialog_, nullptr));
    DestroyMenu(menu);
    switch (command) {
        case 0:
            return;
        case kLeaveJobCommand:
            shift_->LeaveJob();
            return;
        case kCopyCommand:
            SendMessageW(logView_, WM_COPY, 0, 0);
            return;
        case kCopyAllCommand:
            CopyToClipboard(dialog_, WindowText(logView_));
            return;
        case kSaveAsCommand:
            SaveLogAs();
            return;
        case kResetCountersCommand:
            shift_->ResetCounters();
            return;
        case kSoundCommand:
            shift_->SetSound(!shift_->Bench().sound);
            return;
        case kAboutMenuCommand:
            ShowAbout();
            return;
        default:
            // Any other command is a place in a recent-file list.
            break;
    }
    const FileField* f = FileFieldOf(field);
    if (f == nullptr) return;
    // The list as the menu showed it: choosing reorders it.
    const std::vector<std::string> recent = shift_->Bench().Recent(f->recent);
    // Command n picks entry n - 1, and a number past the list's end is ignored. For example, the
    // second item returns 2, which picks recent[1].
    if (command >= 1 && command <= recent.size()) shift_->Choose(f->field, recent[command - 1]);
}

}  // namespace ov::win32
