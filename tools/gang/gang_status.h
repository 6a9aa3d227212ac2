#pragma once

namespace ov::gang {

// How ov58xx-gang ends, unless a signal ends it. Each status is the number it ends with; scripts
// read only the number, which its manual documents.
enum class GangStatus {
    Done = 0,            // every run ended with the image verified, --check found the station
                         // ready, or help shown
    NotAllVerified = 1,  // a run ended without the image verified
    NotReady = 1,        // --check found the station not ready
    Refused = 2,   // the arguments, the image, the job, the ledger or the results file refused
                   // before any port opened
    EndsLost = 3,  // ends the ledger and its spool could not take: shown whole on stderr,
                   // nowhere else (whatever the runs' outcomes)
};

constexpr int ExitStatus(GangStatus status) { return static_cast<int>(status); }

}  // namespace ov::gang
