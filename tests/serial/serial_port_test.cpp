#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/loader_error.h"
#include "serial/serial_link.h"
#include "support/event_recorder.h"
#include "support/manual_host.h"
#include "support/peer_line.h"
#include "support/recording_sinks.h"
#include "support/test_files.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A line whose far end plays the chip; the recorder is the port's event loop while the test
// waits on it.
class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(port.Open(path, &events)); }
    void TearDown() override {
        port.Close();
        chip.Close();
    }
    void Chip(const Bytes& bytes) { ASSERT_TRUE(chip.Write(bytes)); }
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

    test::PeerLine chip;
    const std::string path = chip.Path();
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
    std::thread writer([&] {
        for (std::size_t at = 0; at < stream.size(); at += 37 * 13)
            Chip(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() +
                           static_cast<std::ptrdiff_t>(std::min(stream.size(), at + 37 * 13))));
    });
    const Bytes got = Received(stream.size());
    writer.join();
    EXPECT_EQ(got, stream);
    EXPECT_FALSE(events.Next(150ms).has_value());
}

TEST_F(PtyTest, ClosingTheOtherEndIsAPortErrorAtOnceWithItsCause) {
    chip.Close();
    const auto start = Clock::now();
    auto e = events.Next(200ms);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->id, kPortError);
#ifdef _WIN32
    EXPECT_NE(e->wParam, 0);  // what the wait for bytes said
#else
    EXPECT_EQ(e->wParam, EIO);  // what reading the line said
#endif
    EXPECT_LT(Clock::now() - start, 200ms);
    EXPECT_FALSE(events.Next(100ms).has_value());  // one report, and the line is no longer read
}

TEST_F(PtyTest, SecondOpenRefusedAndCloseIsAtOnce) {
    if (test::UnderWine())
        GTEST_SKIP() << "Wine lets a COM port be opened twice (Windows refuses): exclusivity "
                        "cannot be tested under Wine";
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
    const Bytes got = chip.ReadExactly(15, 5000);
    ASSERT_EQ(got.size(), 15u);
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
    Bytes got;
    const auto deadline = Clock::now() + 5s;
    while (got.size() < sent.size() && Clock::now() < deadline) {
        events.Run(Clock::now() + 1ms);
        for (Bytes piece;
             got.size() < sent.size() && !(piece = chip.Read(sent.size() - got.size(), 0)).empty();)
            got.insert(got.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_FALSE(events.Next(100ms).has_value());
}

// The port on the virtual clock: the line is real, the time its writes are bounded by is not.
class PortOnTheLoop : public ::testing::Test, public EventHandler {
  protected:
    void SetUp() override { channel = host.Connect(*this); }
    void TearDown() override {
        port.Close();
        chip.Close();
    }
    void OnEvent(const Event& event) override {
        got.push_back(event);
        if (closeOnBytes && event.id == kDataReceived) port.Close();
    }
    void OnTimer(int) override {}
    // Runs the loop until `done`, waiting in real time for what the terminal passes on.
    bool RunUntil(const std::function<bool()>& done) {
        for (const auto end = Clock::now() + 5s; Clock::now() < end;
             std::this_thread::sleep_for(1ms))
            if (host.RunUntil(done, 0)) return true;
        return false;
    }

    test::ManualHost host;
    std::unique_ptr<EventChannel> channel;
    test::PeerLine chip;
    const std::string path = chip.Path();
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
#ifdef _WIN32
    // Under Wine the far end is the peer's relay, which goes on taking bytes in real time after
    // the writes were taken: when the line stops is up to it, not to the virtual clock.
    GTEST_SKIP() << "the stuck line's bound needs a far end that stops at once (not Wine's relay)";
#endif
    host.RunFor(399);
    EXPECT_TRUE(got.empty());
    host.RunFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, kPortError);
    EXPECT_EQ(got[0].wParam, SerialDevice::TimedOutCause());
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
    ASSERT_TRUE(chip.Write(reply));
    ASSERT_TRUE(RunUntil([&] { return !got.empty(); }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, kDataReceived);
    EXPECT_EQ(got[0].source, 3u);
    ASSERT_TRUE(got[0].bytes);
    EXPECT_EQ(*got[0].bytes, reply);
    EXPECT_FALSE(port.IsOpen());
    ASSERT_TRUE(chip.Write(reply));
    host.RunFor(100);
    EXPECT_EQ(got.size(), 1u);
    SerialPort again;
    EXPECT_TRUE(again.Open(path, channel.get(), 4));
}

TEST(PortNames, ComNumbersAndDeviceNames) {
    test::SetEnv("LC_ALL", "C");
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
    test::UnsetEnv("LC_ALL");
}

}  // namespace
}  // namespace ov
