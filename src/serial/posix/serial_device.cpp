#include "serial/posix/serial_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace ov::posix {

namespace {

std::optional<speed_t> SpeedOf(int baud) {
    static const std::pair<int, speed_t> speeds[] = {
        {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
        {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
        {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
        {921600, B921600},   {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000},
        {3000000, B3000000},
    };
    for (const auto& [rate, speed] : speeds)
        if (rate == baud) return speed;
    return std::nullopt;
}

}  // namespace

int OpenSerialDevice(const std::string& path, int baud) {
    const auto speed = SpeedOf(baud);
    if (!speed) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    auto fail = [fd] {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    };
    if (!::isatty(fd)) {
        errno = ENOTTY;
        return fail();
    }
    // Root ignores TIOCEXCL, so the advisory lock is what keeps a second loader out.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) errno = EBUSY;  // another program holds the line
        return fail();
    }
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) return fail();

    termios t;
    if (::tcgetattr(fd, &t) != 0) return fail();
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, *speed) != 0 || ::cfsetospeed(&t, *speed) != 0) return fail();
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail();

    // Pseudo-terminals have no modem lines; refusing is not an error.
    int rts = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &rts);
    // USB-serial adapters otherwise hold every reply up to 16 ms, halving throughput.
    serial_struct serial;
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
    ::tcflush(fd, TCIOFLUSH);
    return fd;
}

bool IsTtyDevice(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool tty = ::isatty(fd);
    ::close(fd);
    return tty;
}

}  // namespace ov::posix

namespace ov {

struct SerialDevice::State {
    int fd = -1;
};

SerialDevice::SerialDevice() : state_(std::make_unique<State>()) {}

SerialDevice::~SerialDevice() { Close(); }

bool SerialDevice::IsOpen() const { return state_->fd >= 0; }

LineHandles SerialDevice::Handles() const { return {state_->fd, state_->fd}; }

int SerialDevice::TimedOutCause() { return ETIMEDOUT; }

std::string SerialDevice::CauseText(int cause) { return std::strerror(cause); }

bool SerialDevice::Open(const std::string& path, int baud) {
    if (IsOpen()) return true;
    state_->fd = posix::OpenSerialDevice(path, baud);
    return state_->fd >= 0;
}

void SerialDevice::Close() {
    if (state_->fd < 0) return;
    ::close(state_->fd);
    state_->fd = -1;
}

int SerialDevice::ReadNow(std::vector<std::uint8_t>& into, std::size_t most) {
    std::uint8_t chunk[4096];
    std::size_t taken = 0;
    while (taken < most) {
        const std::size_t asked = std::min(sizeof(chunk), most - taken);
        const ssize_t n = ::read(state_->fd, chunk, asked);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return errno;
        if (n > 0) {
            into.insert(into.end(), chunk, chunk + n);
            taken += static_cast<std::size_t>(n);
            // Less than asked: the terminal gave all it had, which saves a read to learn so.
            if (static_cast<std::size_t>(n) < asked) return 0;
            continue;
        }
        // Nothing: a raw terminal without a minimum reads 0 when it is empty, and a hung-up one
        // does too. Only a look that found nothing at all can be the line's end; poll tells.
        pollfd p{state_->fd, POLLIN, 0};
        if (taken == 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) return EIO;
        return 0;
    }
    return 0;
}

SerialDevice::Written SerialDevice::WriteNow(const std::uint8_t* bytes, std::size_t length) {
    Written written;
    while (written.count < length) {
        const ssize_t n = ::write(state_->fd, bytes + written.count, length - written.count);
        if (n > 0) {
            written.count += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;  // the device's buffer is full for now
        written.cause = n < 0 ? errno : EIO;  // EIO, ENODEV, ENXIO: the device is gone
        break;
    }
    return written;
}

}  // namespace ov
