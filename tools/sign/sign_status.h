#pragma once

namespace ov::sign {

// How ov58xx-sign ends. Scripts read only the number, which its manual and --help document.
enum class SignStatus {
    Done,               // signed, verified, inspected whole, the public key written, or help shown
    Failed,             // the signing failed or the key cannot be used (PIN, pass phrase, token)
    NotVerified,        // the file does not verify, or its records are not whole
    BadArguments,       // an argument missing, unknown or without its value
    Unreadable,         // the file to verify or inspect cannot be read
    OutputAmongInputs,  // the output would overwrite one of the files it is made from
};

constexpr int ExitStatus(SignStatus status) {
    switch (status) {
        case SignStatus::Done:
            return 0;
        case SignStatus::Failed:
        case SignStatus::NotVerified:
            return 1;
        case SignStatus::BadArguments:
        case SignStatus::Unreadable:
        case SignStatus::OutputAmongInputs:
            return 2;
    }
    return 1;  // not reached: every status is named above
}

}  // namespace ov::sign
