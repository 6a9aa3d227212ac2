/*
 * Drives one download against a chip's boot loader. Init loads the image and resets the run's
 * state. Each frame then passes AcceptsFrame and OnFrame, which parses the step reply and hands it
 * to that step's handler. Handlers show text on the view and return an EngineResult: the outcome
 * and, through Request, the next frame built in the download file's buffer. A failure shows the
 * step's status message and turns the bar red. The chip's stage and variant, taken at step 1,
 * together with the image's extension, later decide the signature check, key provisioning and
 * whether extra files follow step 5.
 */
#include "session/protocol_engine.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>

#include "common/ascii.h"
#include "common/loader_error.h"
#include "log/log_view.h"
#include "log/text.h"
#include "protocol/messages.h"

namespace ov {

namespace {

// A signed 16-bit word in "%04x" after its sign is extended: 0x8001 reads ffff8001.
std::string SignedHex(std::uint16_t word) {
    // Casting to int16 and then to int sign-extends the word before the unsigned conversion, so a
    // non-negative word such as 0x0012 prints 0012 while a negative one prints eight digits; 16
    // bytes hold those eight digits plus the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%04x",
                  static_cast<unsigned>(static_cast<int>(static_cast<std::int16_t>(word))));
    return text;
}

// The message a step shows for each failing reply status it defines (1 and up; 0 accepts the
// frame and shows nothing). A status past the table is one the boot loader does not define for
// that step, and shows the step's unknown error.
template <std::size_t N>
struct StatusMessages {
    std::array<ReplyMessage, N> byStatus;  // statuses 1 to N
    ReplyMessage unknown;

    // Status 0, negative statuses and any status past N all read as unknown. For kStep2Status,
    // status 3 gives byStatus[2], which is Step2VerifyError, and status 5 gives Step2Unknown.
    constexpr ReplyMessage operator[](int status) const {
        return status >= 1 && static_cast<std::size_t>(status) <= N
                   ? byStatus[static_cast<std::size_t>(status) - 1]
                   : unknown;
    }
};

using M = ReplyMessage;
constexpr StatusMessages<4> kStep2Status{
    {M::Step2CrcFailed, M::Step2LengthError, M::Step2VerifyError, M::Step2Retransmission},
    M::Step2Unknown};
constexpr StatusMessages<5> kStep3Status{
    {M::Step3CrcFailed, M::Step3LengthError, M::Step3VerifyError, M::Step3Retransmission,
     M::Step3KeyWriteFailed},
    M::Step3Unknown};
constexpr StatusMessages<5> kStep4Status{
    {M::Step4CrcFailed, M::Step4LengthError, M::Step4DownloadFailed, M::Step4Retransmission,
     M::Step4EraseFlashError},
    M::Step4Unknown};
constexpr StatusMessages<3> kStep5Status{
    {M::Step5VerifyFailed, M::Step5LengthError, M::Step5CheckError}, M::Step5Unknown};
constexpr StatusMessages<6> kStep6Status{
    {M::Step6CrcFailed, M::Step6LengthError, M::Step6OpcodeError, M::Step6Retransmission,
     M::Step6FlashError, M::Step6StartAddressError},
    M::Step6Unknown};

// The eFuse result: 0 passed, 1 failed, 2 shown as the step's CRC error.
ReplyMessage EfuseMessage(int result) {
    // Any result other than 0, 1 or 2 shows Step7Unknown; OnStep7 fails the run for every result
    // except 0.
    switch (result) {
        case 0:
            return M::Step7EfusePassed;
        case 1:
            return M::Step7EfuseFailed;
        case 2:
            return M::Step7CrcError;
        default:
            return M::Step7Unknown;
    }
}

}  // namespace

void ProtocolEngine::Init(const std::string& imagePath, const std::string& settingsPath,
                          ProgressView* progressView, DownloadLog& runLog,
                          const DownloadOptions& downloadOptions) {
    // The chip's state, the handshake flag and the resend count are reset before the image loads,
    // so a run starts again at the handshake with a coefficient of 1 until a step-1 reply gives
    // another.
    log = &runLog;
    extension.clear();
    chipStage = 0;
    needHandShake = true;
    debug = false;
    lastExtraKind = 0;
    chipInfo = 0;
    chip = {};
    resendsInARow = 0;
    timeoutCoefficient = 1;
    language = SystemLanguage();
    // Errors from loading the image or the additional files pass to the caller; the view pointer
    // is set only after both have loaded.
    file = CreateDownloadFile(imagePath, log);
    // Nothing can be flashed from an empty image, and its zero packets would divide by zero.
    if (file->ImageLength() == 0) throw LoaderError(EmptyImageText(imagePath));
    // The extension is the text after the last dot, uppercased, so fw.sigx gives SIGX. A path with
    // no dot gives an empty extension, which matches none of the signed kinds checked at step 1.
    const auto dot = imagePath.rfind('.');
    extension = AsciiUpper(dot == std::string::npos ? std::string() : imagePath.substr(dot + 1));
    if (!settingsPath.empty()) file->LoadExtraDownloadFiles(settingsPath);
    view = progressView;
    view->SetImageBytes(0, file->ImageLength());
    view->ResetProgress(file->PacketCount());
    view->stepsDone = 0;
    view->ShowPercent(0);
    options = downloadOptions;
}

bool ProtocolEngine::AcceptsFrame(std::span<const std::uint8_t> frame) const {
    // The log prints the negation of needHandShake, so it shows 1 once the handshake is done.
    if (debug) {
        // The first two bytes as one signed word; a byte the frame lacks reads 0.
        const auto head = static_cast<std::int16_t>((frame.size() > 0 ? frame[0] : 0) |
                                                    (frame.size() > 1 ? frame[1] << 8 : 0));
        log->Line("!needHandShake:%d,head %x\n", needHandShake ? 0 : 1,
                  static_cast<unsigned>(static_cast<int>(head)));
    }
    // Until the chip has answered step 1, only a frame that parses as a step-1 reply is accepted,
    // so other bytes on the line during sync are rejected. After that every frame is accepted and
    // OnFrame judges it.
    if (!needHandShake) return true;
    const auto reply = ParseStepReply(frame);
    return reply && reply->step == 1;
}

void ProtocolEngine::Show(const std::string& text) {
    lastShown = text;
    view->AppendLogView(text, kLogPlain);
}

EngineResult ProtocolEngine::Request(Outcome outcome, RequestCode request) {
    // Each case builds its frame in the download file's buffer, which the returned pointer refers
    // to. Repeat builds nothing, so file->Frame() still holds the frame last built.
    switch (request) {
        case RequestCode::Step2:
            file->BuildStep2Frame(chipStage);
            break;
        case RequestCode::Step3:
            file->BuildStep3Frame(&options);
            break;
        case RequestCode::Data:
            file->BuildDataFrame();
            break;
        case RequestCode::ExtraHeader:
        case RequestCode::ExtraData:
        case RequestCode::ExtraEnd:
            // Kept to tell, when the boot loader answers, which step-6 frame it answers.
            lastExtraKind = request == RequestCode::ExtraHeader ? kExtraHeader
                            : request == RequestCode::ExtraData ? kExtraData
                                                                : kExtraEnd;
            file->BuildExtraFileFrame(lastExtraKind);
            break;
        case RequestCode::Reboot:
            file->BuildRebootFrame();
            break;
        case RequestCode::Repeat:
            break;  // the frame last sent goes out again
    }
    // Any newly built frame restarts the resend count, so kMaxResendsInARow limits consecutive
    // repeats of one frame, not repeats over the whole run.
    if (request != RequestCode::Repeat) resendsInARow = 0;
    return EngineResult{outcome, file->Frame(), file->FrameSize(), {}};
}

std::string ProtocolEngine::Text(ReplyMessage message) const { return Message(message, language); }

EngineResult ProtocolEngine::Fail(ReplyMessage message) {
    Show(Text(message));
    view->SetBarState(BarState::Failure);
    return Plain(Outcome::Failed);
}

EngineResult ProtocolEngine::Resend(ReplyMessage message) {
    // The message naming the resend's reason is shown only in debug mode; otherwise a resend is
    // silent.
    if (debug) Show(Text(message));
    // A chip (or a line) that asks for the same frame without end would keep the run busy
    // forever and the log growing.
    if (++resendsInARow > kMaxResendsInARow) {
        Show("The boot loader asked for the same frame " + std::to_string(kMaxResendsInARow) +
             " times in a row; the download stops");
        view->SetBarState(BarState::Failure);
        return Plain(Outcome::Failed);
    }
    return Request(Outcome::Continue, RequestCode::Repeat);
}

EngineResult ProtocolEngine::OnFrame(std::span<const std::uint8_t> frame) {
    if (debug) {
        // The shown length is the header plus the frame's own length field, clamped to the bytes
        // received; a frame shorter than the header is shown whole.
        const std::size_t shown =
            frame.size() < kFrameHeaderSize
                ? frame.size()
                : std::min(frame.size(), FrameLengthField(frame.data()) + kFrameHeaderSize);
        view->AppendLogView(HexBytes(frame.data(), shown), kLogReceive);
    }
    const std::optional<StepReply> reply = ParseStepReply(frame);
    // A frame that does not parse as a step reply at all fails the run with the input error; it is
    // not retried.
    if (!reply) return Fail(ReplyMessage::InputError);
    switch (reply->step) {
        case 1:
            return OnChipInfo(frame);
        case 2:
            return OnStep2(*reply);
        case 3:
            return OnStep3(*reply);
        case 4:
            return OnStep4(*reply);
        case 5:
            return OnStep5(*reply);
        case 6:
            return OnStep6(*reply);
        // Every step number other than 1 to 6 is handled as the step-7 eFuse reply.
        default:
            return OnStep7(*reply);
    }
}

EngineResult ProtocolEngine::OnChipInfo(std::span<const std::uint8_t> frame) {
    // The handshake ends before the parse, so from here on AcceptsFrame takes every frame, even
    // when this reply fails its parse.
    needHandShake = false;
    const std::optional<ChipInfoReply> info = ParseChipInfoReply(frame);
    if (!info) return Fail(ReplyMessage::Step1CrcFailed);
    chipStage = info->stage;
    // A stage that none of the four constants names is still recorded and shown as the unknown
    // stage; only the product stage adds checks below.
    ReplyMessage stage = ReplyMessage::UnknownStage;
    switch (chipStage) {
        case kStageTest:
            stage = ReplyMessage::TestStage;
            break;
        case kStageDebug:
            stage = ReplyMessage::DebugStage;
            break;
        case kStageProduct:
            stage = ReplyMessage::ProductStage;
            break;
        case kStageScrap:
            stage = ReplyMessage::ScrapStage;
            break;
        default:
            break;
    }
    // The serial number is hex-encoded in lowercase and placed in the result only on the path that
    // sends step 2, so it comes back only for a chip that passed the product-stage checks.
    const std::string csn = HexBytesLower(info->csn.data(), info->csn.size());
    chipInfo = info->variant;
    chip = {csn,
            HexBytesLower(info->esn.data(), info->esn.size()),
            chipStage,
            chipInfo,
            info->equipmentInfo,
            info->appVersion};
    // The report shows the words as the chip sent them.
    const auto word = [](std::int16_t value) {
        return SignedHex(static_cast<std::uint16_t>(value));
    };
    std::string report = Text(ReplyMessage::ChipStageLabel) + Text(stage) + "\r\n" +
                         Text(ReplyMessage::CsnLabel) + chip.csn;
    report += "\r\n" + Text(ReplyMessage::ChipInfoLabel) + word(chip.variant);
    report += "\r\n" + Text(ReplyMessage::EsnLabel) + chip.esn;
    report += "\r\n" + Text(ReplyMessage::EquipmentInfoLabel) + word(chip.equipmentInfo);
    report += "\r\n" + Text(ReplyMessage::AppVersionLabel) + word(chip.appVersion);
    // The chip's sync time and coefficient give the reported time-outs. With s = 20 and c = 3, the
    // receive time-out reads 60ms and, for a variant above 0, the USB sync time-out reads 1920ms.
    // The coefficient is kept for TimeoutCoefficient.
    const int s = info->syncTimeMs;
    const int c = info->timeoutCoefficient;
    timeoutCoefficient = c;
    report += "\r\n" + Text(ReplyMessage::UartSyncTimeoutLabel) + std::to_string(s) + "ms";
    if (chipInfo > 0)
        report +=
            "\r\n" + Text(ReplyMessage::UsbSyncTimeoutLabel) + std::to_string(s * c * 32) + "ms";
    report += "\r\n" + Text(ReplyMessage::ReceiveTimeoutLabel) + std::to_string(s * c) + "ms";
    Show(report);
    Show("step1...");

    // In the product stage only a signed image may be written, and its extension must suit the
    // variant: a negative variant takes any signed image, variant 0 needs SIG, and a positive
    // variant needs SIGX or SIGX_1.
    if (chipStage == kStageProduct) {
        if (!file->IsSigned()) return Fail(ReplyMessage::UnsignedInProductMode);
        const bool sig = extension == "SIG";
        const bool sigx = extension == "SIGX" || extension == "SIGX_1";
        const bool suits = chipInfo < 0 || (chipInfo == 0 && sig) || (chipInfo > 0 && sigx);
        if (!suits) return Fail(ReplyMessage::SignatureDoesNotMatchChip);
    }
    EngineResult result = Request(Outcome::Continue, RequestCode::Step2);
    result.csn = csn;
    return result;
}

EngineResult ProtocolEngine::OnStep2(const StepReply& reply) {
    Show("step2...");
    // A reply whose CRC fails ends the run. Only the resend status asks for the same frame again;
    // any other status that does not accept the frame ends the run with that step's table message.
    if (!reply.crcOk) return Fail(ReplyMessage::Step2CrcError);
    const int status = reply.status;
    if (status == kStatusAccepted) return Request(Outcome::Continue, RequestCode::Step3);
    if (status == kStatusResend) return Resend(kStep2Status[status]);
    return Fail(kStep2Status[status]);
}

EngineResult ProtocolEngine::OnStep3(const StepReply& reply) {
    Show("step3...");
    if (!reply.crcOk) return Fail(ReplyMessage::Step3CrcError);
    const int status = reply.status;
    if (status == kStatusAccepted) {
        // In key provisioning no data frame follows step 3: Wait carries no frame, so nothing is
        // sent in reply.
        if (IsKeyProvisioning()) return Plain(Outcome::Wait);
        Show("step4 Downloading firmware... ");
        return Request(Outcome::Continue, RequestCode::Data);
    }
    if (status == kStatusResend) return Resend(kStep3Status[status]);
    return Fail(kStep3Status[status]);
}

EngineResult ProtocolEngine::OnStep4(const StepReply& reply) {
    if (!reply.crcOk) return Fail(ReplyMessage::Step4CrcError);
    const int status = reply.status;
    switch (status) {
        case kStatusAccepted:
            // Progress is taken from the bytes sent so far; while bytes remain, another data frame
            // goes out.
            view->SetImageBytes(file->BytesSent(), file->ImageLength());
            view->StepProgress(file->PacketCount());
            if (file->BytesSent() < file->ImageLength())
                return Request(Outcome::Continue, RequestCode::Data);
            log->Raw("step4数据发送完成，等待step5回复\n");
            // After the last data frame there is nothing to send: Continue without a frame leaves
            // the step-5 reply to come next.
            return Plain(Outcome::Continue);
        // The key-written status is accepted only during key provisioning; otherwise it breaks out
        // to the failure path and is looked up in the step-4 table like any other status.
        case kStatusKeyWritten:
            if (IsKeyProvisioning()) {
                Show(Text(ReplyMessage::Step4KeyWritten));
                return Plain(Outcome::KeyWritten);
            }
            break;
        case kStatusResend:
            // During key provisioning a resend status does not resend anything: the engine returns
            // Wait and sends nothing.
            if (IsKeyProvisioning()) return Plain(Outcome::Wait);
            return Resend(kStep4Status[status]);
        default:
            break;
    }
    return Fail(kStep4Status[status]);
}

EngineResult ProtocolEngine::OnStep5(const StepReply& reply) {
    if (!reply.crcOk) return Fail(ReplyMessage::Step5CrcError);
    const int status = reply.status;
    if (status == kStatusAccepted) {
        Show(Text(ReplyMessage::Step5Verified));
        // A chip with a positive variant goes on to step 6 with the additional files.
        // NextExtraFile returns ExtraEnd at once when there are none, so step 6 then only closes
        // the list.
        if (chipInfo > 0) return Request(Outcome::Continue, NextExtraFile());
        ShowDownloadSuccess();
        return Plain(Outcome::Finished);
    }
    return Fail(kStep5Status[status]);
}

EngineResult ProtocolEngine::OnStep6(const StepReply& reply) {
    if (!reply.crcOk) return Fail(ReplyMessage::Step6CrcError);
    const int status = reply.status;
    if (status == kStatusAccepted) {
        // lastExtraKind, set by Request, tells which step-6 frame this reply acknowledges. After a
        // header, an erase-only file is complete. After data, the file ends when no data remains.
        // After the end frame, the run has finished.
        switch (lastExtraKind) {
            case kExtraHeader:
                if (!file->CurrentExtraEraseOnly())
                    return Request(Outcome::Continue, RequestCode::ExtraData);
                // Moving extraIndex makes NextExtraFile look at the following file; the index
                // moves only once a file is complete.
                ++file->extraIndex;
                return Request(Outcome::Continue, NextExtraFile());
            case kExtraData:
                view->StepProgress(file->CurrentExtraPacketCount());
                if (file->CurrentExtraHasMoreData())
                    return Request(Outcome::Continue, RequestCode::ExtraData);
                ++file->extraIndex;
                return Request(Outcome::Continue, NextExtraFile());
            case kExtraEnd:
                ShowDownloadSuccess();
                return Plain(Outcome::FinishedWithExtras);
            default:
                return Fail(ReplyMessage::Step63OpcodeError);
        }
    }
    if (status == kStatusResend) return Resend(kStep6Status[status]);
    return Fail(kStep6Status[status]);
}

EngineResult ProtocolEngine::OnStep7(const StepReply& reply) {
    if (!reply.crcOk) return Fail(ReplyMessage::Step7CrcError);
    const int result = reply.status;
    Show(Text(EfuseMessage(result)));
    // Only an eFuse result of 0 continues, and it does so with the reboot frame.
    if (result == 0) return Request(Outcome::EfuseChecked, RequestCode::Reboot);
    view->SetBarState(BarState::Failure);
    return Plain(Outcome::Failed);
}

ProtocolEngine::RequestCode ProtocolEngine::NextExtraFile() {
    // The number shown is 1-based, so the first additional file reads as 1. The progress is reset
    // only for files that carry data; an erase-only file leaves the bar as it was.
    if (!file->HasMoreExtraFiles()) return RequestCode::ExtraEnd;
    view->SetPhase(RunPhase::ExtraFiles);
    Show("step6 Downloading additional files " + std::to_string(file->extraIndex + 1) + "...");
    if (!file->CurrentExtraEraseOnly()) {
        view->ResetProgress(file->CurrentExtraPacketCount());
        view->stepsDone = 0;
        view->ShowPercent(0);
    }
    return RequestCode::ExtraHeader;
}

void ProtocolEngine::ShowDownloadSuccess() {
    Show(Text(ReplyMessage::DownloadSucceeded));
    view->SetBarState(BarState::Success);
    view->ShowPercent(100);
}

bool ProtocolEngine::IsKeyProvisioning() const {
    log->Line("文件后缀" + extension + ",包数:" + std::to_string(file->BytesSent()) + "\n");
    // Key provisioning needs a variant-1 chip in the debug stage, a SIGX or SIGX_1 image, and no
    // image byte counted as sent yet. It also logs the extension and bytes sent on every call.
    return chipInfo == 1 && chipStage == kStageDebug &&
           (extension == "SIGX" || extension == "SIGX_1") && file->BytesSent() == 0;
}

}  // namespace ov
