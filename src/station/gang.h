#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/event_host.h"
#include "serial/port_discovery.h"
#include "session/download_request.h"
#include "station/port_run.h"

namespace ov::station {

// What the station's loop is asked to do: a run on each named port, or, as a USB station, a run
// on each chip as it arrives (up to `count` runs, 0: until stopped).
struct StationPlan {
    std::vector<std::string> ports;
    bool usb = false;
    int count = 0;
    int handshakeTimeoutMs = 5000;
    int retries = 0;  // a run that did not end ok starts again up to this often
};

// The runs of one gang on one event loop: one per named port, or, as a station, one per chip
// as its USB serial device arrives.
class Gang : public EventHandler {
  public:
    Gang(EventHost& host, PortLinkFactory& links, const StationPlan& plan, DownloadRequest base,
         GangImage image, GangReporter& reports, PortBackend ports, std::string logRoot,
         std::function<void()> done, class Production* production = nullptr);
    ~Gang() override;

    void Start();
    // The first interruption lets the running downloads finish and starts no more; the second
    // stops them at once, each port's log saying which signal did it (0: none).
    void Interrupt(int signal = 0);
    bool AllOk() const;
    std::vector<const PortRun*> Runs() const;

    void OnEvent(const Event&) override {}
    void OnTimer(int timerId) override;

  private:
    // Once a job's count is known: a run on each port, or the station's first look.
    void StartRuns();
    void StartRun(const std::string& port, const std::string& slot);
    void RunFinished(PortRun& run);
    void Poll();
    void FinishIfIdle();
    // No run starts once the job's quota is reached.
    bool Closed();

    EventHost& host_;
    PortLinkFactory& links_;
    StationPlan plan_;
    DownloadRequest base_;
    GangImage image_;
    GangReporter& reports_;
    PortBackend ports_;
    std::string logRoot_;
    std::function<void()> done_;
    class Production* production_;
    RunPolicy policy_;
    std::unique_ptr<EventChannel> events_;
    std::vector<std::unique_ptr<PortRun>> runs_;
    std::set<std::string> present_;               // the station's devices at the last look
    std::map<std::string, std::string> slotCsn_;  // the last chip finished in each slot
    std::set<std::string> logsNoted_;             // why a port's log could not be opened
    int counted_ = 0;
    int interrupts_ = 0;
    bool ended_ = false;
};

}  // namespace ov::station
