#pragma once

#include <string>
#include <vector>

#include "station/gang.h"

namespace ov::gang {

struct GangOptions {
    std::string image;
    std::vector<std::string> ports;  // -p, as given
    bool usb = false;                // a station: runs on the chip's USB devices as they arrive
    int count = 0;                   // --count: stop after this many runs (0: keep waiting)
    int handshakeTimeoutMs = 5000;
    int retries = 0;
    bool json = false;
    std::string resultsPath;
    bool help = false;
    bool check = false;  // --check: is this station ready?
    // A production job: it sets the image and every download setting, signed by a trusted key.
    std::string job;
    std::vector<std::string> trust;  // --trust KEY.pem; none: the settings' trust folder
    bool timeoutGiven = false;       // -t was given
    // The traceability ledger: "sqlite:PATH" or a postgresql:// URL; empty with a job: a
    // SQLite file in the program directory.
    std::string ledger;
    std::string station;  // how the ledger names this station; empty: the host name
    bool once = false;    // a chip already flashed ok for the job, at any station, is refused
    int lease = 0;        // --lease N: values of each of the job's pools held for the ledger away
};

// What the station's loop is asked to do.
station::StationPlan PlanOf(const GangOptions& options);

// Raises std::invalid_argument with the message for arguments that are not accepted.
GangOptions ParseGangOptions(const std::vector<std::string>& args);

extern const char* const kGangHelp;

}  // namespace ov::gang
