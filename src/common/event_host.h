#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ov {

// The window messages of the download: numbered from the platform's first user message.
enum EventId : int {
    kDataReceived = 1225,  // bytes: what the line received; wParam: their count
    kPortError = 1226,     // wParam: the system's cause (an errno value), 0 when none is known
};

struct Event {
    Event(int eventId = 0, std::int64_t w = 0, std::int64_t l = 0, std::uint64_t from = 0,
          std::shared_ptr<const std::vector<std::uint8_t>> received = {})
        : id(eventId), wParam(w), lParam(l), source(from), bytes(std::move(received)) {}

    int id;
    std::int64_t wParam;
    std::int64_t lParam;
    // The open of the line that posted it: a run drops what an earlier line of its own left
    // in the queue (a chip that drops its line as it re-enumerates after the last reply).
    std::uint64_t source;
    // What was received, for kDataReceived: what one look at the line found, in one piece.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// Receives what the host delivers, always on the event thread.
class EventHandler {
  public:
    virtual ~EventHandler() = default;
    virtual void OnEvent(const Event& event) = 0;
    virtual void OnTimer(int timerId) = 0;
};

// How the event loop waits on an open line. POSIX: the line's descriptor, for both. Windows:
// the event objects its overlapped read and its overlapped write signal when they finish.
struct LineHandles {
    std::intptr_t read = -1;
    std::intptr_t write = -1;
};

// What the owner of a watched line does when the loop finds the line ready, always on the event
// thread. Any of them may end the watch (the line is closed on what it said).
class LineHandler {
  public:
    virtual ~LineHandler() = default;
    // POSIX: bytes, a hang-up or an error wait on the line. Windows: the read finished.
    virtual void OnLineReadable() = 0;
    // POSIX: the line takes bytes again. Windows: the write finished.
    virtual void OnLineWritable() = 0;
    // The bound given to WatchWrites passed before StopWatchingWrites.
    virtual void OnWritesStuck() = 0;
};

// A line the event loop watches for its owner. Destroying it ends the watch at once: nothing
// more is called, not even for what the loop found in the same turn.
class LineWatch {
  public:
    virtual ~LineWatch() = default;
    // Bytes wait to be written: from here OnLineWritable comes each time the line takes more,
    // and OnWritesStuck once if `boundMs` pass before StopWatchingWrites.
    virtual void WatchWrites(int boundMs) = 0;
    virtual void StopWatchingWrites() = 0;
};

// One handler's share of the event host: its own queue of posted events and its own timers by
// id, so several runs live side by side on one loop. Destroying the channel stops its timers
// and drops what is still queued for it.
class EventChannel {
  public:
    virtual ~EventChannel() = default;
    // Thread-safe and ordered; an event posted after the channel is gone is dropped.
    virtual void Post(const Event& event) = 0;
    // Gives the event to the handler now, past the queue; on the event thread only, from a
    // line's handler, where nothing of the handler's is on the stack.
    virtual void Deliver(const Event& event) = 0;
    // Watches an open line for `handler` until the watch is destroyed, which its owner does
    // before the line closes. The line is read where it is ready: no thread of its own.
    virtual std::unique_ptr<LineWatch> WatchLine(LineHandles line, LineHandler& handler) = 0;
    virtual void StartTimer(int timerId, int periodMs) = 0;
    virtual void StopTimer(int timerId) = 0;
    virtual std::uint64_t TickCount() const = 0;  // milliseconds
};

// The event thread's loop: posted events in order, timers, a millisecond clock and the serial
// lines it watches. Nothing on it blocks: every wait is a timer or a line's readiness.
class EventHost {
  public:
    virtual ~EventHost() = default;
    virtual std::unique_ptr<EventChannel> Connect(EventHandler& handler) = 0;
    virtual std::uint64_t TickCount() const = 0;  // milliseconds
    // Ends the loop; the process ends with the run's exit code.
    virtual void Quit() = 0;
};

}  // namespace ov
