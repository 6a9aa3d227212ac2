#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/event_host.h"
#include "common/run_observer.h"
#include "control/download_controller.h"
#include "control/run_end.h"
#include "image/hex_convert.h"
#include "log/download_log.h"
#include "serial/port_link.h"
#include "session/download_request.h"
#include "station/gang_event.h"
#include "ui/progress_view.h"

namespace ov::station {

// The image every run downloads: converted (a HEX file) and measured once, read by all.
struct GangImage {
    std::string path;                           // what the runs read
    std::shared_ptr<const HexImage> converted;  // a HEX image's binary, which `path` names
    std::string source;                         // as given
    std::uint64_t size = 0;
    std::string sha256;  // of the file as given
    // The production job it comes from; empty without one.
    std::string jobName, jobVersion, jobSha256;
};

// What a production job asks of the chip once its image is verified: a line matching
// `pattern` from the application it starts, on the slot's line at `baud`, within `timeoutMs`.
struct Acceptance {
    int baud = 115200;
    std::string pattern;
    int timeoutMs = 5000;
};

// The answer about a chip: refused (and why), or admitted with what it is given of its own.
struct Admission {
    ChipVerdict refusal;
    // The chip's identity record, sent after every other additional file; none without one.
    std::shared_ptr<ExtraFileEntry> identityFile;
    std::map<std::string, std::string> values;  // by pool: the values the record holds
    bool held = false;  // the chip held them already: they stay its, however the attempt ends
};

// What a gang decides about each run beyond its request: which chips it may write, and whether
// the started application must show itself before the run ends ok.
struct RunPolicy {
    std::function<void(const ChipReport&, int run, std::function<void(Admission)> answer)> admit;
    std::optional<Acceptance> acceptance;
};

// The runs' events go here: the terminal, JSON Lines, the results ledger.
class GangReporter {
  public:
    virtual ~GangReporter() = default;
    virtual void Report(const GangEvent& event) = 0;
};

// One port of the gang: its own controller, link, log file (log/<port name>/download.log)
// and timers; a run that did not end ok starts again up to `retries` times.
class PortRun : public RunObserver, public EventHandler {
  public:
    PortRun(EventHost& host, PortLinkFactory& links, const GangImage& image, DownloadRequest base,
            std::string port, std::string slot, int run, int retries, const std::string& logRoot,
            GangReporter& reporter, std::function<void(PortRun&)> finished, RunPolicy policy = {});
    ~PortRun() override;

    // `lastCsn`: the chip this slot saw last; a chip repeating it is refused when the request
    // does not allow continuous downloads.
    void Start(const std::string& lastCsn = {});
    // Ends the run in progress at once (no retry); the log names the signal that asked for it.
    void Stop(int signal = 0);
    bool Finished() const { return finished_; }
    bool Ok() const {
        return last_.kind == GangEvent::End && last_.outcome == RunOutcome::Verified;
    }
    const GangEvent& LastEnd() const { return last_; }
    const std::string& Port() const { return port_; }
    int Percent() const { return percent_; }
    const std::string& Csn() const { return csn_; }
    const std::string& State() const { return state_; }
    const std::string& Slot() const { return slot_; }
    // Why the port's log file could not be opened, or empty.
    const std::string& LogError() const { return log_.OpenError(); }
    // The last chip this port recorded as finished.
    const std::string& LastCsn() const { return lastCsn_; }

    void OnLogEntry(const std::string&) override {}
    void OnProgress(const RunProgress& progress) override;
    void OnPhase(RunPhase phase) override;
    void OnChip(const ChipReport& chip) override;
    void OnRunEnd(const RunResult& report) override { end_ = report; }

    void OnEvent(const Event&) override {}
    void OnTimer(int timerId) override;

    // "/dev/ttyUSB0" -> "ttyUSB0", "/dev/pts/3" -> "pts-3": the port's log folder.
    static std::string LogName(const std::string& port);

  private:
    struct Attempt;
    GangEvent Base(GangEvent::Kind kind) const;
    void BeginAttempt();
    void AttemptClosed();
    void AcceptanceOver();
    void EndAccepting(bool accepted, const std::string& what);
    // The attempt's end event: reported, then a retry or the run's end.
    void EndAttempt(const GangEvent& end);
    // The chip gate's answer: its identity file added to the run in progress.
    void Admitted(const Admission& admission);

    EventHost& host_;
    PortLinkFactory& links_;
    const GangImage& image_;
    DownloadRequest request_;
    std::string port_, slot_;
    int run_;
    int retriesLeft_;
    GangReporter& reporter_;
    std::function<void(PortRun&)> onFinished_;
    DownloadLog log_;
    std::unique_ptr<EventChannel> events_;
    RunPolicy policy_;
    std::unique_ptr<Attempt> attempt_;
    std::unique_ptr<class AcceptanceCheck> acceptance_;
    GangEvent verified_;  // the end a verified download had, while its acceptance goes on
    bool accepted_ = false;
    std::string acceptanceWhat_;
    int attemptNumber_ = 0;
    int lastDecile_ = 0;
    int percent_ = 0;
    std::uint64_t bytes_ = 0;
    std::string csn_;
    std::map<std::string, std::string> values_;  // the attempt's chip's values, by pool
    // The chip may hold its values (step 6 began, or they were its already): they stay its.
    bool keepValues_ = false;
    std::string lastCsn_;  // a slot remembers its last chip across attempts
    std::string state_ = "waiting";
    RunResult end_;
    GangEvent last_;
    bool stopping_ = false;
    bool finished_ = false;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace ov::station
