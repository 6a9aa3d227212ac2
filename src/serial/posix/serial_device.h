#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/serial_device.h"

namespace ov::posix {

// Opens a serial device for the boot loader's line (or, at another speed, for the application
// a chip starts): exclusive, raw 8N1 at `baud`, no flow control, RTS cleared where the device
// allows, low latency where the driver offers it. Returns the descriptor (non-blocking), or -1
// with errno set (EINVAL for a speed the terminal interface has no constant for).
int OpenSerialDevice(const std::string& path, int baud = kBootLoaderBaud);

// True when the path names a terminal device that can be opened.
bool IsTtyDevice(const std::string& path);

}  // namespace ov::posix
