#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/event_host.h"

namespace ov::posix {

// The boot loader's line speed.
inline constexpr int kBootLoaderBaud = 921600;

// Opens a serial device for the boot loader's line (or, at another speed, for the application
// a chip starts): exclusive, raw 8N1 at `baud`, no flow control, RTS cleared where the device
// allows, low latency where the driver offers it. Returns the descriptor (non-blocking), or -1
// with errno set (EINVAL for a speed the terminal interface has no constant for).
int OpenSerialDevice(const std::string& path, int baud = kBootLoaderBaud);

// True when the path names a terminal device that can be opened.
bool IsTtyDevice(const std::string& path);

// One open line, read and written without ever waiting: the event loop says when it is ready.
// A cause is an errno value; 0 means the line is still there.
class SerialDevice {
  public:
    SerialDevice() = default;
    ~SerialDevice() { Close(); }
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // False with errno set (EBUSY when another program holds the device).
    bool Open(const std::string& path, int baud);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // What the event loop watches: the descriptor, for reading and for writing.
    LineHandles Handles() const { return {fd_, fd_}; }

    // Appends what the line holds now, up to `most` bytes. Returns the cause when the line has
    // gone: read's error (EIO when a pseudo-terminal's other end closed, ENXIO, ENODEV), or EIO
    // for a line that hung up.
    int ReadNow(std::vector<std::uint8_t>& into, std::size_t most);

    struct Written {
        std::size_t count = 0;  // what the device took now
        int cause = 0;
    };
    Written WriteNow(const std::uint8_t* bytes, std::size_t length);

  private:
    int fd_ = -1;
};

}  // namespace ov::posix
