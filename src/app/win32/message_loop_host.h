#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/event_host.h"

namespace ov::win32 {

// The event host on the Win32 message loop, all on one thread: posted events in order, timers
// to the millisecond (the 3 ms sync source among them), and the event objects of the lines it
// watches, all waited on by one MsgWaitForMultipleObjectsEx beside the window messages. A modal
// box or file dialog runs a message loop of its own: a window timer of the host's keeps timers,
// lines and posted events going in it.
class MessageLoopHost : public EventHost {
  public:
    MessageLoopHost();
    ~MessageLoopHost() override;
    MessageLoopHost(const MessageLoopHost&) = delete;
    MessageLoopHost& operator=(const MessageLoopHost&) = delete;

    std::unique_ptr<EventChannel> Connect(EventHandler& handler) override;
    std::uint64_t TickCount() const override;
    void Quit() override;
    bool QuitRequested() const { return quit_; }

    // Runs the loop until Quit or WM_QUIT; messages for `dialog` (a modeless dialog) go through
    // IsDialogMessageW first, so Tab and Enter work in it.
    void Run(HWND dialog = nullptr);

    // --- For the host's channels and line watches.
    struct Line;
    struct Timer {
        std::uint64_t channel;
        int id;
        int periodMs;
        std::uint64_t due;
    };
    void Queue(std::uint64_t channel, const Event& event);
    void Disconnect(std::uint64_t channel);
    void SetTimer(std::uint64_t channel, int timerId, int periodMs);
    void KillTimer(std::uint64_t channel, int timerId);
    void AddLine(Line* line);
    void RemoveLine(Line* line);

  private:
    // Whatever is ready now: due timers, signalled lines, posted events. Never waits.
    void Pump();
    void RunDueTimers();
    void ServeLines();
    void DeliverQueued();
    DWORD NextWaitMs() const;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);

    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::map<std::uint64_t, EventHandler*> handlers_;
    std::vector<Timer> timers_;
    std::vector<Line*> lines_;
    std::uint64_t nextChannel_ = 1;
    // Events from any thread: the queue under its lock, and an event object that wakes the loop.
    std::mutex queueMutex_;
    std::deque<std::pair<std::uint64_t, Event>> queue_;
    HANDLE wake_ = nullptr;
    HWND window_ = nullptr;  // message-only: the timer that keeps a modal loop serving the host
    bool quit_ = false;
    bool pumping_ = false;
};

}  // namespace ov::win32
