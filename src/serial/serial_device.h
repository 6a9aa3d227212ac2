#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/event_host.h"

namespace ov {

// The boot loader's line speed.
inline constexpr int kBootLoaderBaud = 921600;

// One open line, read and written without ever waiting: the event loop says when it is ready.
// POSIX: a terminal device, exclusive, raw 8N1, no flow control. Windows: a COM port opened
// exclusively for overlapped I/O, 8N1, no flow control; a read is a wait for received bytes,
// a write is one overlapped write at a time.
//
// A cause is the system's error number (errno on POSIX, a Windows error code on Windows);
// CauseText says it in words. 0 means the line is still there.
class SerialDevice {
  public:
    SerialDevice();
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // False with errno set (EBUSY when another program holds the device, EINVAL for a speed
    // the system has no setting for).
    bool Open(const std::string& path, int baud);
    void Close();
    bool IsOpen() const;
    // What the event loop waits on for reading and for writing.
    LineHandles Handles() const;

    // Appends what the line holds now, up to `most` bytes. Returns the cause when the line has
    // gone (unplugged, the other end of a pseudo-terminal closed).
    int ReadNow(std::vector<std::uint8_t>& into, std::size_t most);

    struct Written {
        std::size_t count = 0;  // what the device took now
        int cause = 0;
    };
    Written WriteNow(const std::uint8_t* bytes, std::size_t length);

    // The cause a write that the line would not take within its bound is reported with.
    static int TimedOutCause();
    static std::string CauseText(int cause);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ov
