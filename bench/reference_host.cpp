/*
 * Runs one download against the boot loader on `port` with nothing but the protocol engine on
 * blocking reads and writes. Bytes read from the line collect in a pending buffer, NextFrame cuts
 * complete frames out of it, and each accepted frame goes to the engine, whose reply is written
 * back whole by WriteAll. The run returns true only when the engine reports a finished download.
 */
#include "reference_host.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "protocol/frame.h"
#include "session/protocol_engine.h"

namespace ov::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Writes until every byte is out; on EAGAIN it waits up to one second for the line to take more,
// and any other error or that timeout returns false.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            pollfd p{fd, POLLOUT, 0};
            if (errno != EAGAIN || ::poll(&p, 1, 1000) <= 0) return false;
            continue;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Takes the first complete frame of the boot loader out of `pending`; bytes before it are dropped.
bool NextFrame(std::vector<std::uint8_t>& pending, std::vector<std::uint8_t>& frame) {
    std::size_t start = 0;
    // If no start is found, the scan stops one short of the end, so a final kDeviceStart byte
    // whose second byte has not yet arrived is kept.
    while (start + 1 < pending.size() &&
           !(pending[start] == kDeviceStart && pending[start + 1] >= 1 && pending[start + 1] <= 7))
        ++start;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
    if (pending.size() < kFrameHeaderSize) return false;
    // Body length is little-endian in bytes 2 and 3: 0x10 and 0x04 give the header plus 16 + 1024
    // = 1040 bytes.
    const std::size_t size = kFrameHeaderSize + pending[2] + 256u * pending[3];
    if (pending.size() < size) return false;
    frame.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
}

}  // namespace

bool RunReferenceHost(const std::string& port, const std::string& image) {
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    ProgressView view;
    DownloadLog noLog;  // the least a host can do: no log
    ProtocolEngine engine;
    engine.Init(image, "", &view, noLog, DownloadOptions{});

    const auto giveUp = Clock::now() + std::chrono::minutes(5);
    std::vector<std::uint8_t> pending, frame;
    std::uint8_t chunk[2048];
    bool ok = false;
    for (bool running = true; running && Clock::now() < giveUp;) {
        // The sync pattern every 3 ms until the chip answers, then nothing but replies.
        const bool handshake = engine.NeedHandShake();
        if (handshake && !WriteAll(fd, engine.SyncPattern().data(), engine.SyncPattern().size()))
            break;
        pollfd p{fd, POLLIN, 0};
        // During the handshake a 3 ms silence only resends the sync pattern; afterwards 5 s of
        // silence ends the run as failed.
        const int ready = ::poll(&p, 1, handshake ? 3 : 5000);
        if (ready < 0 || (ready == 0 && !handshake)) break;
        if (ready == 0) continue;
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n <= 0) break;
        pending.insert(pending.end(), chunk, chunk + n);
        while (running && NextFrame(pending, frame)) {
            // Frames the engine does not accept are dropped, and the next one is tried.
            if (!engine.AcceptsFrame(frame)) continue;
            const EngineResult r = engine.OnFrame(frame);
            if (r.outcome == Outcome::Continue) {
                if (r.frame && !WriteAll(fd, r.frame, r.frameSize)) running = false;
                continue;
            }
            // Any outcome other than Continue stops the run; only the two finished outcomes count
            // as success.
            ok = r.outcome == Outcome::Finished || r.outcome == Outcome::FinishedWithExtras;
            running = false;
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace ov::bench
