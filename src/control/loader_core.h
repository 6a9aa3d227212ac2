#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/event_host.h"
#include "common/run_observer.h"
#include "control/download_controller.h"
#include "control/run_end.h"
#include "log/download_log.h"
#include "serial/port_link.h"
#include "session/download_request.h"
#include "session/download_session.h"
#include "settings/main_config.h"
#include "settings/settings.h"
#include "settings/settings_saver.h"
#include "ui/controls.h"
#include "ui/progress_view.h"

namespace ov {

// The loader without its widgets, the same headless and in the dialog: the settings, the log
// file, the run end and the download controller, over the controls and the event host. It is
// the observer of its runs: it keeps the controls in step with the run's phase and passes
// everything on to `observer` (the dialog's widgets, or the terminal when running headless).
class LoaderCore : public RunObserver {
  public:
    LoaderCore(EventHost& host, Controls& controls, RunObserver& observer, PortLinkFactory& links,
               PortBackend ports = {});
    ~LoaderCore() override;

    // The start-up, in the order the dialog's has always had: log, lists, settings. The log
    // file goes to `logDirectory`/log/download.log (the program directory when empty).
    void Open(const std::string& logDirectory = {});
    // One download from the arguments (args[0] is the program), every end final: the run's end
    // closes the core and its code is the exit status.
    void RunFromCommandLine(const std::vector<std::string>& args);
    // A run as a script's: every end final, no wait open-ended.
    void RunAsScript(DownloadRequest request);
    // The Download button: a run of the controls' request, or the stop of the one in progress.
    void PressDownload();
    bool Running() const { return controller_.Running(); }
    // The request of the run in progress or of the last one.
    const DownloadRequest& LastRequest() const { return controller_.Request(); }
    // The serial number of the last chip written, which the next in a batch may not repeat.
    const std::string& LastCsn() const { return controller_.lastCsn; }
    // The last run's exit code, the process status when every end is final.
    int ExitStatus() const { return runEnd_.exitCode; }
    // A run that ended outside the controller (the Sign command's fault, a key that does not
    // open): the run end reports it as it reports a download's.
    void Finish(const RunResult& result) { runEnd_.FinishRun(result); }
    // The close handler: timers stopped, the controls saved, the loop ended.
    void Close();
    // A signal asked the process to end: the run stops as Stop stops it, and the core closes.
    void Interrupt(int signal);

    // The settings as the dialog shows them now.
    const Settings& ReadSettings();
    // What the settings file holds and the dialog does not show (the data time-out, continuous
    // download), changed as an edit of the file would change it, for the next run.
    void AdjustSettings(const std::function<void(Settings&)>& change) { change(settings_); }
    // The settings as the dialog shows them, to the settings file, written by the saver's
    // thread; a failed write is recorded in the log file.
    void SaveSettings();
    // Returns once the settings saved so far are written.
    void FlushSettings() { saver_.Flush(); }
    // The settings as the dialog shows them, saved, and the request they make.
    DownloadRequest RequestFromControls();
    const std::string& SettingsPath() const { return config_.Path(); }
    // The extension the Sign command's save dialog offers first (DefExt), and the one chosen.
    std::string SignExtension() const { return config_.GetDefExt(); }
    void KeepSignExtension(const std::string& extension);

    // A line in the log file only.
    void Record(const std::string& line) { log_.Record(line); }
    // The log file and the log view, for the signing's own lines and progress.
    DownloadLog& LogFile() { return log_; }
    ProgressView& View() { return view_; }
    // The Sign button while a signing runs (`done` false) and after it, with the log view's line.
    void ShowSigning(bool done);

    // The window's commands, once a file dialog has given its path.
    void ChooseSignImage(const std::string& path);
    void ChoosePrivateKey(const std::string& path);
    // Shown only when it opens for reading; otherwise the run end reports it (300).
    void ChoosePublicKey(const std::string& path);
    // Choosing an image leaves an open job.
    void ChooseDownloadImage(const std::string& path);
    // A port picked in the list, or a device path typed into it.
    void ChoosePort(const std::string& port);
    // After the "HEX" box toggled: the serial-number field switches between text and hexadecimal.
    void ToggleHexBox();
    // With the log view emptied: the next chip may repeat the last serial number.
    void ClearLog();
    // When the port list drops down: the ports present now, the choice kept where it still exists.
    void RefreshPortList();

    // A production job opened in the window: the controls it sets (the download's firmware
    // field and the three options) show its values and are locked, and the Download button runs
    // its request with the window's port and batch box. The settings file keeps what the
    // operator had in those controls, and leaving the job shows it again.
    struct JobShown {
        std::string file;  // the .ovjob, shown in the firmware field
        DownloadOptions options;
        std::function<DownloadRequest()> request;
        // Whether a chip may take the job (its stages and variant); none: any chip.
        ChipGate admit;
    };
    void ShowJob(JobShown job);
    void LeaveJob();
    bool JobOpen() const { return job_.has_value(); }
    // Whether the open job sets this control.
    bool LockedByJob(int id) const;

    void OnLogEntry(const std::string& entry) override { observer_.OnLogEntry(entry); }
    void OnProgress(const RunProgress& progress) override { observer_.OnProgress(progress); }
    void OnPhase(RunPhase phase) override;
    void OnRunEnd(const RunResult& report) override { observer_.OnRunEnd(report); }

  private:
    EventHost& host_;
    Controls& controls_;
    RunObserver& observer_;
    PortBackend portBackend_;
    ProgressView view_;
    MainConfig config_;
    // What the dialog showed when it was last read (each save and each run reads it).
    Settings settings_;
    DownloadLog log_;
    RunEnd runEnd_;
    DownloadController controller_;
    bool closed_ = false;
    std::optional<JobShown> job_;
    Settings beforeJob_;  // what the locked controls showed before the job
    // Last, so that it is gone first: its last saves are written before the core goes.
    SettingsSaver saver_;
};

}  // namespace ov
