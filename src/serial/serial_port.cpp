#include "serial/serial_port.h"

namespace ov {

namespace {

// What one look at the line takes at most, so that a line that never falls silent cannot keep
// the loop from its timers; the rest is read on the loop's next turn.
constexpr std::size_t kMostPerLook = 64 * 1024;

}  // namespace

bool SerialPort::Open(const std::string& devicePath, EventChannel* events, std::uint64_t source,
                      int baud) {
    if (IsOpen()) return true;
    if (!device_.Open(devicePath, baud)) return false;
    events_ = events;
    source_ = source;
    failed_ = false;
    pending_.clear();
    pendingAt_ = 0;
    open_ = std::make_shared<const bool>(true);
    if (events_ != nullptr) watch_ = events_->WatchLine(device_.Handles(), *this);
    return true;
}

bool SerialPort::Close() {
    watch_.reset();
    open_.reset();
    device_.Close();
    events_ = nullptr;
    pending_.clear();
    pendingAt_ = 0;
    return true;
}

void SerialPort::Lost(int cause) {
    // One report per open: the controller ends the run at the first. It is posted, never
    // delivered here: a write that fails is called from inside the run.
    if (failed_) return;
    failed_ = true;
    watch_.reset();
    pending_.clear();
    pendingAt_ = 0;
    if (events_ != nullptr) events_->Post({kPortError, cause, 0, source_});
}

void SerialPort::OnLineReadable() {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    const int cause = device_.ReadNow(*bytes, kMostPerLook);
    if (!bytes->empty()) {
        const std::weak_ptr<const bool> stillOpen = open_;
        events_->Deliver({kDataReceived, static_cast<std::int64_t>(bytes->size()), 0, source_,
                          std::move(bytes)});
        // The run may have closed the line on what it got, or let go of the port itself.
        if (stillOpen.expired()) return;
    }
    if (cause != 0) Lost(cause);  // unplugged, or the other end closed the line
}

void SerialPort::OnLineWritable() {
    const auto written =
        device_.WriteNow(pending_.data() + pendingAt_, pending_.size() - pendingAt_);
    if (written.cause != 0) return Lost(written.cause);
    pendingAt_ += written.count;
    if (pendingAt_ < pending_.size()) return;
    pending_.clear();
    pendingAt_ = 0;
    watch_->StopWatchingWrites();
}

void SerialPort::OnWritesStuck() { Lost(SerialDevice::TimedOutCause()); }

bool SerialPort::Write(const std::uint8_t* bytes, std::size_t length) {
    if (!IsOpen() || failed_) return false;
    if (!pending_.empty()) {  // behind what waits already
        pending_.insert(pending_.end(), bytes, bytes + length);
        return true;
    }
    const auto written = device_.WriteNow(bytes, length);
    if (written.cause != 0) {
        Lost(written.cause);
        return false;
    }
    if (written.count == length) return true;
    // The device's buffer is full: the rest goes as the line takes it, within the bound.
    pending_.assign(bytes + written.count, bytes + length);
    if (watch_) watch_->WatchWrites(writeTimeoutMs);
    return true;
}

}  // namespace ov
