#pragma once

#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "common/event_host.h"
#include "serial/serial_port.h"
#include "station/port_run.h"

namespace ov::station {

// After a verified download: opens the slot's line again at the application's speed and waits
// for the line a production job names (the application's start banner). A chip that
// re-enumerates as it starts its application may not be there at once: the line is tried
// every 100 ms until the time is up. Ends once, through `done`, never blocking the event thread.
class AcceptanceCheck : public EventHandler {
  public:
    // accepted, and one line saying what came (or did not).
    using Done = std::function<void(bool accepted, const std::string& what)>;
    AcceptanceCheck(EventHost& host, std::string port, const Acceptance& acceptance, Done done);
    ~AcceptanceCheck() override;

    void Start();
    void OnEvent(const Event& event) override;
    void OnTimer(int timerId) override;

  private:
    void TryOpen();
    void OnLine(const std::string& line);
    void Finish(bool accepted, const std::string& what);

    EventHost& host_;
    std::string port_;
    Acceptance acceptance_;
    std::regex pattern_;
    Done done_;
    std::unique_ptr<EventChannel> events_;
    SerialPort line_;
    std::string partial_;    // what came after the last line end
    std::string lastLine_;   // the last whole line that came, for the message
    std::string openError_;  // why the line could not be opened, while it cannot
    bool ended_ = false;
};

}  // namespace ov::station
