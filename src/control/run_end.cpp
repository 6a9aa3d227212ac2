/*
 * Ends each run. A fault or missing port is written to the log file with its cause, and the view
 * reports the end. In final mode the result becomes the exit status and the owner is closed once;
 * otherwise any end but Done is shown in the log view.
 */
#include "control/run_end.h"

#include "common/loader_error.h"
#include "common/process_start.h"
#include "log/log_view.h"
#include "log/text.h"

namespace ov {

namespace {

// The log file keeps LF line ends.
std::string LogText(const std::string& message, const std::string& cause) {
    return LfLineEnds(WithCause(message, cause)) + "\n";
}

}  // namespace

std::string InterruptedBySignal(int signal) {
    return "the run was interrupted by signal " + std::to_string(signal) + " (" +
           SignalName(signal) + ")";
}

void RunEnd::FinishRun(const RunResult& result) {
    const std::string& message = result.message;
    const bool saysWhy = result.code == ExitCode::Fault || result.code == ExitCode::PortMissing;
    if (saysWhy) log_.Record(LogText(message, result.cause));
    view_.ReportEnd(result);
    if (endsAreFinal) {
        if (saysWhy) view_.AppendLogView(message, kLogPlain);
        exitCode = StatusOf(result.code);
        // closing_ keeps a second final end from calling the close callback again, though that
        // later run's status still replaces exitCode.
        if (!closing_) {
            closing_ = true;
            if (closeWindow_) closeWindow_();
        }
        return;
    }
    if (result.code != ExitCode::Done) view_.AppendLogView(message, kLogPlain);
}

}  // namespace ov
