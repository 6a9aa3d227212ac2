#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/event_host.h"
#include "serial/serial_device.h"

namespace ov {

// One serial device, watched by the event loop: what the line receives is read where the loop
// finds it ready and delivered at once as kDataReceived carrying the bytes (cut into frames by
// the run's session); a lost line is posted as kPortError with its cause. Each event is stamped
// with the source given at open. A write the device cannot take at once is finished when the
// line takes more, so no write ever holds the event thread. Event thread only.
class SerialPort : private LineHandler {
  public:
    SerialPort() = default;
    ~SerialPort() override { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device and has the loop watch it; true at once when already open. On failure
    // errno says why (EBUSY when another program holds the device).
    bool Open(const std::string& devicePath, EventChannel* events, std::uint64_t source = 0,
              int baud = 921600);
    // Ends the watch and closes the device; safe when never opened, and from inside what the
    // port delivered.
    bool Close();
    // Writes what the device takes now and keeps the rest for when it takes more; what it has
    // not taken within writeTimeoutMs posts kPortError. False when the port is closed or
    // already failed.
    bool Write(const std::uint8_t* bytes, std::size_t length);
    bool IsOpen() const { return device_.IsOpen(); }

    int writeTimeoutMs = 5000;

  private:
    void OnLineReadable() override;
    void OnLineWritable() override;
    void OnWritesStuck() override;
    // Ends the watch, drops what waits to be written and posts the one report of this open.
    void Lost(int cause);

    SerialDevice device_;
    EventChannel* events_ = nullptr;
    std::uint64_t source_ = 0;
    std::unique_ptr<LineWatch> watch_;
    // Lives as long as this open: what the port delivered may close it, or destroy it.
    std::shared_ptr<const bool> open_;
    bool failed_ = false;
    std::vector<std::uint8_t> pending_;  // bytes the device has not taken yet
    std::size_t pendingAt_ = 0;
};

}  // namespace ov
