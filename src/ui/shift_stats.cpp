/*
 * Counts the shift's verified and failed chips, measures one run's transfer pace from byte
 * samples, and turns both into status texts. RunPace takes samples only between Start and End. Its
 * overall rate runs from the first sample that carried bytes, while a recent rate, from a point
 * one to two seconds back, decides whether a time left is given.
 */
#include "ui/shift_stats.h"

#include <cmath>
#include <cstdio>

#include "ui/bench_texts.h"

namespace ov {

// Every failure kind counts as failed, while None and Stopped change neither counter.
void ShiftCounters::Count(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Verified:
            ++verified;
            break;
        case RunOutcome::Failed:
        case RunOutcome::Timeout:
        case RunOutcome::PortError:
        case RunOutcome::Refused:
        case RunOutcome::Error:
        case RunOutcome::NotAccepted:
            ++failed;
            break;
        case RunOutcome::None:
        case RunOutcome::Stopped:
            break;
    }
}

void RunPace::Start(std::uint64_t nowMs) {
    *this = RunPace();
    // Assigning a fresh RunPace first clears every point and flag, so a new run never inherits the
    // last run's samples.
    started_ = true;
    startMs_ = nowMs;
}

void RunPace::Sample(std::uint64_t nowMs, std::uint64_t sent, std::uint64_t total) {
    if (!started_ || ended_) return;
    // The total is kept even before any bytes go, so MsLeft always uses the latest total.
    total_ = total;
    if (sent == 0) return;
    // A first point of all zeros means no sample with bytes has arrived yet.
    if (first_.bytes == 0 && first_.ms == 0) {
        // The first bytes out: the time before them is the handshake's, not the line's.
        first_ = last_ = older_ = recent_ = {nowMs, sent};
        return;
    }
    // A count that goes backwards is ignored, so the rates never go negative.
    if (sent < last_.bytes) return;
    last_ = {nowMs, sent};
    // The recent point moves at most once a second, and older_ lags it by one such move, so the
    // recent rate spans roughly one to two seconds.
    if (nowMs - recent_.ms >= 1000) {
        older_ = recent_;
        recent_ = last_;
    }
}

void RunPace::End(std::uint64_t nowMs) {
    if (!started_ || ended_) return;
    ended_ = true;
    endMs_ = nowMs;
}

double RunPace::BytesPerSecond() const {
    if (!Measured()) return 0;
    // Example: 40960 more bytes over 500 ms give 81920 bytes per second. Measured ensures the time
    // difference is not zero.
    return static_cast<double>(last_.bytes - first_.bytes) * 1000.0 /
           static_cast<double>(last_.ms - first_.ms);
}

bool RunPace::Steady() const {
    if (!Measured() || last_.ms - first_.ms < kSteadyAfterMs) return false;
    if (last_.ms <= older_.ms || last_.bytes <= older_.bytes) return false;
    const double recent = static_cast<double>(last_.bytes - older_.bytes) * 1000.0 /
                          static_cast<double>(last_.ms - older_.ms);
    const double whole = BytesPerSecond();
    // Example: with an overall rate of 80000 B/s, a recent rate of 90000 differs by 10000, within
    // the allowed 16000, so the pace is steady; 100000 would not be.
    return std::fabs(recent - whole) <= whole / 5;
}

std::optional<std::uint64_t> RunPace::MsLeft() const {
    // A total below the bytes already sent gives no estimate.
    if (!Steady() || total_ < last_.bytes) return std::nullopt;
    return static_cast<std::uint64_t>(
        std::llround(static_cast<double>(total_ - last_.bytes) * 1000.0 / BytesPerSecond()));
}

std::uint64_t RunPace::RunMs() const {
    if (!started_) return 0;
    const std::uint64_t end = ended_ ? endMs_ : last_.ms;
    // A clock reading before the start gives 0 rather than wrapping.
    return end > startMs_ ? end - startMs_ : 0;
}

std::string CountersText(const ShiftCounters& counters, Language language) {
    return std::string(bench::kVerified.In(language)) + ": " + std::to_string(counters.verified) +
           "  " + bench::kFailed.In(language) + ": " + std::to_string(counters.failed);
}

std::string RateText(double bytesPerSecond) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f KB/s", bytesPerSecond / 1024.0);
    return text;
}

std::string DurationText(std::uint64_t ms, Language language) {
    char text[48];
    if (ms < 60000) {
        std::snprintf(text, sizeof(text), "%.1f %s", static_cast<double>(ms) / 1000.0,
                      bench::kSeconds.In(language));
        return text;
    }
    // Rounds to whole seconds: 125400 ms becomes 125 s and shows "2:05", and 3725000 ms shows
    // "1:02:05".
    const std::uint64_t seconds = (ms + 500) / 1000;
    if (seconds < 3600)
        std::snprintf(text, sizeof(text), "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(text, sizeof(text), "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    return text;
}

std::string PaceText(const RunPace& pace, Language language) {
    if (!pace.Measured()) return {};
    std::string text = RateText(pace.BytesPerSecond());
    // Without a steady rate, the measuring text follows the rate instead of a time left.
    if (const auto left = pace.MsLeft())
        text += ", " + DurationText(*left, language) + " " + bench::kLeft.In(language);
    else
        text += ", " + std::string(bench::kMeasuring.In(language));
    return text;
}

std::string LastRunText(const RunPace& pace, Language language) {
    std::string text =
        std::string(bench::kLastRun.In(language)) + " " + DurationText(pace.RunMs(), language);
    // The rate is left out when no bytes were measured.
    if (pace.Measured()) text += ", " + RateText(pace.BytesPerSecond());
    return text;
}

}  // namespace ov
