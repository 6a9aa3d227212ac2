#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ov {

// The codes a run ends with; in command-line mode they become the exit status.
enum class ExitCode : int {
    HelpShown = 0,
    PortMissing = 100,
    BadArguments = 102,
    HandshakeTimeout = 108,
    Done = 200,
    Fault = 300,
};

constexpr int StatusOf(ExitCode code) { return static_cast<int>(code); }

// Why a run ended, for those who count outcomes (a production line's ledger).
enum class RunOutcome {
    None,       // a refused command line, or nothing known yet
    Verified,   // the chip verified the image (and its additional files)
    Failed,     // the boot loader reported a failure
    Timeout,    // no handshake or no reply in time
    PortError,  // the line could not be opened, or vanished
    Refused,    // the chip repeated the last serial number, or its gate refused it
    Error,      // the image, the settings or a file could not be used
    Stopped,    // the operator stopped it
    // The image was verified, but the application it started never showed the line a
    // production job waits for.
    NotAccepted,
};

// The outcome's name in the contract (JSON Lines, the results file, the ledger's rows): "ok",
// "failed", "timeout", "port-error", "refused", "error", "not-accepted". A run that ended
// without an outcome of its own, or was stopped, is an "error".
const char* OutcomeName(RunOutcome outcome);
// The outcome a contract name stands for; none for a name the contract does not have.
std::optional<RunOutcome> OutcomeNamed(std::string_view name);
// Every outcome the contract names, in the contract's order.
inline constexpr RunOutcome kNamedOutcomes[] = {
    RunOutcome::Verified, RunOutcome::Failed, RunOutcome::Timeout,    RunOutcome::PortError,
    RunOutcome::Refused,  RunOutcome::Error,  RunOutcome::NotAccepted};

// How a run (or a refused command) ended, decided once where its end is decided (the session;
// the controller for a port error, a stop or a start that failed) and passed unchanged to the
// run end, the observers, the JSON, the results file and the ledger.
struct RunResult {
    RunOutcome outcome = RunOutcome::None;
    ExitCode code = ExitCode::Done;
    std::string message;  // the run end's message ("下载完成", an error's text)
    std::string cause;    // the system's reason, for the log file
    std::string reason;   // in one line, for those who count outcomes ("step2:verify error ")
};

}  // namespace ov
