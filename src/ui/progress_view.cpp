/*
 * Each setter updates the kept RunProgress or phase and forwards the change to the observer when
 * one was given. With no observer, the state is still kept but nothing is reported.
 */
#include "ui/progress_view.h"

#include "log/log_view.h"

namespace ov {

void ProgressView::AppendLogView(const std::string& text, int kind) {
    if (observer_ != nullptr) observer_->OnLogEntry(BuildLogViewEntry(text, kind));
}

void ProgressView::ResetProgress(int total) {
    progress_.range = total;
    progress_.position = 0;
    progress_.state = BarState::Running;
    Publish();
}

// The percentage comes from stepsDone, not position, and ResetProgress does not clear it; for
// example, 3 steps of 12 give 25. The 64-bit product keeps 100 times a large count from
// overflowing.
void ProgressView::StepProgress(int total) {
    ++progress_.position;
    ++stepsDone;
    ShowPercent(total > 0 ? static_cast<int>(static_cast<std::int64_t>(stepsDone) * 100 / total)
                          : 100);
}

void ProgressView::ShowPercent(int percent) {
    progress_.percent = percent;
    Publish();
}

void ProgressView::SetBarState(BarState state) {
    progress_.state = state;
    Publish();
}

// Nothing is published here, so the byte counts go out with the next change that calls Publish.
void ProgressView::SetImageBytes(std::uint64_t sent, std::uint64_t total) {
    progress_.imageBytesSent = sent;
    progress_.imageBytes = total;
}

// A repeated phase is not reported, and because phase_ starts as Ended, the first other phase is
// always announced.
void ProgressView::SetPhase(RunPhase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    if (observer_ != nullptr) observer_->OnPhase(phase);
}

void ProgressView::ReportChip(const ChipReport& chip) {
    if (observer_ != nullptr) observer_->OnChip(chip);
}

void ProgressView::ReportEnd(const RunResult& result) {
    if (observer_ != nullptr) observer_->OnRunEnd(result);
}

void ProgressView::Publish() {
    if (observer_ != nullptr) observer_->OnProgress(progress_);
}

}  // namespace ov
