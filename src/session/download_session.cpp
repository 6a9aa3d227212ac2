/*
 * Drives one download run from events the owner passes in: the start, the line opening, received
 * bytes, timer wakes and the gate's answer. Each event carries the current time and runs through
 * Guarded. Guarded turns exceptions into a fault ending and then asks for a wake at the earliest
 * of the sync, handshake, reply-check and splitter deadlines. Received bytes are cut into units,
 * and frames go to the engine. The engine's result decides whether the next frame is sent, a reply
 * timer starts, the gate is asked about the chip, or the run ends. While the gate decides,
 * received units are held back and replayed afterwards. Finish ends the run once and clears every
 * timer.
 */
#include "session/download_session.h"

#include <algorithm>
#include <exception>

#include "common/loader_error.h"
#include "log/log_view.h"
#include "ui/ui_texts.h"

namespace ov {

namespace {

// The sync pattern is sent again this often until the engine no longer needs the handshake.
constexpr std::uint64_t kSyncPeriodMs = 3;
// The reply time-out is looked at this often, as the boot loader's own tools do.
constexpr std::uint64_t kReplyCheckMs = 100;
// Payload bytes a second at 921600 baud, 8N1.
constexpr std::uint64_t kLineBytesPerSecond = 92160;

// Written to the log view and also used as the reason and the end message of a handshake time-out.
const char* const kHandshakeTimeoutText = "握手超时!\n设备无响应或连接异常";
// The reply time-out's log text and reason; its end message is kDownloadDone with ExitCode::Done.
const char* const kReplyTimeoutText = "on timer 超时!\n接收回复超时";
// The end message for every end by the chip, for a refusal and for a reply time-out.
const char* const kDownloadDone = "下载完成";

// An empty value means no deadline: Earliest(nullopt, 40) is 40, and Earliest(30, 40) is 30.
std::optional<std::uint64_t> Earliest(std::optional<std::uint64_t> a,
                                      std::optional<std::uint64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// An unset deadline is never due; one equal to now is.
bool Due(const std::optional<std::uint64_t>& at, std::uint64_t now) { return at && *at <= now; }

}  // namespace

DownloadSession::DownloadSession(const DownloadRequest& request,
                                 std::unique_ptr<ProtocolEngine> engine, ProgressView& view,
                                 DownloadLog& log, SessionActions& actions, std::string lastCsn)
    : request_(request),
      engine_(std::move(engine)),
      view_(view),
      log_(log),
      actions_(actions),
      lastCsn_(std::move(lastCsn)) {}

template <typename Step>
void DownloadSession::Guarded(Step&& step) {
    // Once the run has ended, every later event is ignored.
    if (ended_) return;
    try {
        step();
    } catch (const LoaderError& e) {
        // A LoaderError keeps its cause in the result; other exceptions carry only their text.
        Finish({.result = {.outcome = RunOutcome::Error,
                           .code = ExitCode::Fault,
                           .message = e.what(),
                           .cause = e.Cause(),
                           .reason = e.what()},
                .failureBar = true});
    } catch (const std::exception& e) {
        Finish({.result = {.outcome = RunOutcome::Error,
                           .code = ExitCode::Fault,
                           .message = e.what(),
                           .reason = e.what()},
                .failureBar = true});
    }
    // After Finish, no wake is asked for, since Finish has already cancelled it.
    if (!ended_) ScheduleWake();
}

void DownloadSession::Begin(std::uint64_t nowMs) {
    now_ = nowMs;
    Guarded([&] {
        // A limit of 0 leaves handshakeAt_ unset, so the handshake waits without end.
        if (request_.handshakeTimeoutMs > 0)
            handshakeAt_ = now_ + static_cast<std::uint64_t>(request_.handshakeTimeoutMs);
    });
}

void DownloadSession::LineOpen(std::uint64_t nowMs) {
    now_ = nowMs;
    Guarded([&] {
        // The first sync pattern goes out one period after the line opens.
        syncAt_ = now_ + kSyncPeriodMs;
        view_.SetPhase(RunPhase::Handshake);
    });
}

void DownloadSession::OnBytes(const std::uint8_t* bytes, std::size_t count, std::uint64_t nowMs) {
    // Time never runs backwards here: an older timestamp leaves now_ as it was.
    now_ = std::max(now_, nowMs);
    Guarded([&] {
        std::vector<ReceivedUnit> units;
        splitter_.Push(bytes, count, now_, units);
        OnUnits(units);
    });
}

void DownloadSession::OnTime(std::uint64_t nowMs) {
    now_ = std::max(now_, nowMs);
    Guarded([&] {
        // The sync pattern goes out until the chip answers; its answer ends the handshake wait.
        if (Due(syncAt_, now_)) {
            if (engine_->NeedHandShake()) {
                SendFrame(engine_->SyncPattern().data(), kSyncPatternSize, false);
                // The next send is counted from the last due time to keep the period steady. A
                // loop that fell behind restarts from now instead of sending a burst. With syncAt_
                // 100: at now 101 the next is 103; at now 110, 103 <= 110, so it becomes 113.
                syncAt_ = *syncAt_ + kSyncPeriodMs;
                if (*syncAt_ <= now_) syncAt_ = now_ + kSyncPeriodMs;
            } else {
                // With the handshake done, its sync timer and its deadline are both dropped.
                syncAt_.reset();
                handshakeAt_.reset();
            }
        }
        if (Due(handshakeAt_, now_)) {
            handshakeAt_.reset();
            // When the deadline comes but the handshake has finished, the run simply goes on.
            if (engine_->NeedHandShake()) {
                TimedOut(kHandshakeTimeoutText, ExitCode::HandshakeTimeout, kHandshakeTimeoutText,
                         false);
                return;
            }
        }
        if (Due(replyCheckAt_, now_)) {
            const std::uint64_t elapsed = now_ - replyStart_;
            // Checked only every kReplyCheckMs, so a time-out can come up to one period late.
            // Start 1000 with limit 5000: at 6000, elapsed 5000 is within the limit and the next
            // check is 6100; at 6100, elapsed 5100 ends the run.
            if (elapsed <= static_cast<std::uint64_t>(replyLimitMs_)) {
                replyCheckAt_ = *replyCheckAt_ + kReplyCheckMs;
            } else {
                replyCheckAt_.reset();
                // A reply time-out lets a batch go on to its next run.
                TimedOut(kReplyTimeoutText, ExitCode::Done, kDownloadDone, true);
                return;
            }
        }
        // A frame that stopped short was noise: what it took in is looked at again.
        std::vector<ReceivedUnit> units;
        splitter_.Tick(now_, units);
        OnUnits(units);
    });
}

void DownloadSession::OnUnits(const std::vector<ReceivedUnit>& units) {
    for (const auto& unit : units) {
        // A unit that ended the run stops the units after it.
        if (ended_) return;  // what came after the run's end is not looked at
        // While the gate decides, units queue in arrival order and are replayed by GateDecided.
        if (awaiting_)
            deferred_.push_back(unit);
        else
            OnUnit(unit);
    }
}

void DownloadSession::TimedOut(const char* text, ExitCode code, const char* message,
                               bool nextInBatch) {
    view_.AppendLogView(std::string(text) + "\n", kLogPlain);
    Finish({.result =
                {.outcome = RunOutcome::Timeout, .code = code, .message = message, .reason = text},
            .failureBar = true,
            .nextInBatch = nextInBatch});
}

void DownloadSession::EndedByChip(RunOutcome outcome, bool nextInBatch, std::string verifiedCsn) {
    Finish({.result = {.outcome = outcome,
                       .code = ExitCode::Done,
                       .message = kDownloadDone,
                       .reason = engine_->LastShown()},
            .nextInBatch = nextInBatch,
            .verifiedCsn = std::move(verifiedCsn)});
}

void DownloadSession::OnUnit(const ReceivedUnit& unit) {
    if (!unit.frame) {
        // Units that are not frames are only logged, with a fixed count of 1.
        log_.Line("OnReceiveData:未知数据:%d\n", 1);
        return;
    }
    if (request_.debugMode) log_.Line("OnReceiveData: frame of %zu bytes\n", unit.bytes.size());
    // A frame the engine does not accept neither stops the reply timer nor changes the phase.
    if (!engine_->AcceptsFrame(unit.bytes)) return;
    // An accepted reply stops the check. A new one starts only when a frame goes out with a timer,
    // or when a bounded wait begins.
    replyCheckAt_.reset();
    view_.SetPhase(RunPhase::Exchange);
    HandleResult(engine_->OnFrame(unit.bytes));
}

void DownloadSession::HandleResult(const EngineResult& result) {
    switch (result.outcome) {
        case Outcome::Continue:
            if (!result.csn.empty()) {
                view_.ReportChip(engine_->Chip());
                view_.AppendLogView("csn:" + result.csn, kLogPlain);
                // The same chip as the last run, with continuous download off, is refused; a batch
                // still goes on.
                if (result.csn == lastCsn_ && !request_.continuousDownload) {
                    view_.AppendLogView(Texts().sameSn, kLogPlain);
                    Finish({.result = {.outcome = RunOutcome::Refused,
                                       .code = ExitCode::Done,
                                       .message = kDownloadDone,
                                       .reason = Texts().sameSn},
                            .nextInBatch = true});
                    return;
                }
                // The chip waits for its step-2 request while the gate decides, so no reply
                // time-out runs: the wait is ours, not the chip's.
                awaiting_ = AwaitedChip{
                    result.csn,
                    std::vector<std::uint8_t>(result.frame, result.frame + result.frameSize)};
                // While asking_ is set, an answer given inside AskGate only stores the verdict; it
                // is taken up just below, within this same guarded step.
                asking_ = true;
                actions_.AskGate(engine_->Chip());
                asking_ = false;
                if (verdict_) GateDecided();
                return;
            }
            // A frame that carries no serial number just leads to the next send.
            SendNext(result.frame, result.frameSize);
            break;
        case Outcome::Wait:
        case Outcome::KeyWritten:
            log_.Line(result.outcome == Outcome::Wait ? "第一次下载超时\n" : "正在下载公钥\n");
            // The boot loader takes over; a script must not wait for it forever.
            if (request_.boundedWaits) StartReplyTimer(request_.dataTimeoutMs);
            break;
        case Outcome::FinishedWithExtras:
            // Only a run with additional files remembers its chip.
            EndedByChip(RunOutcome::Verified, true, currentCsn_);
            break;
        case Outcome::Failed:
            // A failed chip does not start the next run of a batch.
            EndedByChip(RunOutcome::Failed, false);
            break;
        case Outcome::Finished:
        case Outcome::EfuseChecked:
            EndedByChip(RunOutcome::Verified, true);
            break;
    }
}

void DownloadSession::SendNext(const std::uint8_t* frame, std::size_t size) {
    // No frame left to send: without boundedWaits no timer starts, and the run waits for the chip.
    if (frame != nullptr && size > 0)
        SendFrame(frame, size, true);
    else if (request_.boundedWaits)
        StartReplyTimer(VerifyWaitMs());  // the last data frame is out
}

void DownloadSession::GateAnswered(ChipVerdict verdict, std::uint64_t nowMs) {
    // Answers after the end, answers with no question pending, and any answer after the first are
    // all ignored.
    if (ended_ || !awaiting_ || verdict_) return;
    verdict_ = std::move(verdict);
    if (asking_) return;  // answered within the question: taken up when it returns
    now_ = std::max(now_, nowMs);
    Guarded([&] { GateDecided(); });
}

void DownloadSession::GateDecided() {
    // Both are taken out before anything is sent, so a later question starts from an empty state.
    const AwaitedChip chip = std::move(*awaiting_);
    const ChipVerdict refusal = std::move(*verdict_);
    awaiting_.reset();
    verdict_.reset();
    // A set verdict holds the refusal text; an empty one lets the chip through.
    if (refusal) {
        view_.AppendLogView(*refusal, kLogPlain);
        Finish({.result = {.outcome = RunOutcome::Refused,
                           .code = ExitCode::Done,
                           .message = kDownloadDone,
                           .reason = *refusal}});
        return;
    }
    // Kept for a run that ends with additional files, which reports it as the verified chip.
    currentCsn_ = chip.csn;
    SendNext(chip.next.data(), chip.next.size());
    // What the chip sent while the gate decided is looked at now.
    std::vector<ReceivedUnit> units;
    // The swap empties deferred_ before the replay, so units held back by a new question go into a
    // fresh list.
    units.swap(deferred_);
    OnUnits(units);
}

void DownloadSession::SendFrame(const std::uint8_t* bytes, std::size_t count, bool withReplyTimer) {
    // The timer starts before the send, so it counts from now_.
    if (withReplyTimer) StartReplyTimer(request_.dataTimeoutMs);
    actions_.Send(bytes, count);
}

void DownloadSession::StartReplyTimer(int limitMs) {
    replyStart_ = now_;
    replyLimitMs_ = limitMs;
    // The first check comes one period after the start.
    replyCheckAt_ = now_ + kReplyCheckMs;
}

int DownloadSession::VerifyWaitMs() const {
    const std::uint64_t bytes = engine_->File().ImageLength();
    const auto coefficient = static_cast<std::uint64_t>(std::max(1, engine_->TimeoutCoefficient()));
    // The time to send the whole image at the line's rate, scaled by the engine's coefficient,
    // counted as at least 1. For 921600 bytes with a coefficient of 2, that is 2 * 921600 * 1000 /
    // 92160 = 20000 ms.
    const std::uint64_t verifyMs = coefficient * bytes * 1000 / kLineBytesPerSecond;
    // The wait is never shorter than the reply time-out, and it is capped so that it fits in an
    // int.
    return static_cast<int>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(verifyMs, static_cast<std::uint64_t>(request_.dataTimeoutMs)),
        INT32_MAX / 2));
}

void DownloadSession::Finish(SessionEnd end) {
    // Only the first ending counts; later calls change nothing.
    if (ended_) return;
    ended_ = true;
    syncAt_.reset();
    handshakeAt_.reset();
    replyCheckAt_.reset();
    // The wake is cancelled before End is called.
    actions_.WakeAt(std::nullopt);
    actions_.End(end);
}

void DownloadSession::ScheduleWake() {
    // The splitter's deadline is included so that a frame left unfinished is looked at again in
    // time.
    actions_.WakeAt(Earliest(Earliest(syncAt_, handshakeAt_),
                             Earliest(replyCheckAt_, splitter_.NextDeadline())));
}

}  // namespace ov
