/*
 * Keeps the loader's settings, log file, run end and download controller together behind the
 * window's controls and the event host, with no widgets of its own. Open loads the settings file
 * and shows it on the controls. ReadSettings reads the controls back into settings_, and
 * SaveSettings and RequestFromControls pass them to the saver and to each new run. An open job
 * locks four controls and supplies its own request, while beforeJob_ holds the operator's values.
 * Command-line and script runs mark every run end final; Close stops the timers, saves and quits
 * the host loop once.
 */
#include "control/loader_core.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/ascii.h"
#include "common/file_util.h"
#include "common/loader_error.h"
#include "common/program_directory.h"
#include "control/command_line.h"
#include "log/log_view.h"
#include "settings/window_settings.h"
#include "ui/hex_box.h"
#include "ui/option_lists.h"
#include "ui/ui_texts.h"

namespace ov {

// Members are built in declaration order, so view_, log_ and runEnd_ exist before the controller
// takes references to them. The controller gets its own copy of portBackend_, made after the move.
// The saver's write failures go to the log file with a newline added.
LoaderCore::LoaderCore(EventHost& eventHost, Controls& windowControls, RunObserver& runObserver,
                       PortLinkFactory& links, PortBackend ports)
    : host_(eventHost),
      controls_(windowControls),
      observer_(runObserver),
      portBackend_(std::move(ports)),
      view_(this),
      runEnd_(view_, log_, [this] { Close(); }),
      controller_(ControllerContext{
          .host = host_,
          .view = view_,
          .runEnd = runEnd_,
          .log = log_,
          .links = links,
          .ports = portBackend_,
          .nextRequest = [this] { return RequestFromControls(); },
          .admitChip =
              [this](const ChipReport& chip, std::function<void(ChipVerdict)> answer) {
                  // Checked on each question, so showing or leaving a job changes the gate the
                  // next chip meets; without a job's admit function the answer is an empty
                  // verdict, given at once.
                  if (job_ && job_->admit)
                      job_->admit(chip, std::move(answer));
                  else
                      answer(std::nullopt);
              }}),
      saver_([this](const std::string& error) { log_.Record(error + "\n"); }) {}

LoaderCore::~LoaderCore() = default;

// An empty directory falls back to the program directory. The lists are filled before ShowSettings
// puts the loaded values onto them.
void LoaderCore::Open(const std::string& logDirectory) {
    log_.Open(logDirectory.empty() ? ProgramDirectory() : logDirectory);
    // A log that cannot be opened (a symbolic link planted in its place above all) leaves the
    // runs to go on without it; the log view says why.
    if (!log_.OpenError().empty()) view_.AppendLogView(log_.OpenError(), kLogPlain);
    FillBaudRateList(controls_);
    SetInitialEdits(controls_);
    FillOptionLists(controls_, Texts());
    config_.Load(ConfigFilePath());
    // A settings file that could not be read, or not be created, leaves the window on what it has.
    if (!config_.LoadWarning().empty()) log_.Record(config_.LoadWarning() + "\n");
    // A LoaderError from completing the file is only recorded, so start-up goes on with whatever
    // the file and its defaults gave.
    try {
        CompleteSettingsFile(config_);
    } catch (const LoaderError& e) {
        log_.Record(std::string(e.what()) + "\n");
    }
    settings_ = SettingsFrom(config_, portBackend_);
    ShowSettings(settings_, controls_, portBackend_);
}

// SettingsShown starts from the previous settings_, so fields the dialog does not show, such as
// those AdjustSettings changes, carry over from read to read.
const Settings& LoaderCore::ReadSettings() {
    settings_ = SettingsShown(controls_, settings_);
    if (job_) {
        // The locked controls_ show the job; the operator's own choices are what is kept.
        settings_.downloadImagePath = beforeJob_.downloadImagePath;
        settings_.fullErase = beforeJob_.fullErase;
        settings_.reserveIv = beforeJob_.reserveIv;
        settings_.unlockFlash = beforeJob_.unlockFlash;
    }
    return settings_;
}

void LoaderCore::SaveSettings() {
    // A settings file that cannot be written leaves the run to go on; the log says why.
    config_.Keep(SettingsEntries(ReadSettings()));
    saver_.Save(config_);
}

// Saving first also refreshes settings_, which both branches build from. With a job, the request
// is the job's, and only the port, batch box and USB vendor and product ids come from the window.
DownloadRequest LoaderCore::RequestFromControls() {
    SaveSettings();
    if (!job_) return RequestFor(settings_);
    DownloadRequest request = job_->request();
    request.port = settings_.port;
    request.batch = settings_.batch;
    request.usbVid = settings_.usbVid;
    request.usbPid = settings_.usbPid;
    return request;
}

namespace {

// The controls a job sets and locks; ShowJob, LeaveJob and LockedByJob all go by this list.
constexpr int kJobControls[] = {ctl::kDownloadImageStatic, ctl::kEraseCombo, ctl::kIvCombo,
                                ctl::kFlashCombo};

}  // namespace

// An open job is left first, so the controls show the operator's values again. beforeJob_ must be
// read before job_ is set, because with a job open ReadSettings would take the four fields from
// the earlier beforeJob_. A nonzero option selects entry 1 of its combo, zero selects entry 0.
void LoaderCore::ShowJob(JobShown job) {
    if (job_) LeaveJob();
    beforeJob_ = ReadSettings();
    controls_.SetText(ctl::kDownloadImageStatic, job.file);
    controls_.Select(ctl::kEraseCombo, job.options.fullErase != 0 ? 1 : 0);
    controls_.Select(ctl::kIvCombo, job.options.reserveIv != 0 ? 1 : 0);
    controls_.Select(ctl::kFlashCombo, job.options.unlockFlash != 0 ? 1 : 0);
    for (int id : kJobControls) controls_.SetEnabled(id, false);
    job_ = std::move(job);
}

// job_ is reset before the controls are written, so LockedByJob no longer reports them. The three
// combos are enabled at once, while the image field stays disabled during a run until OnPhase sees
// it end.
void LoaderCore::LeaveJob() {
    if (!job_) return;
    job_.reset();
    controls_.SetText(ctl::kDownloadImageStatic, beforeJob_.downloadImagePath);
    controls_.Select(ctl::kEraseCombo, beforeJob_.fullErase ? 1 : 0);
    controls_.Select(ctl::kIvCombo, beforeJob_.reserveIv ? 1 : 0);
    controls_.Select(ctl::kFlashCombo, beforeJob_.unlockFlash ? 1 : 0);
    const bool idle = !controller_.Running();
    for (int id : kJobControls) controls_.SetEnabled(id, idle || id != ctl::kDownloadImageStatic);
}

bool LoaderCore::LockedByJob(int id) const {
    if (!job_) return false;
    for (int locked : kJobControls)
        if (locked == id) return true;
    return false;
}

// Help and argument failures end through FinishRun with their own exit codes before any download
// starts. A port of "USB" in any letter case is passed on as "USB"; any other name must be found
// by FindPort, or the run ends with PortMissing.
void LoaderCore::RunFromCommandLine(const std::vector<std::string>& args) {
    runEnd_.endsAreFinal = true;
    const CommandLineOptions options = ParseCommandLine(args);
    if (options.helpRequested) {
        view_.AppendLogView(kHelpText, kLogPlain);
        log_.Line(std::string(kHelpText));
        runEnd_.FinishRun({.code = ExitCode::HelpShown});
        return;
    }
    if (!options.valid) {
        const std::string message =
            "参数解析失败:\r\n" + options.error + "\r\n\r\n" + "使用 -h 或 --help 查看帮助信息";
        view_.AppendLogView(message, kLogPlain);
        log_.Line(message);
        runEnd_.FinishRun({.code = ExitCode::BadArguments, .message = options.error});
        return;
    }
    const std::optional<std::string> port = EqualsNoCase(options.port, "USB")
                                                ? std::optional<std::string>("USB")
                                                : FindPort(options.port, portBackend_);
    if (!port) {
        runEnd_.FinishRun(
            {.code = ExitCode::PortMissing, .message = "指定的串口 [" + options.port + "] 不存在"});
        return;
    }
    // The dialog shows the run's port and image, and the settings file remembers them.
    ReadSettings();
    settings_.port = *port;
    settings_.downloadImagePath = options.filePath;
    ShowSettings(settings_, controls_, portBackend_);
    DownloadRequest request = RequestFromControls();
    // Set after RequestFromControls, so the time-out reaches this request but not the settings
    // file.
    request.handshakeTimeoutMs = options.timeoutMs;
    RunAsScript(std::move(request));
}

// endsAreFinal is set again for callers that come straight here. StartDownloadGuarded turns a
// start error into the run's end with 300, not an exception.
void LoaderCore::RunAsScript(DownloadRequest request) {
    runEnd_.endsAreFinal = true;
    request.boundedWaits = true;
    controller_.StartDownloadGuarded(request);
}

void LoaderCore::PressDownload() { controller_.OnDownloadButton(); }

// Only stored in config_; it reaches the file with the next SaveSettings.
void LoaderCore::KeepSignExtension(const std::string& extension) {
    config_.Keep({{MainConfig::kDefExt, extension}});
}

// The Sign button is disabled, with its busy text, while a signing runs, and is enabled again when
// it is done.
void LoaderCore::ShowSigning(bool done) {
    controls_.SetText(ctl::kSignButton, done ? Texts().sign : Texts().signing);
    controls_.SetEnabled(ctl::kSignButton, done);
    view_.AppendLogView(done ? Texts().signComplete : Texts().signStarted, kLogPlain);
}

// Only Ended counts as idle, so in every other phase these five controls are disabled; a control
// the job locks stays disabled even when idle. While a run is in progress the Download button
// carries the stop text.
void LoaderCore::OnPhase(RunPhase phase) {
    const bool idle = phase == RunPhase::Ended;
    for (int id : {ctl::kPortCombo, ctl::kBaudCombo, ctl::kBatchCheck, ctl::kDownloadImageStatic,
                   ctl::kBrowseDownloadImage})
        controls_.SetEnabled(id, idle && !LockedByJob(id));
    controls_.SetText(ctl::kDownloadButton, idle ? Texts().download : Texts().stopDownload);
    observer_.OnPhase(phase);
}

void LoaderCore::ChooseSignImage(const std::string& path) {
    controls_.SetText(ctl::kSignImageStatic, path);
}

void LoaderCore::ChoosePrivateKey(const std::string& path) {
    controls_.SetText(ctl::kPrivateKeyStatic, path);
}

// errno is read right after the failed open, so the cause tells why the file did not open.
void LoaderCore::ChoosePublicKey(const std::string& path) {
    const InputFile key(path);
    if (key.IsOpen())
        controls_.SetText(ctl::kPublicKeyStatic, path);
    else
        runEnd_.FinishRun({.code = ExitCode::Fault,
                           .message = "Failed to open the public key file !",
                           .cause = path + ": " + std::strerror(errno)});
}

void LoaderCore::ChooseDownloadImage(const std::string& path) {
    // Opening an image leaves the job.
    LeaveJob();
    controls_.SetText(ctl::kDownloadImageStatic, path);
}

// A name that matches no entry exactly is added as a device path, so a typed path can be selected.
void LoaderCore::ChoosePort(const std::string& port) {
    if (!controls_.SelectExact(ctl::kPortCombo, port)) AddDevicePathToPortList(controls_, port);
}

void LoaderCore::ToggleHexBox() {
    const std::string text = controls_.Text(ctl::kEsnEdit);
    controls_.SetText(ctl::kEsnEdit,
                      controls_.Checked(ctl::kHexCheck) ? TextToHex(text) : HexToText(text));
}

// With lastCsn empty, the next chip in a batch may carry the same serial number as the last.
void LoaderCore::ClearLog() { controller_.lastCsn.clear(); }

// An empty choice is not re-added. A chosen port missing after the refill is put back as a device
// path, so the choice is kept.
void LoaderCore::RefreshPortList() {
    const std::string chosen = controls_.SelectedText(ctl::kPortCombo);
    FillPortList(controls_, portBackend_);
    if (!chosen.empty() && !controls_.SelectExact(ctl::kPortCombo, chosen))
        AddDevicePathToPortList(controls_, chosen);
}

// The signal is recorded before Stop, so the log file says why the run ended.
void LoaderCore::Interrupt(int signal) {
    log_.Record(InterruptedBySignal(signal) + "\n");
    controller_.Stop();
    Close();
}

// closed_ lets the body run once, though Close is reached from the run end's callback, from
// Interrupt and from the window's close. The timers stop before the save and the quit.
void LoaderCore::Close() {
    if (closed_) return;
    closed_ = true;
    controller_.StopAllTimers();
    SaveSettings();
    host_.Quit();
}

}  // namespace ov
