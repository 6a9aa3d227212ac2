// Drives the loader's Win32 dialog from outside, as an operator's clicks would: finds the
// window, presses a button (BM_CLICK) and reads the controls back (WM_GETTEXT, PBM_GETPOS) until
// a run has ended. Run on the dialog's desktop:
//
//     dialog_driver RESULT_FILE [click] [BOUND_SECONDS]
//
// writes to RESULT_FILE (UTF-8) one line "title=...", "bar=POS/MAX", "button=..." and then the
// log view's text, once the bar reached its end and the Download button reads "Download" or
// "下载" again, or the bound passed (exit status 1). Without "click" it only waits for the
// window and reads it (the idle dialog).
#include <windows.h>
// The rest of the system's headers need windows.h before them.
#include <commctrl.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kDownloadButton = 1009;
constexpr int kLogView = 1022;
constexpr int kStatusBar = 268;
constexpr int kProgressBar = 523;

std::wstring Text(HWND window) {
    wchar_t buffer[65536] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 65536, reinterpret_cast<LPARAM>(buffer),
                        SMTO_ABORTIFHUNG, 2000, nullptr);
    return buffer;
}

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(out.empty() ? 0 : out.size() - 1);
    return out;
}

BOOL CALLBACK FindLoader(HWND window, LPARAM found) {
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    if (std::wstring(name) == L"#32770" && GetDlgItem(window, kDownloadButton) != nullptr &&
        Text(window).rfind(L"OV58xx Loader", 0) == 0) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    bool click = false, close = false;
    for (int i = 2; i < argc; ++i) {
        click = click || std::wstring(argv[i]) == L"click";
        close = close || std::wstring(argv[i]) == L"close";
    }
    const ULONGLONG bound = 90000;
    const ULONGLONG start = GetTickCount64();
    HWND dialog = nullptr;
    while (dialog == nullptr && GetTickCount64() - start < bound) {
        EnumWindows(FindLoader, reinterpret_cast<LPARAM>(&dialog));
        if (dialog == nullptr) Sleep(100);
    }
    if (dialog == nullptr) return 1;
    HWND button = GetDlgItem(dialog, kDownloadButton);
    HWND bar = GetDlgItem(GetDlgItem(dialog, kStatusBar), kProgressBar);
    const std::wstring idle = Text(button);
    if (click) PostMessageW(button, BM_CLICK, 0, 0);
    bool ended = !click;
    // The run has started once the button reads otherwise; it has ended once it reads as
    // before with the bar at its end.
    bool started = false;
    while (!ended && GetTickCount64() - start < bound) {
        Sleep(100);
        if (Text(button) != idle) started = true;
        const LRESULT position = SendMessageW(bar, PBM_GETPOS, 0, 0);
        const LRESULT maximum = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
        ended = started && Text(button) == idle && maximum > 0 && position == maximum;
    }
    // The window's last changes are drawn before anyone looks.
    Sleep(500);
    FILE* out = _wfopen(argv[1], L"wb");
    if (out == nullptr) return 2;
    std::fprintf(out, "title=%s\nbar=%ld/%ld\nbutton=%s\n%s", Utf8(Text(dialog)).c_str(),
                 static_cast<long>(SendMessageW(bar, PBM_GETPOS, 0, 0)),
                 static_cast<long>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0)),
                 Utf8(Text(button)).c_str(), Utf8(Text(GetDlgItem(dialog, kLogView))).c_str());
    std::fclose(out);
    if (close) PostMessageW(dialog, WM_CLOSE, 0, 0);
    return ended ? 0 : 1;
}
