#pragma once

#include <functional>
#include <string>

#include "common/run_result.h"
#include "log/download_log.h"
#include "ui/progress_view.h"

namespace ov {

// The log file's line for a run a signal ended: "the run was interrupted by signal 15 (TERM)".
std::string InterruptedBySignal(int signal);

// Every run ends here. Where the window stays for the next run (the dialog) the message goes
// to the log view (unless the run simply ended, 200); where every end is final (the command
// line, a gang's port) the code is kept as the exit status and the owner is closed, which ends
// the process or the port's attempt. The controller ends each run here exactly once. A run ended by
// a fault (300) or a missing port (100) says why in both modes: in the log view and, with the
// system's reason, in the log file.
class RunEnd {
  public:
    RunEnd(ProgressView& view, DownloadLog& log, std::function<void()> closeWindow)
        : view_(view), log_(log), closeWindow_(std::move(closeWindow)) {}

    void FinishRun(const RunResult& result);
    bool Closing() const { return closing_; }

    // Every end is final: the command line, a gang's port.
    bool endsAreFinal = false;
    int exitCode = 0;  // the last run's, as the process status

  private:
    ProgressView& view_;
    DownloadLog& log_;
    std::function<void()> closeWindow_;
    bool closing_ = false;
};

}  // namespace ov
