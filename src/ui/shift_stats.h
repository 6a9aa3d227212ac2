#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/run_observer.h"
#include "ui/language.h"

namespace ov {

// The shift's counters: the chips verified and those that failed since the window opened.
// Clearing the log keeps them; only the operator's reset empties them.
struct ShiftCounters {
    int verified = 0;
    int failed = 0;
    // A stopped run and a refused command line are no chip's result and count as neither.
    void Count(RunOutcome outcome);
    void Reset() { verified = failed = 0; }
};

// One run's pace, on the window's millisecond clock: the image bytes sent over the time since
// the first of them left. The rate is steady once it has been measured for kSteadyAfterMs and
// the last two seconds agree with it within a fifth; only then is a time left given, since the
// handshake and the first frames' replies make the start's figures meaningless.
class RunPace {
  public:
    static constexpr std::uint64_t kSteadyAfterMs = 2000;

    void Start(std::uint64_t nowMs);
    void Sample(std::uint64_t nowMs, std::uint64_t sent, std::uint64_t total);
    void End(std::uint64_t nowMs);

    bool Measured() const { return last_.ms > first_.ms && last_.bytes > first_.bytes; }
    double BytesPerSecond() const;
    bool Steady() const;
    // Once steady: the time the remaining bytes take at the rate.
    std::optional<std::uint64_t> MsLeft() const;
    // From Start to End (or to the last sample while it runs).
    std::uint64_t RunMs() const;

  private:
    struct Point {
        std::uint64_t ms = 0, bytes = 0;
    };
    std::uint64_t startMs_ = 0, endMs_ = 0;
    bool started_ = false, ended_ = false;
    std::uint64_t total_ = 0;
    Point first_, last_;
    // A point about two seconds back, for the recent rate.
    Point older_, recent_;
};

// "Verified: 3  Failed: 1"
std::string CountersText(const ShiftCounters& counters, Language language);
// While running: "85.0 KB/s, 0:12 left", or "85.0 KB/s" before the rate is steady; empty
// before any byte has gone.
std::string PaceText(const RunPace& pace, Language language);
// After a run: "Last run 12.3 s, 85.0 KB/s" (the rate only when bytes went).
std::string LastRunText(const RunPace& pace, Language language);
// "85.0 KB/s" (1 KB = 1024 bytes).
std::string RateText(double bytesPerSecond);
// "12.3 s" below a minute, else "m:ss" or "h:mm:ss".
std::string DurationText(std::uint64_t ms, Language language);

}  // namespace ov
