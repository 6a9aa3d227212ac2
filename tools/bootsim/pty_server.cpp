#include "bootsim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bootsim/save_extras.h"

namespace ov::sim {

namespace {

using Clock = std::chrono::steady_clock;

// A line of `baud`, ten bits a byte, shared by both directions: bytes are on the wire from
// when they are seen (or the line is free) for as long as they take. Waiting for the model's
// clock, rather than sleeping after each read, keeps a frame that arrives in pieces from
// being paced twice over.
class PacedLine {
  public:
    explicit PacedLine(long baud) : baud_(baud) {}
    void Carry(std::size_t bytes) {
        if (baud_ <= 0) return;
        const auto now = Clock::now();
        if (busyUntil_ < now) busyUntil_ = now;
        busyUntil_ += std::chrono::microseconds(static_cast<long long>(bytes) * 10'000'000 / baud_);
    }
    // Sleeps most of the way and spins the rest: a sleep alone overshoots by tens of microseconds.
    void WaitUntilFree() const {
        if (baud_ <= 0) return;
        if (busyUntil_ - Clock::now() > std::chrono::microseconds(200))
            std::this_thread::sleep_until(busyUntil_ - std::chrono::microseconds(100));
        while (Clock::now() < busyUntil_) {
        }
    }

  private:
    long baud_;
    Clock::time_point busyUntil_{};
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The speed the host last set on the line.
speed_t HostSpeed(int master) {
    termios t;
    return ::tcgetattr(master, &t) == 0 ? ::cfgetospeed(&t) : B0;
}

// The chip has left its boot loader for the application: once the host has let the line go
// (`released`: it has already) and opened it again, the application's start line goes out. A
// host that closes and opens the line between two looks is seen by the speed it sets for the
// application, when that is not the boot loader's.
// Gives up when the host does not come back within `waitSeconds`, and ends when it lets go again
// (or after ten seconds).
void ServeBanner(int master, const ServerOptions& options, std::FILE* out, bool released) {
    const auto limit = Clock::now() + std::chrono::seconds(options.waitSeconds);
    std::uint8_t drain[256];
    while (Clock::now() < limit) {
        pollfd p{master, POLLIN, 0};
        ::poll(&p, 1, 10);
        const bool hungUp = (p.revents & POLLHUP) != 0;
        if (p.revents & POLLIN) {
            if (::read(master, drain, sizeof(drain)) < 0 && errno != EAGAIN && errno != EIO) break;
        }
        if (hungUp) {
            released = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (HostSpeed(master) != B921600) released = true;
        if (!released) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(options.bannerDelayMs));
        const std::string line = options.banner + "\r\n";
        const bool sent =
            WriteAll(master, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        std::fprintf(out, "banner: %s\n", sent ? "sent" : "FAILED to write");
        std::fflush(out);
        const auto lingerUntil = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < lingerUntil) {
            pollfd q{master, POLLIN, 0};
            ::poll(&q, 1, 20);
            if (q.revents & POLLHUP) return;
            if ((q.revents & POLLIN) && ::read(master, drain, sizeof(drain)) < 0 && errno != EAGAIN)
                return;
        }
        return;
    }
    std::fprintf(out, "banner: not sent, the host did not open the line again\n");
    std::fflush(out);
}

}  // namespace

int ServeOnPty(const ServerOptions& options, std::FILE* out) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(out, "verdict: FAILED no pseudo-terminal\n");
        return ExitStatus(SimStatus::NotVerified);
    }
    const std::string slave = ::ptsname(master);
    // Raw from the start, so nothing the host sends before it configures the line is echoed.
    if (int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY); fd >= 0) {
        termios t;
        if (::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
        ::close(fd);
    }
    std::fprintf(out, "%s\n", slave.c_str());
    std::fflush(out);

    // Pacing sleeps a few milliseconds per frame; the default 50 us of timer slack on each
    // would show up as a slower line.
    if (options.baud > 0) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    BootLoaderSim sim(options.config);
    PacedLine line(options.baud);
    bool connected = false;
    bool hostLetGo = false;
    bool open = true;
    const auto started = Clock::now();
    Clock::time_point completedAt{};
    std::uint8_t buffer[4096];
    std::vector<double> turnaroundUs;
    Clock::time_point repliedAt{};
    Clock::time_point firstByteAt{}, verdictAt{};  // the exchange, from the first sync byte on
    while (open) {
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, 20);
        if (ready < 0 && errno != EINTR) break;
        if (!connected && Clock::now() - started > std::chrono::seconds(options.waitSeconds)) break;
        if (sim.Complete()) {
            if (completedAt == Clock::time_point{}) completedAt = Clock::now();
            // Linger until the host lets go, so the last reply is not lost with the line.
            if (Clock::now() - completedAt > std::chrono::seconds(3)) break;
            // A host that let go and opened the line again for the application between two
            // looks has set the application's speed.
            if (!options.banner.empty() && HostSpeed(master) != B921600) {
                hostLetGo = true;
                break;
            }
        }
        if (ready <= 0) continue;
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(master, buffer, sizeof(buffer));
            if (n > 0) {
                connected = true;
                if (firstByteAt == Clock::time_point{}) firstByteAt = Clock::now();
                if (repliedAt != Clock::time_point{}) {
                    turnaroundUs.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - repliedAt)
                            .count());
                    repliedAt = {};
                }
                line.Carry(static_cast<std::size_t>(n));
                const auto actions = sim.Receive(buffer, static_cast<std::size_t>(n));
                if (!actions.empty()) line.WaitUntilFree();  // the frame has fully arrived
                for (const SimAction& action : actions) {
                    if (action.delayMs > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(action.delayMs));
                    if (action.kind == SimAction::Close) {
                        open = false;
                        break;
                    }
                    line.Carry(action.bytes.size());
                    line.WaitUntilFree();
                    if (!WriteAll(master, action.bytes.data(), action.bytes.size())) open = false;
                    repliedAt = Clock::now();
                    if (sim.Complete() && verdictAt == Clock::time_point{}) verdictAt = repliedAt;
                }
                continue;
            }
        }
        if (p.revents & (POLLHUP | POLLERR)) {
            if (connected) {  // the host closed the line
                hostLetGo = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no host yet
        }
    }
    if (!connected) {
        ::close(master);
        std::fprintf(out, "verdict: FAILED no host opened the line\n");
        return ExitStatus(SimStatus::NotVerified);
    }
    if (options.stats && !turnaroundUs.empty()) {
        std::sort(turnaroundUs.begin(), turnaroundUs.end());
        auto at = [&](double q) {
            return turnaroundUs[static_cast<std::size_t>(q * (turnaroundUs.size() - 1))];
        };
        std::fprintf(stderr, "turnaround: %zu replies, p50 %.0f us, p99 %.0f us, max %.0f us\n",
                     turnaroundUs.size(), at(0.5), at(0.99), turnaroundUs.back());
        if (verdictAt != Clock::time_point{})
            std::fprintf(stderr, "exchange: first host byte to the last reply %.3f s\n",
                         std::chrono::duration<double>(verdictAt - firstByteAt).count());
    }
    std::fprintf(out, "%s\n", sim.Verdict().c_str());
    std::fflush(out);
    if (!options.saveExtras.empty())
        SaveExtras(sim.Extras(), options.config.chip, options.saveExtras, stderr);
    if (sim.Verified() && !options.banner.empty()) ServeBanner(master, options, out, hostLetGo);
    ::close(master);
    return ExitStatus(sim.Verified() ? SimStatus::Done : SimStatus::NotVerified);
}

}  // namespace ov::sim
