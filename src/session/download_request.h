#pragma once

#include <cstdint>
#include <string>

#include "image/download_file.h"
#include "serial/port_discovery.h"
#include "settings/main_config.h"
#include "settings/settings.h"

namespace ov {

// Everything one download run needs to know, fixed when it starts: made from the settings
// (RequestFor), with the command line's port, image and handshake time-out, by a gang for each
// of its ports, or from a production job (job/, RequestForJob).
struct DownloadRequest {
    std::string imagePath;
    // The settings file whose "ExtraDownloadFile%dInfo" entries add files to the run; read
    // when the run prepares its image, so their errors come after the image's. Empty: none.
    std::string extraFilesFrom;
    // "USB" (any text holding it that is no device path): the chip's USB serial device; else a
    // device path (/dev/ttyUSB0 included), a tty name or a COM name.
    std::string port;
    DownloadOptions options;
    int dataTimeoutMs = 5000;
    // 0: the handshake waits as long as the operator does (window mode).
    int handshakeTimeoutMs = 0;
    bool batch = false;  // a run that ends well starts the next one
    bool continuousDownload = true;
    bool debugMode = false;
    // A script waits for the process: the waits the boot loader takes over (the public-key
    // path, the verification after the last data frame) end as reply time-outs too.
    bool boundedWaits = false;
    std::uint16_t usbVid = kDefaultUsbVid;
    std::uint16_t usbPid = kDefaultUsbPid;
};

// The three download choices of the settings.
DownloadOptions OptionsOf(const Settings& settings);

// The request the settings make: the download image, the port, the options, the reply
// time-out, batch, and the file-only values; the run waits for the handshake as long as the
// operator does.
DownloadRequest RequestFor(const Settings& settings);

// The request the settings file makes, for a run without a window; the file is created with
// its defaults when missing (a file that cannot be written leaves the run on the defaults).
DownloadRequest RequestFromSettings(MainConfig& config, const PortBackend& ports = {});

}  // namespace ov
