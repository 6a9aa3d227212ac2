#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include "common/event_host.h"

namespace ov::test {

// A channel on real time that collects what a serial port delivers and posts. While a test
// waits on it, it is the port's event loop: it watches the port's line (poll(); Windows: the
// line's event objects) and makes the calls the loop makes, the writes' bound included.
class EventRecorder : public EventChannel {
  public:
    using Clock = std::chrono::steady_clock;

    void Post(const Event& event) override { events_.push_back(event); }
    void Deliver(const Event& event) override { events_.push_back(event); }
    void StartTimer(int, int) override {}
    void StopTimer(int) override {}
    std::uint64_t TickCount() const override { return 0; }
    std::unique_ptr<LineWatch> WatchLine(LineHandles line, LineHandler& handler) override {
        line_ = Line{line, &handler, false, std::nullopt};
        return std::make_unique<Watch>(*this, ++watches_);
    }

    // The next event, running the line until one comes or `timeout` passes.
    std::optional<Event> Next(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (events_.empty() && Run(end)) {
        }
        if (events_.empty()) return std::nullopt;
        const Event e = events_.front();
        events_.pop_front();
        return e;
    }
    // Waits for the line until `end` and makes the first call it needs; false when the time is
    // up without one.
    bool Run(Clock::time_point end) {
        auto until = end;
        if (line_ && line_->stuckAt) until = std::min(until, *line_->stuckAt);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        const int wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
#ifdef _WIN32
        if (!line_) {
            ::Sleep(static_cast<DWORD>(wait));
            return Clock::now() < end;
        }
        const HANDLE handles[2] = {reinterpret_cast<HANDLE>(line_->handles.read),
                                   reinterpret_cast<HANDLE>(line_->handles.write)};
        const DWORD which = ::WaitForMultipleObjects(line_->writes ? 2 : 1, handles, FALSE,
                                                     static_cast<DWORD>(wait));
        if (which == WAIT_OBJECT_0) {
            line_->handler->OnLineReadable();
            return true;
        }
        if (which == WAIT_OBJECT_0 + 1) {
            line_->handler->OnLineWritable();
            return true;
        }
#else
        if (!line_) {
            ::poll(nullptr, 0, wait);
            return Clock::now() < end;
        }
        pollfd p{static_cast<int>(line_->handles.read),
                 static_cast<short>(POLLIN | (line_->writes ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, wait) > 0) {
            if (p.revents & (POLLIN | POLLHUP | POLLERR))
                line_->handler->OnLineReadable();
            else if (p.revents & POLLOUT)
                line_->handler->OnLineWritable();
            return true;
        }
#endif
        if (line_->stuckAt && Clock::now() >= *line_->stuckAt) {
            line_->stuckAt.reset();
            line_->handler->OnWritesStuck();
            return true;
        }
        return Clock::now() < end;
    }

  private:
    struct Line {
        LineHandles handles;
        LineHandler* handler;
        bool writes;
        std::optional<Clock::time_point> stuckAt;
    };
    class Watch : public LineWatch {
      public:
        Watch(EventRecorder& owner, int id) : owner_(owner), id_(id) {}
        ~Watch() override {
            if (owner_.watches_ == id_) owner_.line_.reset();
        }
        void WatchWrites(int boundMs) override {
            owner_.line_->writes = true;
            owner_.line_->stuckAt = Clock::now() + std::chrono::milliseconds(boundMs);
        }
        void StopWatchingWrites() override {
            owner_.line_->writes = false;
            owner_.line_->stuckAt.reset();
        }

      private:
        EventRecorder& owner_;
        int id_;
    };

    std::optional<Line> line_;  // the line of the last watch, while it lasts
    int watches_ = 0;
    std::deque<Event> events_;
};

}  // namespace ov::test
