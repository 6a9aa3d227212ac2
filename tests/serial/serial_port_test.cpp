#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/loader_error.h"
#include "serial/serial_link.h"
#include "support/event_recorder.h"
#include "support/manual_host.h"
#include "support/recording_sinks.h"
#include "support/test_files.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A pseudo-terminal whose master side plays the chip; the recorder is the port's event loop
// while the test waits on it.
class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int slave = -1;
        char name[256];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios t;
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
        path = name;
        ASSERT_TRUE(port.Open(path, &events));
    }
    void TearDown() override {
        port.Close();
        if (master >= 0) ::close(master);
    }
    void Chip(const Bytes& bytes) {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the line received until `count` bytes came, joined from the events' bytes.
    Bytes Received(std::size_t count, std::chrono::milliseconds within = 5000ms) {
        Bytes got;
        const auto end = Clock::now() + within;
        while (got.size() < count && Clock::now() < end) {
            auto e = events.Next(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
            if (!e.has_value()) break;
            EXPECT_EQ(e->id, kDataReceived);
            if (!e->bytes) {
                ADD_FAILURE() << "an event without its bytes";
                break;
            }
            EXPECT_EQ(e->wParam, static_cast<std::int64_t>(e->bytes->size()));
            got.insert(got.end(), e->bytes->begin(), e->bytes->end());
        }
        return got;
    }

    int master = -1;
    std::string path;
    test::EventRecorder events;
    SerialPort port;
};

TEST_F(PtyTest, EveryByteArrivesOnceInOrderWhateverThePieces) {
    // Frames, other bytes, pieces of any size: the port hands on what it read, and the run's
    // session cuts it into frames. The chip writes from a thread of its own, as a device does.
    Bytes stream;
    for (int f = 0; f < 300; ++f) {
        Bytes frame = {0xAA, 0x04, 0x00, 0x04};
        frame.resize(1028);
        for (std::size_t i = 4; i < frame.size(); ++i)
            frame[i] = static_cast<std::uint8_t>(f * 7 + i);
        if (f % 3 == 0) frame.insert(frame.begin(), {0x41, 0x42, 0x43});
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    std::thread chip([&] {
        for (std::size_t at = 0; at < stream.size(); at += 37 * 13)
            Chip(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() +
                           static_cast<std::ptrdiff_t>(std::min(stream.size(), at + 37 * 13))));
    });
    const Bytes got = Received(stream.size());
    chip.join();
    EXPECT_EQ(got, stream);
    EXPECT_FALSE(events.Next(150ms).has_value());
}

TEST_F(PtyTest, ClosingTheOtherEndIsAPortErrorAtOnceWithItsCause) {
    const auto start = Clock::now();
    ::close(master);
    master = -1;
    auto e = events.Next(200ms);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->id, kPortError);
    EXPECT_EQ(e->wParam, EIO);  // what reading the line said
    EXPECT_LT(Clock::now() - start, 200ms);
    EXPECT_FALSE(events.Next(100ms).has_value());  // one report, and the line is no longer read
}

TEST_F(PtyTest, SecondOpenRefusedAndCloseIsAtOnce) {
    SerialPort second;
    EXPECT_FALSE(second.Open(path, &events));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_TRUE(port.Open(path, &events));  // already open: true without reopening
    const auto start = Clock::now();
    EXPECT_TRUE(port.Close());
    EXPECT_LT(Clock::now() - start, 100ms);
    EXPECT_FALSE(port.IsOpen());
    SerialPort never;
    EXPECT_TRUE(never.Close());
    EXPECT_TRUE(second.Open(path, &events));  // free again
}

TEST_F(PtyTest, LinkSendsWithDumpsInDebugOperation) {
    port.Close();
    test::RecordingObserver log;
    ProgressView view(&log);
    SerialLink link(LinkContext{&events, &view, nullptr, true, 0});
    EXPECT_THROW(link.Send(Bytes(3).data(), 3), LoaderError);
    link.OpenByName(path);
    const Bytes sync(10, 0x99), frame = {0x55, 0x02, 0x21, 0x01, 0xAB};
    link.Send(sync.data(), sync.size());
    EXPECT_TRUE(log.entries.empty());
    link.Send(frame.data(), frame.size());
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_NE(log.entries[0].find("-----\r\n55 02 21 01 AB\r\n\r\n"), std::string::npos);
    Bytes got(15);
    std::size_t have = 0;
    while (have < 15) {
        const ssize_t n = ::read(master, got.data() + have, 15 - have);
        ASSERT_GT(n, 0);
        have += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), sync);
    EXPECT_EQ(Bytes(got.begin() + 10, got.end()), frame);
}

TEST_F(PtyTest, AChipThatReadsLateGetsEveryByteInOrder) {
    // More than the terminal holds: the rest is written as the line takes it.
    Bytes sent;
    for (int i = 0; i < 64; ++i) {
        const Bytes piece = test::RandomBytes(1030, 100 + i);
        EXPECT_TRUE(port.Write(piece.data(), piece.size()));
        sent.insert(sent.end(), piece.begin(), piece.end());
    }
    Bytes got(sent.size());
    std::size_t have = 0;
    const auto deadline = Clock::now() + 5s;
    while (have < got.size() && Clock::now() < deadline) {
        events.Run(Clock::now() + 1ms);
        for (pollfd p{master, POLLIN, 0}; have < got.size() && ::poll(&p, 1, 0) > 0;) {
            const ssize_t n = ::read(master, got.data() + have, got.size() - have);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
    }
    EXPECT_EQ(have, sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_FALSE(events.Next(100ms).has_value());
}

// The port on the virtual clock: the line is real, the time its writes are bounded by is not.
class PortOnTheLoop : public ::testing::Test, public EventHandler {
  protected:
    void SetUp() override {
        int slave = -1;
        char name[256];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        ::close(slave);
        path = name;
        channel = host.Connect(*this);
    }
    void TearDown() override {
        port.Close();
        ::close(master);
    }
    void OnEvent(const Event& event) override {
        got.push_back(event);
        if (closeOnBytes && event.id == kDataReceived) port.Close();
    }
    void OnTimer(int) override {}
    // Runs the loop until `done`, waiting in real time for what the terminal passes on.
    bool RunUntil(const std::function<bool()>& done) {
        for (const auto end = Clock::now() + 5s; Clock::now() < end; ::poll(nullptr, 0, 1))
            if (host.RunUntil(done, 0)) return true;
        return false;
    }

    test::ManualHost host;
    std::unique_ptr<EventChannel> channel;
    int master = -1;
    std::string path;
    SerialPort port;
    std::vector<Event> got;
    bool closeOnBytes = false;
};

TEST_F(PortOnTheLoop, WritesNeverWaitAndAStuckLineEndsInAPortErrorAtItsBound) {
    // The chip reads nothing: the terminal's buffer fills, yet no write holds the caller.
    port.writeTimeoutMs = 400;
    ASSERT_TRUE(port.Open(path, channel.get(), 7));
    const Bytes frame = test::RandomBytes(1030, 3);
    Clock::duration longest{};
    for (int i = 0; i < 200; ++i) {
        const auto before = Clock::now();
        EXPECT_TRUE(port.Write(frame.data(), frame.size()));
        longest = std::max(longest, Clock::now() - before);
    }
    EXPECT_LT(longest, 50ms);
    host.RunFor(399);
    EXPECT_TRUE(got.empty());
    host.RunFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, kPortError);
    EXPECT_EQ(got[0].wParam, ETIMEDOUT);
    EXPECT_EQ(got[0].source, 7u);                          // stamped with the open that posted it
    EXPECT_FALSE(port.Write(frame.data(), frame.size()));  // a failed line takes nothing more
    host.RunFor(10000);
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(PortOnTheLoop, TheRunMayCloseTheLineOnWhatItGot) {
    // The run ends on a reply and closes the line from inside the delivery; what the chip
    // sends after it is never read, and the device can be opened again at once.
    closeOnBytes = true;
    ASSERT_TRUE(port.Open(path, channel.get(), 3));
    const Bytes reply = {0xAA, 0x01, 0x00, 0x00, 0x12, 0x34};
    ASSERT_EQ(::write(master, reply.data(), reply.size()), 6);
    ASSERT_TRUE(RunUntil([&] { return !got.empty(); }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, kDataReceived);
    EXPECT_EQ(got[0].source, 3u);
    ASSERT_TRUE(got[0].bytes);
    EXPECT_EQ(*got[0].bytes, reply);
    EXPECT_FALSE(port.IsOpen());
    ASSERT_EQ(::write(master, reply.data(), reply.size()), 6);
    host.RunFor(100);
    EXPECT_EQ(got.size(), 1u);
    SerialPort again;
    EXPECT_TRUE(again.Open(path, channel.get(), 4));
}

TEST(PortNames, ComNumbersAndDeviceNames) {
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(PortNumberFromName("COM12"), 12);
    EXPECT_EQ(PortNumberFromName("com3"), 3);
    EXPECT_EQ(PortNumberFromName("USB-SERIAL (COM7)"), 7);
    try {
        PortNumberFromName("USB");
        FAIL();
    } catch (const LoaderError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "No serial port available! \r\n Please check whether the device is well "
                  "\r\nconnected and whether the "
                  "serial port driver has been installed .");
    }
    EXPECT_THROW(PortNumberFromName("COM99999999999"), std::out_of_range);
    EXPECT_EQ(ComDeviceName(9), "COM9");
    EXPECT_EQ(ComDeviceName(10), "\\\\.\\COM10");
    SerialLink link{LinkContext{}};
    try {
        link.OpenByName("COM9");
        FAIL();
    } catch (const LoaderError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Open failed!\r\n Please check: \r\n 1. Whether", 0),
                  0u);
        EXPECT_EQ(e.Cause(),
                  "COM9: No such file or directory");  // the system's reason stays with it
    }
    unsetenv("LC_ALL");
}

}  // namespace
}  // namespace ov
