#pragma once

#include <windows.h>
// The rest of the system's headers need windows.h before them.
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/event_host.h"
#include "common/run_observer.h"
#include "control/loader_core.h"
#include "serial/port_discovery.h"
#include "serial/port_link.h"
#include "signing/signing_workflow.h"
#include "ui/language.h"
#include "window/bench_shift.h"
#include "window/win32/dialog_controls.h"

namespace ov::win32 {

// The numbers of the resources (loader.rc) and of the controls made at start.
inline constexpr int kAboutBoxTemplate = 100;
inline constexpr int kEnglishTemplate = 102;
inline constexpr int kAboutMenuString = 103;
inline constexpr int kChineseTemplate = 104;
inline constexpr int kSecretTemplate = 105;  // a token's PIN or a key's pass phrase
inline constexpr int kIconResource = 128;
inline constexpr int kSecretQuestion = 1101;
inline constexpr int kSecretEdit = 1102;
inline constexpr int kStatusBarId = 268;
inline constexpr int kProgressBarId = 523;
inline constexpr UINT kAboutCommand = 0x10;  // the About entry of the system menu
// The dialog's own timers (the event host's are its own).
inline constexpr UINT_PTR kBeepTimer = 0x4F01;     // the gaps between a failure's beeps
inline constexpr UINT_PTR kMessageTimer = 0x4F02;  // a status message's time

// The operator's dialog on Win32: a modeless dialog from the template of the language (104
// Chinese, 102 English) and nothing else of its own. The settings, the downloads, signing and
// the run end are the core's (LoaderCore); the bench operator's shift is BenchShift's. The
// window is their controls, the observer of their runs, the signing's save dialog and its
// question for a PIN or pass phrase, and what the shift shows.
class LoaderWindow : public RunObserver, public SaveDialog, public SecretPrompt, public ShiftFace {
  public:
    // `alsoTell` hears every run too (the terminal, when the command line shows the window).
    LoaderWindow(EventHost& host, PortLinkFactory& links, RunObserver* alsoTell = nullptr,
                 PortBackend ports = {});
    ~LoaderWindow() override;
    LoaderWindow(const LoaderWindow&) = delete;
    LoaderWindow& operator=(const LoaderWindow&) = delete;

    void Show();
    HWND Handle() const { return dialog_; }
    LoaderCore& Core() { return *core_; }
    BenchShift& Shift() { return *shift_; }
    Language WindowLanguage() const { return language_; }

    // The file dialogs, replaceable where no operator is at hand. Both take the filter in its
    // stored form and return nothing when cancelled.
    std::function<std::optional<std::string>(const std::string& filter)> openFile;
    std::function<std::optional<std::string>(
        const std::string& defaultExtension, const std::string& fileName,
        const std::string& directory, const std::string& filter)>
        saveFile;
    // How the end is made heard; tests replace it.
    std::function<void(EndSignal)> playSignal;
    // The log view's bound in lines (kLogViewLines unless a test sets a smaller one).
    void SetLogViewLines(int lines) { logLines_ = lines; }

    void ShowAbout();
    void SaveLogAs();

    void OnLogEntry(const std::string& entry) override;
    void OnProgress(const RunProgress& progress) override;
    void OnPhase(RunPhase phase) override;
    void OnRunEnd(const RunResult& report) override;

    std::optional<std::string> AskSavePath(const std::string& defaultExtension,
                                           const std::string& fileName,
                                           const std::string& directory,
                                           const std::string& filter) override;
    bool AskSecret(const SecretQuestion& question, Secret& answer) override;

    void ShowMessage(const std::string& text) override;
    void ClearMessage() override;
    void ShowJobName(const std::string& text) override;
    void AppendLine(const std::string& line) override;
    void ShowCounters(const std::string& text) override;
    void ShowPace(const std::string& text) override;
    void ShowTitle(const std::string& title) override;
    void PlaySignal(EndSignal signal) override;

  private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog(HWND dialog);
    void CreateStatusBar();
    void AddToolTips();
    void OnCommand(int id, int code);
    void OnTimer(UINT_PTR id);
    void OnClose();
    void Browse(int field, const std::string& filter);
    void WidenPortList();

    // The shift around the template (loader_window_shift.cpp).
    void OnContextMenu(HWND from, LPARAM at);
    void ShowMenu(HMENU menu, POINT at, int field);
    void OnDropFiles(HDROP drop);
    // The number of the control under a point of the dialog's client area, 0 when none.
    int ControlAt(POINT client) const;
    void LayOutStatusBar();
    int TextWidth(const std::string& text) const;
    int Scaled(int pixels) const;

    Language language_;
    RunObserver* alsoTell_;
    HWND dialog_ = nullptr;
    HWND logView_ = nullptr;
    HWND statusBar_ = nullptr;
    HWND bar_ = nullptr;
    HWND toolTip_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    std::unique_ptr<DialogControls> controls_;
    std::unique_ptr<LoaderCore> core_;
    std::unique_ptr<SigningWorkflow> signing_;
    std::unique_ptr<BenchShift> shift_;
    int logLines_;
    // What the status bar shows besides the bar: a message over the bar, the job, the pace of
    // the run, the counters.
    std::string percent_, message_, job_, pace_, counters_;
    int barRange_ = 0, barPosition_ = 0;
    BarState barState_ = BarState::Running;
    int beepsLeft_ = 0;
    bool closing_ = false;
};

}  // namespace ov::win32
