#pragma once

namespace ov::job {

// How ov58xx-job ends. Each status is the number it ends with; scripts read only the number, which
// its manual and --help document.
enum class JobStatus {
    Done = 0,     // created, inspected, reported, help shown; verify: the job is whole and trusted
    Refused = 1,  // the job, one of its inputs or the ledger refused, with one line on stderr
    BadArguments = 2,  // no subcommand, an unknown one, or its arguments not accepted
};

constexpr int ExitStatus(JobStatus status) { return static_cast<int>(status); }

}  // namespace ov::job
