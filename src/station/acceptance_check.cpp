#include "station/acceptance_check.h"

#include <cerrno>
#include <cstring>

#include "log/text.h"

namespace ov::station {

namespace {

constexpr int kTimerOver = 1;
constexpr int kTimerRetryOpen = 2;
constexpr int kRetryOpenMs = 100;
// A banner is one line; an application that never ends one is not waited on for ever in memory.
constexpr std::size_t kLongestLine = 4096;

}  // namespace

AcceptanceCheck::AcceptanceCheck(EventHost& host, std::string port, const Acceptance& acceptance,
                                 Done done)
    : host_(host),
      port_(std::move(port)),
      acceptance_(acceptance),
      pattern_(acceptance.pattern, std::regex::ECMAScript),
      done_(std::move(done)) {
    events_ = host_.Connect(*this);
}

AcceptanceCheck::~AcceptanceCheck() {
    line_.Close();
    events_.reset();
}

void AcceptanceCheck::Start() {
    events_->StartTimer(kTimerOver, acceptance_.timeoutMs);
    TryOpen();
}

void AcceptanceCheck::TryOpen() {
    if (line_.Open(port_, events_.get(), 1, acceptance_.baud)) {
        events_->StopTimer(kTimerRetryOpen);
        return;
    }
    openError_ = std::strerror(errno);
    events_->StartTimer(kTimerRetryOpen, kRetryOpenMs);
}

void AcceptanceCheck::OnEvent(const Event& event) {
    if (ended_) return;
    if (event.id == kPortError) {
        // The application may reset the line as it starts: open it again while time is left.
        line_.Close();
        openError_ = "the line was lost";
        events_->StartTimer(kTimerRetryOpen, kRetryOpenMs);
        return;
    }
    if (event.id != kDataReceived || !event.bytes) return;
    for (const std::uint8_t byte : *event.bytes) {
        if (byte == '\n' || byte == '\r') {
            if (!partial_.empty()) OnLine(partial_);
            partial_.clear();
            if (ended_) return;
        } else if (partial_.size() < kLongestLine) {
            partial_.push_back(static_cast<char>(byte));
        }
    }
}

void AcceptanceCheck::OnLine(const std::string& line) {
    // The application's line is quoted in the end's message, which reaches terminals and logs.
    lastLine_ = Printable(line);
    if (std::regex_search(line, pattern_)) Finish(true, "the application started: " + lastLine_);
}

void AcceptanceCheck::OnTimer(int timerId) {
    if (ended_) return;
    if (timerId == kTimerRetryOpen) {
        TryOpen();
        return;
    }
    if (timerId != kTimerOver) return;
    // A line still being written when the time is up counts as it stands.
    if (!partial_.empty()) {
        OnLine(partial_);
        if (ended_) return;
    }
    const std::string within = " within " + std::to_string(acceptance_.timeoutMs) + " ms";
    if (!line_.IsOpen())
        Finish(false,
               "the line " + port_ + " could not be opened again" + within + ": " + openError_);
    else if (lastLine_.empty())
        Finish(false, "the application said nothing" + within);
    else
        Finish(false, "no line matched /" + acceptance_.pattern + "/" + within +
                          "; the last line was: " + lastLine_);
}

void AcceptanceCheck::Finish(bool accepted, const std::string& what) {
    ended_ = true;
    events_->StopTimer(kTimerOver);
    events_->StopTimer(kTimerRetryOpen);
    line_.Close();
    if (done_) done_(accepted, what);
}

}  // namespace ov::station
