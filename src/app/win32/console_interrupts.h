#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "common/event_host.h"

namespace ov::win32 {

// Ctrl+C, Ctrl+Break and the console's close delivered to the event thread as calls, with the
// signal numbers a POSIX shell would know them by (SIGINT, SIGBREAK, SIGTERM), so a run ends
// the way Stop ends it: port closed, temporary files gone, settings saved. A second Ctrl+C
// ends the process at once.
class ConsoleInterrupts : private EventHandler {
  public:
    ConsoleInterrupts(EventHost& host, std::function<void(int signal)> onSignal);
    ~ConsoleInterrupts() override;
    // The first signal received, or 0.
    int Received() const { return received_; }

  private:
    void OnEvent(const Event& event) override;
    void OnTimer(int) override {}

    std::function<void(int)> onSignal_;
    std::unique_ptr<EventChannel> channel_;
    int received_ = 0;
};

// After an interrupt, once everything is closed and saved: the process ends as a console
// program ended by Ctrl+C does (STATUS_CONTROL_C_EXIT), so a calling script sees it. Nothing
// happens for 0.
void EndProcessByInterrupt(int signal);

}  // namespace ov::win32
