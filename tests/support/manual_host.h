#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "common/event_host.h"

namespace ov::test {

// The event host on a virtual clock: time moves only when a test runs it, so time-outs are
// tested to the millisecond without waiting. Several channels share its queue and clock. A
// watched line is looked at (without waiting) whenever nothing else is due, before time moves;
// its writes' bound runs on the virtual clock.
class ManualHost : public EventHost {
  public:
    std::unique_ptr<EventChannel> Connect(EventHandler& handler) override {
        const int id = nextId_++;
        handlers_[id] = &handler;
        return std::make_unique<Channel>(*this, id);
    }
    std::uint64_t TickCount() const override { return now_; }
    void Quit() override { quit = true; }

    // Delivers the event to the channel's handler `delayMs` from now.
    void PostAfter(EventChannel* channel, int delayMs, const Event& event) {
        delayed_.emplace(now_ + static_cast<std::uint64_t>(delayMs), Queued{IdOf(channel), event});
    }
    // Runs `action` on the event thread `delayMs` from now: what the loop does when a line's
    // bytes arrive, on the virtual clock.
    void CallAfter(int delayMs, std::function<void()> action) {
        calls_.emplace(now_ + static_cast<std::uint64_t>(delayMs), std::move(action));
    }
    // Whether any channel runs this timer.
    bool TimerRunning(int timerId) const {
        return std::any_of(timers_.begin(), timers_.end(),
                           [&](const auto& t) { return t.first.second == timerId; });
    }

    // Runs events and timers until `done` holds, nothing is left to happen, or `limitMs` of
    // virtual time pass. Returns whether `done` held.
    bool RunUntil(const std::function<bool()>& done, std::uint64_t limitMs) {
        const std::uint64_t end = now_ + limitMs;
        for (;;) {
            if (done()) return true;
            if (DeliverOne()) continue;
            if (ServeLine()) continue;
            std::uint64_t next = UINT64_MAX;
            for (const auto& [key, t] : timers_) next = std::min(next, t.due);
            for (const auto& [id, line] : lines_)
                if (line.stuckAt) next = std::min(next, *line.stuckAt);
            if (!delayed_.empty()) next = std::min(next, delayed_.begin()->first);
            if (!calls_.empty()) next = std::min(next, calls_.begin()->first);
            if (holdClock && holdClock()) {
                // Another thread owes an answer (a ledger's): time waits for it, in real time.
                WaitForPosted();
                if (holdClock()) holdClock = {};  // none came: a test must not hang on it
                continue;
            }
            if (next == UINT64_MAX || next > end) {
                now_ = std::max(now_, std::min(end, next == UINT64_MAX ? end : next));
                return done();
            }
            now_ = std::max(now_, next);
            if (!calls_.empty() && calls_.begin()->first <= now_) {
                const std::function<void()> action = std::move(calls_.begin()->second);
                calls_.erase(calls_.begin());
                action();
                continue;
            }
            if (!delayed_.empty() && delayed_.begin()->first <= now_) {
                const Queued q = delayed_.begin()->second;
                delayed_.erase(delayed_.begin());
                Deliver(q);
                continue;
            }
            if (StuckLine()) continue;
            for (auto& [key, t] : timers_) {
                if (t.due > now_) continue;
                t.due = now_ + static_cast<std::uint64_t>(t.period);
                const auto [channel, timerId] = key;
                const auto handler = handlers_.find(channel);
                if (handler == handlers_.end()) break;
                handler->second->OnTimer(timerId);
                break;  // the handler may have changed the timers
            }
        }
    }
    void RunFor(std::uint64_t ms) {
        RunUntil([] { return false; }, ms);
    }

    bool quit = false;
    // While this holds, virtual time does not move on: the host waits up to 30 s of real time
    // for an event another thread posts.
    std::function<bool()> holdClock;

  private:
    void WaitForPosted() {
        for (int waited = 0; waited < 30000; ++waited) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!queue_.empty()) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    struct Timer {
        int period;
        std::uint64_t due;
    };
    struct Queued {
        int channel;
        Event event;
    };
    class Channel : public EventChannel {
      public:
        Channel(ManualHost& host, int id) : host_(host), id_(id) {}
        ~Channel() override { host_.Disconnect(id_); }
        void Post(const Event& event) override {
            std::lock_guard<std::mutex> lock(host_.mutex_);
            host_.queue_.push_back({id_, event});
        }
        void Deliver(const Event& event) override { host_.Deliver({id_, event}); }
        std::unique_ptr<LineWatch> WatchLine(LineHandles line, LineHandler& handler) override {
            const int id = host_.nextLineId_++;
            host_.lines_[id] = {line, &handler, false, std::nullopt};
            return std::make_unique<Watch>(host_, id);
        }
        void StartTimer(int timerId, int periodMs) override {
            host_.timers_[{id_, timerId}] = {periodMs,
                                             host_.now_ + static_cast<std::uint64_t>(periodMs)};
        }
        void StopTimer(int timerId) override { host_.timers_.erase({id_, timerId}); }
        std::uint64_t TickCount() const override { return host_.now_; }
        int Id() const { return id_; }

      private:
        ManualHost& host_;
        int id_;
    };

    struct Line {
        LineHandles handles;
        LineHandler* handler;
        bool writes;
        std::optional<std::uint64_t> stuckAt;
    };
    class Watch : public LineWatch {
      public:
        Watch(ManualHost& host, int id) : host_(host), id_(id) {}
        ~Watch() override { host_.lines_.erase(id_); }
        void WatchWrites(int boundMs) override {
            auto& line = host_.lines_.at(id_);
            line.writes = true;
            line.stuckAt = host_.now_ + static_cast<std::uint64_t>(boundMs);
        }
        void StopWatchingWrites() override {
            auto& line = host_.lines_.at(id_);
            line.writes = false;
            line.stuckAt.reset();
        }

      private:
        ManualHost& host_;
        int id_;
    };

    // One call for the first watched line found ready now, as the loop would make it.
#ifdef _WIN32
    // Windows: the line's overlapped read and write signal their event objects when they finish.
    bool ServeLine() {
        auto signalled = [](std::intptr_t handle) {
            return ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0;
        };
        for (const auto& [id, line] : lines_) {
            if (signalled(line.handles.read)) {
                line.handler->OnLineReadable();
                return true;  // the call may have ended any watch
            }
            if (line.writes && signalled(line.handles.write)) {
                line.handler->OnLineWritable();
                return true;
            }
        }
        return false;
    }
#else
    bool ServeLine() {
        for (const auto& [id, line] : lines_) {
            pollfd p{static_cast<int>(line.handles.read),
                     static_cast<short>(POLLIN | (line.writes ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 0) <= 0) continue;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                line.handler->OnLineReadable();
                return true;  // the call may have ended any watch
            }
            if (p.revents & POLLOUT) {
                line.handler->OnLineWritable();
                return true;
            }
        }
        return false;
    }
#endif
    bool StuckLine() {
        for (auto& [id, line] : lines_) {
            if (!line.stuckAt || *line.stuckAt > now_) continue;
            line.stuckAt.reset();
            line.handler->OnWritesStuck();
            return true;
        }
        return false;
    }

    static int IdOf(EventChannel* channel) {
        auto* own = dynamic_cast<Channel*>(channel);
        return own != nullptr ? own->Id() : -1;
    }
    void Disconnect(int id) {
        handlers_.erase(id);
        for (auto it = timers_.begin(); it != timers_.end();)
            it = it->first.first == id ? timers_.erase(it) : std::next(it);
    }
    void Deliver(const Queued& q) {
        const auto handler = handlers_.find(q.channel);
        if (handler != handlers_.end()) handler->second->OnEvent(q.event);
    }
    bool DeliverOne() {
        Queued q;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) return false;
            q = queue_.front();
            queue_.pop_front();
        }
        Deliver(q);
        return true;
    }

    int nextId_ = 1;
    int nextLineId_ = 1;
    std::map<int, Line> lines_;
    std::map<int, EventHandler*> handlers_;
    std::uint64_t now_ = 0;
    std::map<std::pair<int, int>, Timer> timers_;
    std::multimap<std::uint64_t, Queued> delayed_;
    std::multimap<std::uint64_t, std::function<void()>> calls_;
    std::mutex mutex_;
    std::deque<Queued> queue_;
};

}  // namespace ov::test
