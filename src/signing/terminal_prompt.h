#pragma once

#include <optional>
#include <string>

#include "signing/secret_source.h"

namespace ov {

// Asks for a secret ("the PIN of token 'x'") on the operator's terminal: the controlling
// terminal on POSIX, the console on Windows, with echo off while it is typed (and put back even
// when a signal ends the process meanwhile). Nothing when there is no terminal to ask on;
// raises a LoaderError of kind Key when the read fails.
std::optional<Secret> AskOnTerminal(const std::string& what);

// One line from a descriptor, read a byte at a time so that nothing after the line is taken
// from a pipe that other readers share; "\r\n" ends it too. False on a read error (errno tells).
bool ReadSecretLine(int fd, std::string& line);

}  // namespace ov
