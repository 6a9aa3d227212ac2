// ov58xx-bootsim: a simulated boot loader to try the loader, scripts and images without a chip.
#include <cstdio>
#include <stdexcept>

#include "bootsim/pty_server.h"
#include "bootsim/sim_options.h"
#include "bootsim/sim_status.h"
#include "common/process_start.h"

// Every failure below returns its own exit status, and a run returns what ServeOnPty returns.
int main(int argc, char** argv) {
    ov::OpenClosedStandardDescriptors();
    // Line buffering makes each line, with the terminal's path first, go out as soon as it ends,
    // even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ov::sim::ServerOptions options;
    try {
        // The words after the program name; a malformed option throws, and the message goes out
        // with the help text.
        options = ov::sim::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ov58xx-bootsim: %s\n%s", e.what(), ov::sim::kSimHelp);
        return ov::sim::ExitStatus(ov::sim::SimStatus::BadOptions);
    }
    if (options.help) {
        std::fputs(ov::sim::kSimHelp, stdout);
        return ov::sim::ExitStatus(ov::sim::SimStatus::Done);
    }
    return ov::sim::ServeOnPty(options, stdout);
}
