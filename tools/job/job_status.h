#pragma once

namespace ov::job {

// How ov58xx-job ends. Scripts read only the number, which its manual and --help document.
enum class JobStatus {
    Done,          // created, inspected, reported, help shown; verify: the job is whole and trusted
    Refused,       // the job, one of its inputs or the ledger refused, with one line on stderr
    BadArguments,  // no subcommand, an unknown one, or its arguments not accepted
};

constexpr int ExitStatus(JobStatus status) {
    switch (status) {
        case JobStatus::Done:
            return 0;
        case JobStatus::Refused:
            return 1;
        case JobStatus::BadArguments:
            return 2;
    }
    return 1;  // not reached: every status is named above
}

}  // namespace ov::job
