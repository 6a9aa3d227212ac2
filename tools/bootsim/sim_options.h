#pragma once

#include <string>
#include <vector>

#include "bootsim/boot_loader_sim.h"

namespace ov::sim {

struct ServerOptions {
    SimConfig config;
    long baud = 0;         // 0: no pacing
    int waitSeconds = 60;  // for a host to open the line
    bool stats = false;    // report the host's turnaround at the end
    // The line the application prints when it starts: once a verified download is over and the
    // host opens the line again, it is sent (with "\r\n") after bannerDelayMs. Empty: none.
    std::string banner;
    int bannerDelayMs = 100;
    // A folder to save the additional files the chip received into, one file each, named by the
    // chip's serial number, the entry's number and its address. Empty: none saved.
    std::string saveExtras;
    bool help = false;
};

// Parses the command line; raises std::invalid_argument with a message on a usage error.
ServerOptions ParseSimOptions(const std::vector<std::string>& args);

extern const char* const kSimHelp;

}  // namespace ov::sim
