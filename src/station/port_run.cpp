/*
 * Drives one port's downloads. Each attempt is a fresh Attempt that holds a progress view, a run
 * end and a download controller. The controller's progress, phase and chip callbacks update this
 * run's state and send gang events to the reporter. When the run end arms a zero-delay timer,
 * AttemptClosed builds the end event and may start an acceptance check. EndAttempt then logs and
 * reports the end, and either begins a retry or calls the finished callback. Stop marks the run as
 * stopping, so that neither a retry nor an acceptance check starts after it.
 */
#include "station/port_run.h"

#include "job/acceptance_pattern.h"
#include "station/acceptance_check.h"

namespace ov::station {

namespace {

// The run's end is handled after the call that ended it has returned: the controller that
// reported it is then free to go. So is the end of an acceptance check.
constexpr int kTimerAttemptClosed = 1;
constexpr int kTimerAcceptanceOver = 2;

}  // namespace

struct PortRun::Attempt {
    // The gate's answers reach the attempt that asked, while it lasts.
    static ChipGate GateOf(PortRun& owner, std::weak_ptr<const int> alive) {
        // With no admit policy, the controller gets an empty gate.
        if (!owner.policy_.admit) return {};
        return [&owner, alive](const ChipReport& chip, std::function<void(ChipVerdict)> answer) {
            owner.policy_.admit(chip, owner.run_,
                                [&owner, alive, answer = std::move(answer)](Admission admission) {
                                    // alive expires when its Attempt is destroyed, so an admission
                                    // that arrives for an attempt already replaced or ended is
                                    // dropped.
                                    if (alive.expired()) return;
                                    owner.Admitted(admission);
                                    answer(std::move(admission.refusal));
                                });
        };
    }

    Attempt(PortRun& owner, EventHost& host, PortLinkFactory& links)
        : alive(std::make_shared<const int>(0)),
          view(&owner),
          runEnd(view, owner.log_, [&owner] { owner.events_->StartTimer(kTimerAttemptClosed, 0); }),
          controller(ControllerContext{.host = host,
                                       .view = view,
                                       .runEnd = runEnd,
                                       .log = owner.log_,
                                       .links = links,
                                       .admitChip = GateOf(owner, alive)}) {
        runEnd.endsAreFinal = true;  // no window to show it in
    }
    // The members are built in their declared order, each using the one before: alive before
    // GateOf reads it, and view and runEnd before the controller takes them.
    std::shared_ptr<const int> alive;
    ProgressView view;
    RunEnd runEnd;
    DownloadController controller;
};

PortRun::PortRun(EventHost& host, PortLinkFactory& links, const GangImage& image,
                 DownloadRequest base, std::string port, std::string slot, int run, int retries,
                 const std::string& logRoot, GangReporter& reporter,
                 std::function<void(PortRun&)> finished, RunPolicy policy)
    : host_(host),
      links_(links),
      image_(image),
      request_(std::move(base)),
      port_(std::move(port)),
      slot_(std::move(slot)),
      run_(run),
      retriesLeft_(retries),
      reporter_(reporter),
      onFinished_(std::move(finished)),
      policy_(std::move(policy)) {
    // The request is copied from the base and fitted to this port: its port and image path are
    // set, waits are bounded, and batch mode is off.
    request_.port = port_;
    request_.imagePath = image_.path;
    request_.boundedWaits = true;
    request_.batch = false;
    log_.OpenIn(logRoot + "/" + LogName(port_));
    events_ = host_.Connect(*this);
}

PortRun::~PortRun() {
    acceptance_.reset();
    attempt_.reset();
    events_.reset();
}

std::string PortRun::LogName(const std::string& port) {
    // "/dev/ttyUSB0" becomes "ttyUSB0", and "/dev/serial/by-path/x" becomes "serial-by-path-x". An
    // empty name, or one starting with a dot, gets a "port-" prefix, so ".x" becomes "port-.x".
    std::string name = port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
    for (char& c : name)
        if (c == '/') c = '-';
    return name.empty() || name[0] == '.' ? "port-" + name : name;
}

GangEvent PortRun::Base(GangEvent::Kind kind) const {
    GangEvent e;
    e.kind = kind;
    e.time = Rfc3339Now();
    e.run = run_;
    e.port = port_;
    e.slot = slot_;
    e.attempt = attemptNumber_;
    e.jobName = image_.jobName;
    e.jobVersion = image_.jobVersion;
    e.jobSha256 = image_.jobSha256;
    return e;
}

void PortRun::Start(const std::string& lastCsn) {
    lastCsn_ = lastCsn;
    BeginAttempt();
}

void PortRun::BeginAttempt() {
    // Every per-attempt value is reset, so a retry starts from zero and does not inherit the
    // failed attempt's csn or values.
    ++attemptNumber_;
    lastDecile_ = 0;
    percent_ = 0;
    bytes_ = 0;
    csn_.clear();
    values_.clear();
    keepValues_ = false;
    end_ = {};
    state_ = "starting";
    started_ = std::chrono::steady_clock::now();
    GangEvent start = Base(GangEvent::Start);
    start.image = image_.source;
    start.size = image_.size;
    start.sha256 = image_.sha256;
    start.version = OV_VERSION;
    // The start is reported before the Attempt exists, so it always comes before that attempt's
    // chip and progress events.
    reporter_.Report(start);
    attempt_ = std::make_unique<Attempt>(*this, host_, links_);
    // The slot's last chip is handed to the controller so that it can refuse that chip if it is
    // offered again.
    attempt_->controller.lastCsn = lastCsn_;
    attempt_->controller.StartDownloadGuarded(request_);
}

void PortRun::OnProgress(const RunProgress& progress) {
    // A zero-size image reports nothing, which also avoids dividing by zero.
    if (progress.imageBytes == 0) return;
    bytes_ = progress.imageBytesSent;
    percent_ = static_cast<int>(progress.imageBytesSent * 100 / progress.imageBytes);
    const int decile = static_cast<int>(progress.imageBytesSent * 10 / progress.imageBytes);
    // Reports only on crossing into a new tenth: 25 of 100 bytes is decile 2, sent as 20%, and 26
    // to 29 bytes send nothing more. A jump from decile 1 to 5 sends only 50%.
    if (decile <= lastDecile_) return;
    lastDecile_ = decile;
    GangEvent e = Base(GangEvent::Progress);
    e.bytes = bytes_;
    e.percent = decile * 10;
    reporter_.Report(e);
}

void PortRun::OnPhase(RunPhase phase) {
    switch (phase) {
        case RunPhase::Starting:
            state_ = "starting";
            break;
        case RunPhase::WaitingForDevice:
            state_ = "waiting for the device";
            break;
        case RunPhase::Handshake:
            state_ = "handshake";
            break;
        case RunPhase::Exchange:
            state_ = "downloading";
            break;
        case RunPhase::ExtraFiles:
            // From here the chip may hold its identity record: its values stay with it.
            keepValues_ = true;
            break;
        case RunPhase::Ended:
            break;
    }
}

void PortRun::Admitted(const Admission& admission) {
    // A refused chip leaves the values empty; held decides whether they stay with the chip.
    if (admission.refusal) return;
    values_ = admission.values;
    keepValues_ = admission.held;
    // The identity file is appended only while an attempt exists to take it.
    if (admission.identityFile && attempt_)
        attempt_->controller.AppendExtra(admission.identityFile);
}

void PortRun::OnChip(const ChipReport& chip) {
    csn_ = chip.csn;
    GangEvent e = Base(GangEvent::Chip);
    e.chip = chip;
    reporter_.Report(e);
}

void PortRun::OnTimer(int timerId) {
    // Each timer is stopped as it fires, so its handler runs once.
    if (timerId == kTimerAcceptanceOver) {
        events_->StopTimer(kTimerAcceptanceOver);
        AcceptanceOver();
        return;
    }
    if (timerId != kTimerAttemptClosed) return;
    events_->StopTimer(kTimerAttemptClosed);
    AttemptClosed();
}

void PortRun::AttemptClosed() {
    // Guards against a second firing once the attempt is already gone.
    if (!attempt_) return;
    // A station knows each slot's last chip by any verified download, not only by one with
    // additional files as the loader does: a chip that re-enumerates after its download is
    // then refused instead of being written again.
    lastCsn_ =
        end_.outcome == RunOutcome::Verified && !csn_.empty() ? csn_ : attempt_->controller.lastCsn;
    // Resetting the attempt also expires alive, so late admissions are dropped from here on.
    attempt_.reset();
    GangEvent e = Base(GangEvent::End);
    e.outcome = end_.outcome;
    e.code = StatusOf(end_.code);
    // The end's reason, when set, is preferred over its message.
    e.message = end_.reason.empty() ? end_.message : end_.reason;
    e.csn = csn_;
    e.bytes = bytes_;
    // Seconds are counted from this attempt's start only, not from the run's first attempt.
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // The values stay with a chip that may hold them: given back only when step 6 never began.
    e.identity = values_;
    if (!values_.empty())
        e.identityState = e.outcome == RunOutcome::Verified ? "written"
                          : keepValues_                     ? "reserved"
                                                            : "given back";
    // Acceptance runs only for a verified image, only when a policy asks for it, and never while
    // the run is stopping.
    if (e.outcome == RunOutcome::Verified && policy_.acceptance && !stopping_) {
        // The image is in; the run ends ok only when the application it starts shows itself.
        verified_ = e;
        state_ = "accepting";
        Acceptance acceptance = *policy_.acceptance;
        // The acceptance pattern is filled with the values this chip was given.
        acceptance.pattern = job::PatternWithValues(acceptance.pattern, values_);
        acceptance_ = std::make_unique<AcceptanceCheck>(
            host_, port_, acceptance, [this](bool accepted, const std::string& what) {
                accepted_ = accepted;
                acceptanceWhat_ = what;
                events_->StartTimer(kTimerAcceptanceOver, 0);
            });
        acceptance_->Start();
        return;
    }
    EndAttempt(e);
}

void PortRun::AcceptanceOver() {
    // Stop may already have freed the check and ended the attempt.
    if (!acceptance_) return;
    acceptance_.reset();
    EndAccepting(accepted_, acceptanceWhat_);
}

void PortRun::EndAccepting(bool accepted, const std::string& what) {
    // Builds on the saved verified event, with a new time and seconds that include the acceptance
    // wait.
    GangEvent e = verified_;
    e.time = Rfc3339Now();
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    log_.Record(what + "\n");
    if (!accepted) {
        e.outcome = RunOutcome::NotAccepted;
        e.message = what;
    } else if (!e.identity.empty()) {
        // An accepted chip's identity moves from "written" to "accepted".
        e.identityState = "accepted";
    }
    EndAttempt(e);
}

void PortRun::EndAttempt(const GangEvent& e) {
    last_ = e;
    state_ = OutcomeName(e.outcome);
    log_.Record(ToPlainLine(e) + "\n");  // the port's own log says how each attempt ended
    reporter_.Report(e);
    // A chip that took its image but whose application did not start is not written again.
    if (e.outcome != RunOutcome::Verified && e.outcome != RunOutcome::Refused &&
        e.outcome != RunOutcome::NotAccepted && retriesLeft_ > 0 && !stopping_) {
        --retriesLeft_;
        BeginAttempt();
        return;
    }
    // finished_ is set before the callback, so the gang already sees this run as finished when it
    // is told.
    finished_ = true;
    if (onFinished_) onFinished_(*this);
}

void PortRun::Stop(int signal) {
    stopping_ = true;
    if (signal != 0) log_.Record(InterruptedBySignal(signal) + "\n");
    // During acceptance, the attempt ends at once as not accepted, and its timer is stopped so
    // that a pending result cannot end it a second time.
    if (acceptance_) {
        acceptance_.reset();
        events_->StopTimer(kTimerAcceptanceOver);
        EndAccepting(false, "stopped while the application's line was awaited");
        return;
    }
    // Otherwise the controller is stopped; its end still passes through AttemptClosed, where
    // stopping_ blocks both acceptance and retry.
    if (attempt_) attempt_->controller.Stop();
}

}  // namespace ov::station
