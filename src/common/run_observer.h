#pragma once

#include <cstdint>
#include <string>

#include "common/run_result.h"

namespace ov {

// What the bar says about the run: the dialog paints it blue, green or red.
enum class BarState { Running, Success, Failure };

// Where a run stands.
enum class RunPhase {
    Starting,          // the image is prepared, the port opens after the start pause
    WaitingForDevice,  // the chip's USB serial device is searched for
    Handshake,         // the sync pattern goes out until the chip answers
    Exchange,          // frames and replies
    ExtraFiles,        // the additional files go out: the chip may hold them from here
    Ended,
};

struct RunProgress {
    int range = 0;  // steps of the current file
    int position = 0;
    int percent = 0;
    BarState state = BarState::Running;
    std::uint64_t imageBytesSent = 0;  // of the main image
    std::uint64_t imageBytes = 0;
};

// What the chip told of itself in its step-1 reply.
struct ChipReport {
    std::string csn;  // 12 lowercase hex digits
    std::string esn;  // 32 lowercase hex digits
    std::uint16_t stage = 0;
    std::int16_t variant = 0;
    std::int16_t equipmentInfo = 0;
    std::int16_t appVersion = 0;
};

// Receives what one run shows the operator: the dialog, the terminal, or a gang's port.
// Called on the event thread only.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    // An entry as the log view shows it, line ends "\r\n".
    virtual void OnLogEntry(const std::string& entry) = 0;
    virtual void OnProgress(const RunProgress&) {}
    virtual void OnPhase(RunPhase) {}
    virtual void OnChip(const ChipReport&) {}
    virtual void OnRunEnd(const RunResult&) {}
};

}  // namespace ov
