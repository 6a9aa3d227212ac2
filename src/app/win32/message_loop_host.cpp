/*
 * Implements the event host on one thread's Win32 message loop. Run waits for the wake event and
 * each watched line's event objects, no longer than NextWaitMs allows. Each time it wakes, it
 * calls Pump to run due timers, serve ready lines and deliver posted events, and then drains the
 * window messages. Channels and line watches are thin handles that call back into the host by
 * channel id or by pointer. The handler map and the timer and line lists belong to the event
 * thread; only the queue is shared with other threads, under queueMutex_.
 */
#include "app/win32/message_loop_host.h"

#include <mmsystem.h>

#include <algorithm>
#include <stdexcept>

namespace ov::win32 {

namespace {

// While a modal loop runs, the host is served from a window timer this often.
constexpr UINT kModalServiceMs = 10;
// The id WindowProc recognises as the host's own service timer.
constexpr UINT_PTR kModalTimer = 1;

}  // namespace

// A watched line: its event objects and what the loop calls when one is signalled.
struct MessageLoopHost::Line : LineWatch {
    // Adds itself to the host when built and removes itself when destroyed, so lines_ holds only
    // live watches.
    Line(MessageLoopHost& host, LineHandles handles, LineHandler& handler)
        : host_(host),
          read(reinterpret_cast<HANDLE>(handles.read)),
          write(reinterpret_cast<HANDLE>(handles.write)),
          handler(handler) {
        host_.AddLine(this);
    }
    ~Line() override { host_.RemoveLine(this); }
    // A negative bound counts as 0; for example, boundMs 500 at tick 1000 sets writesDue to 1500.
    void WatchWrites(int boundMs) override {
        watchingWrites = true;
        writesDue = host_.TickCount() + static_cast<std::uint64_t>(std::max(boundMs, 0));
    }
    void StopWatchingWrites() override { watchingWrites = false; }

    MessageLoopHost& host_;
    HANDLE read;
    HANDLE write;
    LineHandler& handler;
    bool watchingWrites = false;
    std::uint64_t writesDue = 0;
};

namespace {

// Forwards everything to the host under its channel id. Destroying it removes the handler and the
// handler's timers; events still queued for the id are skipped when DeliverQueued finds no handler
// for it.
class Channel : public EventChannel {
  public:
    Channel(MessageLoopHost& host, std::uint64_t id, EventHandler& handler)
        : host_(host), id_(id), handler_(handler) {}
    ~Channel() override { host_.Disconnect(id_); }

    void Post(const Event& event) override { host_.Queue(id_, event); }
    void Deliver(const Event& event) override { handler_.OnEvent(event); }
    std::unique_ptr<LineWatch> WatchLine(LineHandles line, LineHandler& handler) override {
        return std::make_unique<MessageLoopHost::Line>(host_, line, handler);
    }
    void StartTimer(int timerId, int periodMs) override { host_.SetTimer(id_, timerId, periodMs); }
    void StopTimer(int timerId) override { host_.KillTimer(id_, timerId); }
    std::uint64_t TickCount() const override { return host_.TickCount(); }

  private:
    MessageLoopHost& host_;
    std::uint64_t id_;
    EventHandler& handler_;
};

}  // namespace

MessageLoopHost::MessageLoopHost() {
    // The wake event is auto-reset, so one wait consumes one SetEvent; this is why DeliverQueued
    // signals it again when events remain.
    wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake_ == nullptr) throw std::runtime_error("CreateEvent failed");
    // The sync source ticks every 3 ms: the system's wait granularity must be finer than that.
    ::timeBeginPeriod(1);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OV58xxEventHost";
    ::RegisterClassW(&windowClass);
    window_ = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, windowClass.hInstance, nullptr);
    // Without this window, Run still serves the host, but nothing serves it inside a modal loop.
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ::SetTimer(window_, kModalTimer, kModalServiceMs, nullptr);
    }
}

MessageLoopHost::~MessageLoopHost() {
    if (window_ != nullptr) ::DestroyWindow(window_);
    ::timeEndPeriod(1);
    ::CloseHandle(wake_);
}

LRESULT CALLBACK MessageLoopHost::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_TIMER && w == kModalTimer) {
        auto* host = reinterpret_cast<MessageLoopHost*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (host != nullptr) host->Pump();
        return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
}

std::unique_ptr<EventChannel> MessageLoopHost::Connect(EventHandler& handler) {
    // Ids start at 1 and only grow, so a later channel never takes a disconnected id, and stale
    // queued events cannot reach a new handler.
    const std::uint64_t id = nextChannel_++;
    handlers_[id] = &handler;
    return std::make_unique<Channel>(*this, id, handler);
}

std::uint64_t MessageLoopHost::TickCount() const {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now() - start_).count());
}

void MessageLoopHost::Quit() {
    quit_ = true;
    ::SetEvent(wake_);
}

void MessageLoopHost::Disconnect(std::uint64_t channel) {
    handlers_.erase(channel);
    std::erase_if(timers_, [channel](const Timer& t) { return t.channel == channel; });
}

// Callable from any thread: the lock covers only the push, and SetEvent wakes Run's wait.
void MessageLoopHost::Queue(std::uint64_t channel, const Event& event) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.emplace_back(channel, event);
    }
    ::SetEvent(wake_);
}

void MessageLoopHost::SetTimer(std::uint64_t channel, int timerId, int periodMs) {
    // Starting an id that is already running replaces that timer, and periods below 1 ms become 1;
    // for example, periodMs 3 at tick 100 is first due at 103.
    KillTimer(channel, timerId);
    const int period = std::max(periodMs, 1);
    timers_.push_back({channel, timerId, period, TickCount() + static_cast<std::uint64_t>(period)});
}

void MessageLoopHost::KillTimer(std::uint64_t channel, int timerId) {
    std::erase_if(timers_, [&](const Timer& t) { return t.channel == channel && t.id == timerId; });
}

void MessageLoopHost::AddLine(Line* line) { lines_.push_back(line); }

void MessageLoopHost::RemoveLine(Line* line) { std::erase(lines_, line); }

void MessageLoopHost::RunDueTimers() {
    const std::uint64_t now = TickCount();
    // Each due timer once per turn, found afresh each time: a handler may start or stop timers,
    // its own and others', and end channels.
    std::vector<std::pair<std::uint64_t, int>> due;
    for (const Timer& t : timers_)
        if (t.due <= now) due.emplace_back(t.channel, t.id);
    for (const auto& [channel, id] : due) {
        const auto timer = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) {
            return t.channel == channel && t.id == id;
        });
        // A handler earlier in this turn may have killed this timer, or restarted it with a later
        // due time; either way it does not fire now.
        if (timer == timers_.end() || timer->due > now) continue;
        // A periodic timer late by more than its period does not fire for the ticks it missed.
        timer->due = std::max(timer->due + static_cast<std::uint64_t>(timer->periodMs), now + 1);
        const auto handler = handlers_.find(channel);
        if (handler != handlers_.end()) handler->second->OnTimer(id);
    }
}

void MessageLoopHost::ServeLines() {
    // A copy: a handler may end its own watch or another's.
    const std::vector<Line*> lines = lines_;
    for (Line* line : lines) {
        auto alive = [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); };
        if (!alive()) continue;
        if (::WaitForSingleObject(line->read, 0) == WAIT_OBJECT_0) line->handler.OnLineReadable();
        if (!alive() || !line->watchingWrites) continue;
        if (::WaitForSingleObject(line->write, 0) == WAIT_OBJECT_0) {
            line->handler.OnLineWritable();
        } else if (TickCount() >= line->writesDue) {
            line->watchingWrites = false;
            line->handler.OnWritesStuck();
        }
    }
}

void MessageLoopHost::DeliverQueued() {
    // What was queued when the turn began, one at a time and in order; what is posted meanwhile
    // waits for the next turn.
    std::size_t pending = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Counting first means a handler that posts to its own channel cannot keep this loop going
        // within one turn.
        pending = queue_.size();
    }
    for (; pending > 0 && !quit_; --pending) {
        std::pair<std::uint64_t, Event> next;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (queue_.empty()) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        const auto it = handlers_.find(next.first);
        if (it != handlers_.end()) it->second->OnEvent(next.second);
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Leftover events set the auto-reset wake event again, so Run does not sleep past them.
    if (!queue_.empty()) ::SetEvent(wake_);
}

void MessageLoopHost::Pump() {
    // A handler that opens a modal box re-enters here from the box's loop; the inner turn must
    // not serve what the outer one is in the middle of.
    if (pumping_) return;
    pumping_ = true;
    RunDueTimers();
    ServeLines();
    DeliverQueued();
    pumping_ = false;
}

// Returns 0 when events are queued; otherwise the time until the earliest timer or write deadline,
// capped at 60 s, or INFINITE when nothing is pending. For example, the earliest due time 1050 at
// now 1047 gives 3.
DWORD MessageLoopHost::NextWaitMs() const {
    {
        std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(queueMutex_));
        if (!queue_.empty()) return 0;
    }
    std::uint64_t next = UINT64_MAX;
    for (const Timer& t : timers_) next = std::min(next, t.due);
    for (const Line* line : lines_)
        if (line->watchingWrites) next = std::min(next, line->writesDue);
    if (next == UINT64_MAX) return INFINITE;
    const std::uint64_t now = TickCount();
    return next <= now ? 0 : static_cast<DWORD>(std::min<std::uint64_t>(next - now, 60000));
}

void MessageLoopHost::Run(HWND dialog) {
    while (!quit_) {
        // The handle list is rebuilt on every turn, because lines come and go and their write
        // watching changes between turns.
        std::vector<HANDLE> handles = {wake_};
        for (const Line* line : lines_) {
            handles.push_back(line->read);
            if (line->watchingWrites) handles.push_back(line->write);
        }
        ::MsgWaitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(),
                                      NextWaitMs(), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        // Pump runs after every wake, whatever caused it, since a timeout means a timer or a write
        // deadline has come due.
        Pump();
        MSG message;
        // All waiting messages are drained on each turn; a WM_QUIT ends Run even when Quit was not
        // called.
        while (!quit_ && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit_ = true;
                break;
            }
            if (dialog != nullptr && ::IsDialogMessageW(dialog, &message)) continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

}  // namespace ov::win32
