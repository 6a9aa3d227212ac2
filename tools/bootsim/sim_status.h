#pragma once

namespace ov::sim {

// How ov58xx-bootsim ends. Scripts read only the number, which its manual documents.
enum class SimStatus {
    Done,         // the image was verified, or help shown
    NotVerified,  // the verdict FAILED or INCOMPLETE, no host opened the line, or no terminal
    BadOptions,   // the options were not accepted
};

constexpr int ExitStatus(SimStatus status) {
    switch (status) {
        case SimStatus::Done:
            return 0;
        case SimStatus::NotVerified:
            return 1;
        case SimStatus::BadOptions:
            return 2;
    }
    return 1;  // not reached: every status is named above
}

}  // namespace ov::sim
