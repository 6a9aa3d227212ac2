#pragma once

#include <string>
#include <vector>

namespace ov {

// What every tool does first thing in main(), before it opens any file.
//
// A descriptor 0, 1 or 2 that the caller left closed (`>&-`, a daemon's start) is opened on
// /dev/null: otherwise the next file the tool opens takes its number, and what is printed to
// stdout or stderr lands in that file (a results file, a log, a signed image).
void OpenClosedStandardDescriptors();

// SIGPIPE ignored: a reader of stdout or stderr that goes away (`| head`) makes a write fail
// with EPIPE instead of killing the process mid-run; the output stops, the runs go on and
// every end is still recorded.
void IgnoreBrokenPipe();

// The program's arguments in UTF-8, its name first. Windows reads them from the UTF-16 command
// line, since argv holds them in the ANSI code page (a Chinese file name on another code page
// would be lost there).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The short name of a signal ("INT", "TERM"); on Windows, of what a console's Ctrl+C (INT),
// Ctrl+Break (BREAK) or close (TERM) stands for.
const char* SignalName(int signal);

}  // namespace ov
