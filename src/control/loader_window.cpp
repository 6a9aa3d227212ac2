/*
 * Drives the loader from its dialog: it builds the download controller over the window's controls,
 * log file, run end and port backend, and keeps the settings file in step with the controls.
 * InitDialog loads the settings and shows them. ReadSettings, SaveSettings and RequestFromControls
 * read the controls back for the saver and for each run. A job locks four controls and supplies
 * its own request while beforeJob_ keeps the operator's values. OnPhase enables the run's controls
 * only once a run has ended, and Close stops the timers, saves and ends the host loop once.
 */
#include "control/loader_window.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "common/program_directory.h"
#include "control/command_line.h"
#include "log/log_view.h"
#include "ui/hex_box.h"
#include "ui/option_lists.h"
#include "ui/ui_texts.h"

namespace ov {

// Members are built in declaration order, so view, log and runEnd exist before the controller
// takes references to them; the controller gets its own copy of portBackend.
LoaderWindow::LoaderWindow(EventHost& eventHost, Controls& windowControls, RunObserver& runObserver,
                           PortLinkFactory& links, PortBackend ports)
    : host(eventHost),
      controls(windowControls),
      observer(runObserver),
      portBackend(std::move(ports)),
      view(this),
      runEnd(view, log, [this] { Close(); }),
      controller(ControllerContext{
          .host = host,
          .view = view,
          .runEnd = runEnd,
          .log = log,
          .links = links,
          .ports = portBackend,
          .nextRequest = [this] { return RequestFromControls(); },
          .admitChip =
              [this](const ChipReport& chip, std::function<void(ChipVerdict)> answer) {
                  // Checked on each question; without a job's admit function the answer is an
                  // empty verdict, given at once.
                  if (job_ && job_->admit)
                      job_->admit(chip, std::move(answer));
                  else
                      answer(std::nullopt);
              }}),
      saver([this](const std::string& error) { log.Record(error + "\n"); }) {}

LoaderWindow::~LoaderWindow() = default;

// Run ends are marked not final before anything else. An empty log directory falls back to the
// program directory.
void LoaderWindow::InitDialog(const std::string& logDirectory) {
    runEnd.endsAreFinal = false;
    log.Open(logDirectory.empty() ? ProgramDirectory() : logDirectory);
    FillBaudRateList(controls);
    SetInitialEdits(controls);
    FillOptionLists(controls, Texts());
    config.Load(ConfigFilePath());
    // A settings file that could not be read, or not be created, leaves the window on what it has.
    if (!config.LoadWarning().empty()) log.Record(config.LoadWarning() + "\n");
    // A LoaderError from completing the file is only recorded, so the dialog starts with what the
    // file and its defaults gave.
    try {
        CompleteSettingsFile(config);
    } catch (const LoaderError& e) {
        log.Record(std::string(e.what()) + "\n");
    }
    settings = SettingsFrom(config, portBackend);
    ShowSettings(settings, controls, portBackend);
}

// SettingsShown starts from the previous settings, so fields the dialog does not show carry over.
// With a job open, the four job fields come from beforeJob_, so the operator's choices are what is
// saved.
const Settings& LoaderWindow::ReadSettings() {
    settings = SettingsShown(controls, settings);
    if (job_) {
        // The locked controls show the job; the operator's own choices are what is kept.
        settings.downloadImagePath = beforeJob_.downloadImagePath;
        settings.fullErase = beforeJob_.fullErase;
        settings.reserveIv = beforeJob_.reserveIv;
        settings.unlockFlash = beforeJob_.unlockFlash;
    }
    return settings;
}

void LoaderWindow::SaveSettings() {
    // A settings file that cannot be written leaves the run to go on; the log says why.
    config.Keep(SettingsEntries(ReadSettings()));
    saver.Save(config);
}

// Saving first refreshes settings. With a job, only the port, batch box and USB vendor and product
// ids come from the window.
DownloadRequest LoaderWindow::RequestFromControls() {
    SaveSettings();
    if (!job_) return RequestFor(settings);
    DownloadRequest request = job_->request();
    request.port = settings.port;
    request.batch = settings.batch;
    request.usbVid = settings.usbVid;
    request.usbPid = settings.usbPid;
    return request;
}

namespace {

// The controls a job sets and locks.
constexpr int kJobControls[] = {ctl::kDownloadImageStatic, ctl::kEraseCombo, ctl::kIvCombo,
                                ctl::kFlashCombo};

}  // namespace

// beforeJob_ is read before job_ is set; with a job open, ReadSettings would take the four fields
// from the earlier beforeJob_. A nonzero option selects entry 1, zero selects entry 0.
void LoaderWindow::ShowJob(JobShown job) {
    if (job_) LeaveJob();
    beforeJob_ = ReadSettings();
    controls.SetText(ctl::kDownloadImageStatic, job.file);
    controls.Select(ctl::kEraseCombo, job.options.fullErase != 0 ? 1 : 0);
    controls.Select(ctl::kIvCombo, job.options.reserveIv != 0 ? 1 : 0);
    controls.Select(ctl::kFlashCombo, job.options.unlockFlash != 0 ? 1 : 0);
    for (int id : kJobControls) controls.SetEnabled(id, false);
    job_ = std::move(job);
}

// The image field stays disabled while a run is in progress, as OnPhase left it; the three combos
// are enabled at once.
void LoaderWindow::LeaveJob() {
    if (!job_) return;
    job_.reset();
    controls.SetText(ctl::kDownloadImageStatic, beforeJob_.downloadImagePath);
    controls.Select(ctl::kEraseCombo, beforeJob_.fullErase ? 1 : 0);
    controls.Select(ctl::kIvCombo, beforeJob_.reserveIv ? 1 : 0);
    controls.Select(ctl::kFlashCombo, beforeJob_.unlockFlash ? 1 : 0);
    const bool idle = !controller.Running();
    for (int id : kJobControls) controls.SetEnabled(id, idle || id != ctl::kDownloadImageStatic);
}

bool LoaderWindow::LockedByJob(int id) const {
    if (!job_) return false;
    for (int locked : kJobControls)
        if (locked == id) return true;
    return false;
}

// Help and argument failures end through FinishRun with their own exit codes before any download
// starts.
void LoaderWindow::RunFromCommandLine(const std::vector<std::string>& args) {
    const CommandLineOptions options = ParseCommandLine(args);
    if (options.helpRequested) {
        view.AppendLogView(kHelpText, kLogPlain);
        log.Line(std::string(kHelpText));
        runEnd.FinishRun({.code = ExitCode::HelpShown});
        return;
    }
    if (!options.valid) {
        const std::string message =
            "参数解析失败:\r\n" + options.error + "\r\n\r\n" + "使用 -h 或 --help 查看帮助信息";
        view.AppendLogView(message, kLogPlain);
        log.Line(message);
        runEnd.FinishRun({.code = ExitCode::BadArguments, .message = options.error});
        return;
    }
    // "USB" is matched in any letter case and passed on as "USB"; any other name must be found by
    // FindPort, or the run ends with PortMissing.
    const std::optional<std::string> port = ::strcasecmp(options.port.c_str(), "USB") == 0
                                                ? std::optional<std::string>("USB")
                                                : FindPort(options.port, portBackend);
    if (!port) {
        runEnd.FinishRun(
            {.code = ExitCode::PortMissing, .message = "指定的串口 [" + options.port + "] 不存在"});
        return;
    }
    // The dialog shows the run's port and image, and the settings file remembers them.
    ReadSettings();
    settings.port = *port;
    settings.downloadImagePath = options.filePath;
    ShowSettings(settings, controls, portBackend);
    DownloadRequest request = RequestFromControls();
    // Set after RequestFromControls, so the time-out reaches this request but not the settings
    // file.
    request.handshakeTimeoutMs = options.timeoutMs;
    request.boundedWaits = true;
    controller.StartDownloadGuarded(request);
}

void LoaderWindow::OnPhase(RunPhase phase) {
    const bool idle = phase == RunPhase::Ended;
    for (int id : {ctl::kPortCombo, ctl::kBaudCombo, ctl::kBatchCheck, ctl::kDownloadImageStatic,
                   ctl::kBrowseDownloadImage})
        controls.SetEnabled(id, idle && !LockedByJob(id));
    controls.SetText(ctl::kDownloadButton, idle ? Texts().download : Texts().stopDownload);
    observer.OnPhase(phase);
}

void LoaderWindow::ChooseSignImage(const std::string& path) {
    controls.SetText(ctl::kSignImageStatic, path);
}

void LoaderWindow::ChoosePrivateKey(const std::string& path) {
    controls.SetText(ctl::kPrivateKeyStatic, path);
}

// errno is read right after the failed open, so the cause tells why the file did not open; the run
// end reports a Fault.
void LoaderWindow::ChoosePublicKey(const std::string& path) {
    const InputFile key(path);
    if (key.IsOpen())
        controls.SetText(ctl::kPublicKeyStatic, path);
    else
        runEnd.FinishRun({.code = ExitCode::Fault,
                          .message = "Failed to open the public key file !",
                          .cause = path + ": " + std::strerror(errno)});
}

void LoaderWindow::ChooseDownloadImage(const std::string& path) {
    // Opening an image leaves the job.
    LeaveJob();
    controls.SetText(ctl::kDownloadImageStatic, path);
}

// The checkbox's new state picks the direction: checked turns the text into hex, unchecked turns
// it back.
void LoaderWindow::ToggleHexBox() {
    const std::string text = controls.Text(ctl::kEsnEdit);
    controls.SetText(ctl::kEsnEdit,
                     controls.Checked(ctl::kHexCheck) ? TextToHex(text) : HexToText(text));
}

// With lastCsn empty, the next chip in a batch may repeat the last serial number.
void LoaderWindow::ClearLog() { controller.lastCsn.clear(); }

// A chosen port missing after the refill is put back as a device path; an empty choice is not.
void LoaderWindow::RefreshPortList() {
    const std::string chosen = controls.SelectedText(ctl::kPortCombo);
    FillPortList(controls, portBackend);
    if (!chosen.empty() && !controls.SelectExact(ctl::kPortCombo, chosen))
        AddDevicePathToPortList(controls, chosen);
}

void LoaderWindow::Interrupt(int signal) {
    log.Record(InterruptedBySignal(signal) + "\n");
    controller.Stop();
    Close();
}

// closed lets the body run once, whether Close is reached from the run end's callback, from
// Interrupt or from the window. The timers stop before the save and the quit.
void LoaderWindow::Close() {
    if (closed) return;
    closed = true;
    controller.StopAllTimers();
    SaveSettings();
    host.Quit();
}

}  // namespace ov
