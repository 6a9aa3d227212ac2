/*
 * The Win32 operator window: a modeless dialog that owns the controls adapter, LoaderCore,
 * BenchShift and SigningWorkflow, and acts as their run observer, save dialog, secret prompt and
 * shift view. Messages reach DialogProc, which finds the LoaderWindow through the pointer kept in
 * DWLP_USER and sends commands, timers, tooltips and close to its handlers. Run events update the
 * log view, the coloured progress bar and the status text, then go to the shift and to the
 * optional `alsoTell` observer. The secret prompt and the About box run as modal dialogs owned by
 * the main one.
 */
#include "window/win32/loader_window.h"

#include <windows.h>
// The rest of the system's headers need windows.h before them.
#include <commctrl.h>
#include <shellapi.h>
#include <uxtheme.h>

#include <algorithm>
#include <vector>

#include "common/loader_error.h"
#include "common/win32/wide.h"
#include "ui/bench_texts.h"
#include "ui/dialog_template.h"
#include "ui/file_filters.h"
#include "ui/log_view_text.h"
#include "ui/ui_texts.h"
#include "window/win32/file_dialogs.h"
#include "window/win32/log_edit.h"

namespace ov::win32 {

namespace {

// The bar's colours while running, after success and after failure (0x00BBGGRR).
COLORREF BarColour(BarState state) {
    return state == BarState::Success   ? RGB(0, 205, 0)
           : state == BarState::Failure ? RGB(255, 0, 0)
                                        : RGB(0, 120, 215);
}

// The executable's own module, where the templates, strings and icon are loaded from.
HINSTANCE Module() { return GetModuleHandleW(nullptr); }

// The About box: the icon, the program's line and OK, in Chinese in both languages.
INT_PTR CALLBACK AboutProc(HWND box, UINT message, WPARAM wParam, LPARAM) {
    // Returning TRUE lets the system give the default control the focus.
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(box, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

// The question for a PIN or a pass phrase, and the answer typed, wiped once read.
struct SecretAsk {
    std::wstring title;
    std::wstring question;
    std::wstring ok;
    std::wstring cancel;
    // Filled only when OK is pressed; Cancel leaves it empty.
    std::string answer;
};

INT_PTR CALLBACK SecretProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // The SecretAsk comes in as the init parameter and is stored so later messages can find
        // it.
        SetWindowLongPtrW(box, DWLP_USER, lParam);
        const auto* ask = reinterpret_cast<const SecretAsk*>(lParam);
        SetWindowTextW(box, ask->title.c_str());
        SetDlgItemTextW(box, kSecretQuestion, ask->question.c_str());
        SetDlgItemTextW(box, IDOK, ask->ok.c_str());
        SetDlgItemTextW(box, IDCANCEL, ask->cancel.c_str());
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    auto* ask = reinterpret_cast<SecretAsk*>(GetWindowLongPtrW(box, DWLP_USER));
    if (LOWORD(wParam) == IDOK) {
        HWND edit = GetDlgItem(box, kSecretEdit);
        // The length plus one for the null; the string is then cut to the count actually read.
        std::wstring typed(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
        typed.resize(static_cast<std::size_t>(
            GetWindowTextW(edit, typed.data(), static_cast<int>(typed.size()))));
        ask->answer = Utf8(typed);
        // The wide copy is wiped once it has been converted into `answer`.
        SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
        // The edit's own copy goes too.
        SetWindowTextW(edit, L"");
        EndDialog(box, IDOK);
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(box, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// The log view's own menu gives way to the dialog's (copy, copy all, save as).
LRESULT CALLBACK LogViewProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR) {
    // Sends the context menu to the parent with the edit as wParam, so OnContextMenu knows it came
    // from the log view; every other message gets the edit's usual handling.
    if (message == WM_CONTEXTMENU)
        return SendMessageW(GetParent(edit), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit),
                            lParam);
    return DefSubclassProc(edit, message, wParam, lParam);
}

}  // namespace

LoaderWindow::LoaderWindow(EventHost& host, PortLinkFactory& links, RunObserver* alsoTell,
                           PortBackend ports)
    : language_(SystemLanguage()), alsoTell_(alsoTell), logLines_(kLogViewLines) {
    // Loads the common control classes needed by the status bar, progress bar and tooltips created
    // in OnInitDialog.
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    const int templateId = language_ == Language::Chinese ? kChineseTemplate : kEnglishTemplate;
    // WM_INITDIALOG, and so OnInitDialog, runs inside this call, before controls_ and core_ exist;
    // that is why OnCommand ignores commands until core_ is set.
    dialog_ = CreateDialogParamW(Module(), MAKEINTRESOURCEW(templateId), nullptr, DialogProc,
                                 reinterpret_cast<LPARAM>(this));
    if (dialog_ == nullptr)
        throw LoaderError("the dialog template " + std::to_string(templateId) +
                          " could not be created: " + Win32ErrorText(GetLastError()));
    // Built in dependency order: core_ uses the controls, and the shift and signing both use
    // core_.
    controls_ = std::make_unique<DialogControls>(dialog_);
    core_ = std::make_unique<LoaderCore>(host, *controls_, *this, links, std::move(ports));
    core_->Open();
    shift_ = std::make_unique<BenchShift>(*core_, *controls_, host, *this, language_);
    signing_ = std::make_unique<SigningWorkflow>(*core_, *this, this);
    openFile = [this](const std::string& filter) { return AskOpenPath(dialog_, filter); };
    saveFile = [this](const std::string& defaultExtension, const std::string& fileName,
                      const std::string& directory, const std::string& filter) {
        return AskSavePathIn(dialog_, defaultExtension, fileName, directory, filter);
    };
    // Success beeps once. Failure beeps once now and leaves kFailureBeeps - 1 beeps for the timer,
    // one every kBeepGapMs. None makes no sound.
    playSignal = [this](EndSignal signal) {
        if (signal == EndSignal::None) return;
        MessageBeep(signal == EndSignal::Success ? MB_OK : MB_ICONHAND);
        beepsLeft_ = signal == EndSignal::Failure ? kFailureBeeps - 1 : 0;
        if (beepsLeft_ > 0) SetTimer(dialog_, kBeepTimer, kBeepGapMs, nullptr);
    };
}

LoaderWindow::~LoaderWindow() {
    // The workflows are released while the dialog and its controls still exist.
    signing_.reset();
    core_.reset();
    shift_.reset();
    if (dialog_ != nullptr) {
        KillTimer(dialog_, kBeepTimer);
        // Clearing the stored pointer makes DialogProc return FALSE for the messages sent while
        // the window is destroyed, instead of calling into a dying object.
        SetWindowLongPtrW(dialog_, DWLP_USER, 0);
        DestroyWindow(dialog_);
    }
    // The icons came from LoadImageW without sharing, so they are this window's to destroy.
    if (bigIcon_ != nullptr) DestroyIcon(bigIcon_);
    if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
}

void LoaderWindow::Show() {
    ShowWindow(dialog_, SW_SHOW);
    UpdateWindow(dialog_);
}

INT_PTR CALLBACK LoaderWindow::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // lParam is the `this` passed to CreateDialogParamW. Messages that arrive before this
        // point find a zero pointer and get FALSE.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        reinterpret_cast<LoaderWindow*>(lParam)->OnInitDialog(dialog);
        return TRUE;
    }
    auto* window = reinterpret_cast<LoaderWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return window == nullptr ? FALSE : window->OnMessage(message, wParam, lParam);
}

void LoaderWindow::OnInitDialog(HWND dialog) {
    // Set here as well, because CreateDialogParamW has not yet returned the handle that the
    // constructor stores.
    dialog_ = dialog;
    logView_ = GetDlgItem(dialog, ctl::kLogView);
    // The About entry in the window's menu.
    if (HMENU menu = GetSystemMenu(dialog, FALSE)) {
        wchar_t text[128] = {};
        // The About entry is added only when its string resource loads.
        if (LoadStringW(Module(), kAboutMenuString, text, 128) > 0) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, kAboutCommand, text);
        }
    }
    // The icon is loaded at both system sizes: the large one for task switching, the small one for
    // the caption.
    bigIcon_ =
        static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(kIconResource),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    CreateStatusBar();
    // The log view keeps every line it is given, up to its own bound.
    SendMessageW(logView_, EM_LIMITTEXT, 0, 0);
    // Subclass id 1, with no reference data, used only to redirect the context menu.
    SetWindowSubclass(logView_, LogViewProc, 1, 0);
    SetWindowTextW(dialog, Wide(kWindowTitle).c_str());
    AddToolTips();
    // A file dropped anywhere on the window comes to the dialog.
    DragAcceptFiles(dialog, TRUE);
}

void LoaderWindow::CreateStatusBar() {
    // A zero rectangle for both controls; LayOutStatusBar places them at the end.
    statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                 dialog_, reinterpret_cast<HMENU>(kStatusBarId), Module(), nullptr);
    // The progress bar is a child of the status bar, so it moves with it.
    bar_ =
        CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 0, 0, 0, 0,
                        statusBar_, reinterpret_cast<HMENU>(kProgressBarId), Module(), nullptr);
    // The bar's own colours: a themed bar would draw the theme's instead.
    SetWindowTheme(bar_, L"", L"");
    // Starts at 0–100; OnProgress replaces the range with each run's own.
    SendMessageW(bar_, PBM_SETRANGE32, 0, 100);
    SendMessageW(bar_, PBM_SETSTEP, 1, 0);
    SendMessageW(bar_, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(BarColour(BarState::Running)));
    LayOutStatusBar();
}

void LoaderWindow::AddToolTips() {
    // A path field shows its whole path when the mouse rests on it.
    toolTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog_,
                               nullptr, Module(), nullptr);
    // Long paths wrap inside a DPI-scaled 600-pixel tip.
    SendMessageW(toolTip_, TTM_SETMAXTIPWIDTH, 0, Scaled(600));
    for (const FileField& f : FileFields()) {
        TOOLINFOW tool = {};
        tool.cbSize = sizeof tool;
        // With TTF_IDISHWND, uId holds the field's window handle; TTF_SUBCLASS lets the tooltip
        // watch that field's mouse messages itself.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = dialog_;
        tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(dialog_, f.field));
        // Text by callback: the tip asks for it when shown (TTN_GETDISPINFOW), so it always shows
        // the field's current path.
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

INT_PTR LoaderWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_SYSCOMMAND:
            // The system keeps the low four bits of a system command for itself, so they are
            // masked off before comparing.
            if ((wParam & 0xFFF0) == kAboutCommand) {
                ShowAbout();
                return TRUE;
            }
            return FALSE;
        case WM_HELP:  // F1
            ShowAbout();
            return TRUE;
        case WM_CONTEXTMENU:
            OnContextMenu(reinterpret_cast<HWND>(wParam), lParam);
            return TRUE;
        case WM_DROPFILES:
            OnDropFiles(reinterpret_cast<HDROP>(wParam));
            return TRUE;
        case WM_TIMER:
            OnTimer(wParam);
            return TRUE;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header->hwndFrom == toolTip_ && header->code == TTN_GETDISPINFOW) {
                auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
                // Static so the text pointer handed to the tooltip stays valid after this handler
                // returns; the next tip overwrites it.
                static std::wstring tip;
                // idFrom is the field's handle, because the tools were added with TTF_IDISHWND.
                tip = Wide(WindowText(reinterpret_cast<HWND>(header->idFrom)));
                info->lpszText = tip.data();
                return TRUE;
            }
            return FALSE;
        }
        case WM_CLOSE:
            // Handled here, so closing goes through OnClose instead of the dialog's default
            // handling.
            OnClose();
            return TRUE;
        default:
            return FALSE;
    }
}

void LoaderWindow::OnCommand(int id, int code) {
    // The core answers the controls once it exists: what its start sets is no command.
    if (!core_ || closing_) return;
    // The port list is refreshed just before it drops down, then widened to fit the fresh names.
    if (id == ctl::kPortCombo && code == CBN_DROPDOWN) {
        core_->RefreshPortList();
        WidenPortList();
        return;
    }
    // Everything below responds only to clicks.
    if (code != BN_CLICKED) return;
    switch (id) {
        case ctl::kBrowseSignImage:
            Browse(ctl::kSignImageStatic, FileFilter(kSignImagePatterns));
            break;
        case ctl::kBrowsePublicKey:
            Browse(ctl::kPublicKeyStatic, FileFilter(kKeyFilePatterns));
            break;
        case ctl::kBrowsePrivateKey:
            Browse(ctl::kPrivateKeyStatic, FileFilter(kKeyFilePatterns));
            break;
        case ctl::kBrowseDownloadImage:
            // A production job opens where the firmware is chosen.
            Browse(
                ctl::kDownloadImageStatic,
                FileFilter(kDownloadImagePatterns, bench::kJobFileFilter.In(language_), "*.ovjob"));
            break;
        case ctl::kHexCheck:
            // The operator's click converts the field; a check set from the settings does not.
            core_->ToggleHexBox();
            break;
        case ctl::kClearLogButton:
            // The view is emptied directly, and the core is told so it can clear its own copy of
            // the log.
            SetWindowTextW(logView_, L"");
            core_->ClearLog();
            break;
        case ctl::kDownloadButton:
            core_->PressDownload();
            break;
        case ctl::kSignButton:
            signing_->SignCommand();
            break;
        case IDCANCEL:  // Esc closes as the close box does, settings saved
            OnClose();
            break;
        default:
            break;
    }
}

void LoaderWindow::Browse(int field, const std::string& filter) {
    const std::optional<std::string> path = openFile(filter);
    // A cancelled dialog leaves the field as it was.
    if (path) shift_->Choose(field, *path);
}

void LoaderWindow::WidenPortList() {
    // The list as wide as its longest port name, whatever the box's own width.
    HWND combo = GetDlgItem(dialog_, ctl::kPortCombo);
    int widest = 0;
    for (const std::string& item : controls_->Items(ctl::kPortCombo))
        widest = std::max(widest, TextWidth(item));
    RECT box = {};
    GetWindowRect(combo, &box);
    // For example, a widest name of 150 pixels, a 17-pixel scroll bar and 12 at 100% give 179. A
    // box 120 wide then drops a 179-pixel list, and a box 200 wide keeps 200.
    const int width = widest + GetSystemMetrics(SM_CXVSCROLL) + Scaled(12);
    SendMessageW(combo, CB_SETDROPPEDWIDTH,
                 static_cast<WPARAM>(std::max<int>(width, box.right - box.left)), 0);
}

void LoaderWindow::OnTimer(UINT_PTR id) {
    if (id == kBeepTimer) {
        // Each tick gives one beep; the timer stops once none are left.
        if (beepsLeft_ > 0) {
            MessageBeep(MB_ICONHAND);
            --beepsLeft_;
        }
        if (beepsLeft_ <= 0) KillTimer(dialog_, kBeepTimer);
        return;
    }
    if (id == kMessageTimer) {
        // A one-shot: the message is cleared once, on the first tick.
        KillTimer(dialog_, kMessageTimer);
        ClearMessage();
    }
}

void LoaderWindow::OnClose() {
    // Repeated closes, whether from the close box, Esc or WM_CLOSE, are ignored after the first.
    if (closing_) return;
    closing_ = true;
    // The window is only hidden here; the dialog is destroyed by the destructor.
    ShowWindow(dialog_, SW_HIDE);
    core_->Close();
}

void LoaderWindow::OnLogEntry(const std::string& entry) {
    // Uses the window's line bound and language for the dropped-lines note, then passes the raw
    // entry on to `alsoTell`.
    AppendBounded(logView_, entry, logLines_, language_);
    if (alsoTell_ != nullptr) alsoTell_->OnLogEntry(entry);
}

void LoaderWindow::OnProgress(const RunProgress& progress) {
    // The bar is redrawn when it moves by a thousandth, not for every frame of a large image.
    const int range = std::max(progress.range, 0);
    const int position = std::min(progress.position, range);
    if (range != barRange_ || position == range || position == 0 ||
        (position - barPosition_) * 1000LL >= range) {
        if (range != barRange_) SendMessageW(bar_, PBM_SETRANGE32, 0, range);
        SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
        barRange_ = range;
        barPosition_ = position;
    }
    // The colour is sent only when the state changes.
    if (progress.state != barState_)
        SendMessageW(bar_, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(BarColour(progress.state)));
    barState_ = progress.state;
    const std::string percent = std::to_string(progress.percent) + "%";
    // The status text is rewritten only when the percentage shown changes.
    if (percent != percent_) {
        percent_ = percent;
        SendMessageW(statusBar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(Wide(percent).c_str()));
    }
    if (shift_) shift_->Progress(progress);
    if (alsoTell_ != nullptr) alsoTell_->OnProgress(progress);
}

void LoaderWindow::OnPhase(RunPhase phase) {
    // Only the Starting phase concerns the shift; every phase is passed on.
    if (phase == RunPhase::Starting && shift_) shift_->RunStarts();
    if (alsoTell_ != nullptr) alsoTell_->OnPhase(phase);
}

void LoaderWindow::OnRunEnd(const RunResult& report) {
    if (shift_) shift_->RunEnds(report.outcome);
    if (alsoTell_ != nullptr) alsoTell_->OnRunEnd(report);
}

std::optional<std::string> LoaderWindow::AskSavePath(const std::string& defaultExtension,
                                                     const std::string& fileName,
                                                     const std::string& directory,
                                                     const std::string& filter) {
    // Goes through `saveFile`, so a replacement set by a test is also used for signing's save
    // questions.
    return saveFile(defaultExtension, fileName, directory, filter);
}

bool LoaderWindow::AskSecret(const SecretQuestion& question, Secret& answer) {
    SecretAsk ask{Wide(Texts().sign),
                  Wide(question.Asked(language_)),
                  language_ == Language::Chinese ? L"确定" : L"OK",
                  language_ == Language::Chinese ? L"取消" : L"Cancel",
                  {}};
    // Modal, owned by the main dialog; the answer is written into `ask` by SecretProc.
    const INT_PTR chosen = DialogBoxParamW(Module(), MAKEINTRESOURCEW(kSecretTemplate), dialog_,
                                           SecretProc, reinterpret_cast<LPARAM>(&ask));
    // The typed text is moved out of `ask` on every path; `answer` is changed only when OK was
    // chosen. A failed dialog returns -1 and so counts as a refusal.
    Secret typed(std::move(ask.answer));
    if (chosen != IDOK) return false;
    answer = std::move(typed);
    return true;
}

void LoaderWindow::ShowAbout() {
    // Modal over the main dialog; its result is not used.
    DialogBoxParamW(Module(), MAKEINTRESOURCEW(kAboutBoxTemplate), dialog_, AboutProc, 0);
}

}  // namespace ov::win32
