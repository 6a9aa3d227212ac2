// The event host on the Win32 message loop, on real time: events posted from another thread
// arrive in order, timers fire until stopped and never early, a line's event objects call its
// handler, a write that never finishes is reported once, a modal box's loop keeps the host going,
// and Quit or WM_QUIT ends the loop.
#include "app/win32/message_loop_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ov::win32 {
namespace {

struct Recorder : EventHandler, LineHandler {
    void OnEvent(const Event& event) override {
        events.push_back(event.wParam);
        if (onEvent) onEvent(event);
    }
    void OnTimer(int timerId) override {
        timers.push_back(timerId);
        if (onTimer) onTimer(timerId);
    }
    void OnLineReadable() override { Line("readable"); }
    void OnLineWritable() override { Line("writable"); }
    void OnWritesStuck() override { Line("stuck"); }
    void Line(const std::string& what) {
        line.push_back(what);
        if (onLine) onLine(what);
    }

    std::vector<std::int64_t> events;
    std::vector<int> timers;
    std::vector<std::string> line;
    std::function<void(const Event&)> onEvent;
    std::function<void(int)> onTimer;
    std::function<void(const std::string&)> onLine;
};

TEST(MessageLoopHost, EventsPostedFromAnotherThreadArriveInOrder) {
    MessageLoopHost host;
    Recorder recorder, gone;
    auto channel = host.Connect(recorder);
    auto goneChannel = host.Connect(gone);
    goneChannel->Post(Event(1));
    goneChannel.reset();  // what was queued for a channel that ended is dropped
    constexpr int kCount = 5000;
    recorder.onEvent = [&](const Event& event) {
        if (event.wParam == kCount - 1) host.Quit();
    };
    std::thread poster([&] {
        for (int i = 0; i < kCount; ++i) channel->Post(Event(1, i));
    });
    host.Run();
    poster.join();
    ASSERT_EQ(recorder.events.size(), static_cast<std::size_t>(kCount));
    EXPECT_TRUE(std::is_sorted(recorder.events.begin(), recorder.events.end()));
    EXPECT_TRUE(gone.events.empty());
}

TEST(MessageLoopHost, TimersFireUntilStoppedAndNeverEarly) {
    MessageLoopHost host;
    Recorder recorder;
    auto channel = host.Connect(recorder);
    recorder.onTimer = [&](int timerId) {
        if (timerId == 2) return host.Quit();
        if (recorder.timers.size() < 5) return;
        channel->StopTimer(1);
        channel->StartTimer(2, 50);
    };
    const std::uint64_t start = host.TickCount();
    channel->StartTimer(1, 3);  // the sync source's period
    host.Run();
    EXPECT_EQ(recorder.timers, (std::vector<int>{1, 1, 1, 1, 1, 2}));
    EXPECT_GE(host.TickCount() - start, 5u * 3 + 50);
}

TEST(MessageLoopHost, ALinesEventObjectsCallItsHandler) {
    MessageLoopHost host;
    Recorder recorder;
    auto channel = host.Connect(recorder);
    // Manual-reset, as an overlapped call's events are: the line's owner resets them.
    const HANDLE read = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE write = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto watch = channel->WatchLine(
        {reinterpret_cast<std::intptr_t>(read), reinterpret_cast<std::intptr_t>(write)}, recorder);
    // A read that finishes on another thread, a write that never does, then one that does.
    recorder.onLine = [&](const std::string& what) {
        if (what == "readable") {
            ::ResetEvent(read);
            watch->WatchWrites(30);
        }
        if (what == "stuck") {
            watch->WatchWrites(60000);
            ::SetEvent(write);
        }
        if (what == "writable") {
            ::ResetEvent(write);
            host.Quit();
        }
    };
    std::thread reader([&] { ::SetEvent(read); });
    const std::uint64_t start = host.TickCount();
    host.Run();
    reader.join();
    EXPECT_EQ(recorder.line, (std::vector<std::string>{"readable", "stuck", "writable"}));
    EXPECT_GE(host.TickCount() - start, 30u);
    watch.reset();
    ::CloseHandle(read);
    ::CloseHandle(write);
}

// A modal box or a file dialog runs a message loop of its own, entered from a window message.
std::function<void()> modalLoop;
LRESULT CALLBACK ModalOwner(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message != WM_APP) return ::DefWindowProcW(window, message, w, l);
    modalLoop();
    return 0;
}

TEST(MessageLoopHost, AModalLoopKeepsServingTheHostAndQuitEndsTheOuterLoop) {
    MessageLoopHost host;
    Recorder recorder;
    auto channel = host.Connect(recorder);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ModalOwner;
    windowClass.lpszClassName = L"OV58xxModalOwner";
    ::RegisterClassW(&windowClass);
    const HWND owner = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                         HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    bool inModal = false, served = false;
    modalLoop = [&] {
        inModal = true;
        channel->Post(Event(1, 7));
        MSG message;
        while (!served && ::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
        inModal = false;
    };
    recorder.onEvent = [&](const Event&) {
        served = inModal;
        host.Quit();
        channel->Post(Event(1, 8));  // after Quit: never delivered
    };
    ::PostMessageW(owner, WM_APP, 0, 0);
    host.Run();
    EXPECT_TRUE(served);
    EXPECT_EQ(recorder.events, std::vector<std::int64_t>{7});
    ::DestroyWindow(owner);

    MessageLoopHost second;
    ::PostQuitMessage(0);
    second.Run();  // ends at WM_QUIT
    EXPECT_TRUE(second.QuitRequested());
}

}  // namespace
}  // namespace ov::win32
