#pragma once

namespace ov::gang {

// How ov58xx-gang ends, unless a signal ends it. Scripts read only the number, which its manual
// documents.
enum class GangStatus {
    Done,            // every run ended with the image verified, --check found the station
                     // ready, or help shown
    NotAllVerified,  // a run ended without the image verified
    NotReady,        // --check found the station not ready
    Refused,         // the arguments, the image, the job, the ledger or the results file refused
                     // before any port opened
    EndsLost,        // ends the ledger and its spool could not take: shown whole on stderr,
                     // nowhere else (whatever the runs' outcomes)
};

constexpr int ExitStatus(GangStatus status) {
    switch (status) {
        case GangStatus::Done:
            return 0;
        case GangStatus::NotAllVerified:
        case GangStatus::NotReady:
            return 1;
        case GangStatus::Refused:
            return 2;
        case GangStatus::EndsLost:
            return 3;
    }
    return 1;  // not reached: every status is named above
}

}  // namespace ov::gang
