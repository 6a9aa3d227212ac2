#pragma once

namespace ov::sign {

// How ov58xx-sign ends. Each status is the number it ends with; scripts read only the number, which
// its manual and --help document.
enum class SignStatus {
    Done = 0,          // signed, verified, inspected whole, the public key written, or help shown
    Failed = 1,        // the signing failed or the key cannot be used (PIN, pass phrase, token)
    NotVerified = 1,   // the file does not verify, or its records are not whole
    BadArguments = 2,  // an argument missing, unknown or without its value
    Unreadable = 2,    // the file to verify or inspect cannot be read
    OutputAmongInputs = 2,  // the output would overwrite one of the files it is made from
};

constexpr int ExitStatus(SignStatus status) { return static_cast<int>(status); }

}  // namespace ov::sign
