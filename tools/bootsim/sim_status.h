#pragma once

namespace ov::sim {

// How ov58xx-bootsim ends. Each status is the number it ends with; scripts read only the number,
// which its manual documents.
enum class SimStatus {
    Done = 0,         // the image was verified, or help shown
    NotVerified = 1,  // the verdict FAILED or INCOMPLETE, no host opened the line, or no terminal
    BadOptions = 2,   // the options were not accepted
};

constexpr int ExitStatus(SimStatus status) { return static_cast<int>(status); }

}  // namespace ov::sim
