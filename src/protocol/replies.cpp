/*
 * Turns raw boot-loader reply frames into StepReply and ChipInfoReply values. ParseStepReply keeps
 * any device frame for steps 1 to 7 and only records whether its CRC holds, so the caller decides
 * what a damaged reply means, while ParseChipInfoReply rejects damaged or short frames outright.
 * Both read 16-bit fields little-endian through Word.
 */
#include "protocol/replies.h"

#include <algorithm>

#include "protocol/crc.h"

namespace ov {

namespace {

constexpr int kFirstStep = 1;
constexpr int kLastStep = 7;

std::uint16_t Word(std::span<const std::uint8_t> frame, std::size_t offset) {
    return static_cast<std::uint16_t>(GetLittleEndian(frame.data() + offset, 2));
}

// The frame is whole (it holds the length field's bytes after the header) and its CRC holds.
bool CrcHolds(std::span<const std::uint8_t> frame) {
    // A frame's total size is its length field plus 4. For a length of 3 (one status byte and the
    // CRC), checked is 5 and the frame needs 7 bytes.
    const std::size_t checked = FrameCheckedLength(frame.data());
    return frame.size() >= checked + kFrameCrcSize && FrameCrcOk(frame.data(), checked);
}

}  // namespace

std::optional<StepReply> ParseStepReply(std::span<const std::uint8_t> frame) {
    if (frame.size() < kFrameHeaderSize || frame[0] != kDeviceStart || frame[1] < kFirstStep ||
        frame[1] > kLastStep)
        return std::nullopt;
    StepReply reply;
    reply.step = frame[1];
    // A failed CRC does not drop the reply, and the status is still read when the span holds byte
    // 4, even if the length field claims more than arrived.
    reply.crcOk = CrcHolds(frame);
    // The length field counts the CRC: a status needs one more byte.
    if (FrameLengthField(frame.data()) > kFrameCrcSize && frame.size() > kReplyStatusOffset)
        reply.status = frame[kReplyStatusOffset];
    return reply;
}

std::optional<ChipInfoReply> ParseChipInfoReply(std::span<const std::uint8_t> frame) {
    namespace ci = chipinfo;
    // kMinLength is 36, so a passing CRC check guarantees at least 40 bytes, enough to read every
    // offset up to 38 below.
    if (frame.size() < kFrameHeaderSize || !CrcHolds(frame) ||
        FrameLengthField(frame.data()) < ci::kMinLength)
        return std::nullopt;
    ChipInfoReply chip;
    chip.stage = Word(frame, ci::kStage);
    std::copy_n(frame.begin() + ci::kCsn, ci::kCsnSize, chip.csn.begin());
    chip.variant = static_cast<std::int16_t>(Word(frame, ci::kChipInfo));
    std::copy_n(frame.begin() + ci::kEsn, ci::kEsnSize, chip.esn.begin());
    chip.equipmentInfo = static_cast<std::int16_t>(Word(frame, ci::kEquipmentInfo));
    chip.appVersion = static_cast<std::int16_t>(Word(frame, ci::kAppVersion));
    // Timing 0x0305 gives 5 ms and a coefficient of 3, and 0x0014 gives 20 ms and a coefficient of
    // 1. A chip in stage 0x7777 reads offset 32 instead of 12.
    const std::uint16_t timing =
        Word(frame, chip.stage == kStageProduct ? ci::kProductTiming : ci::kTiming);
    chip.syncTimeMs = timing & 0xFF;
    chip.timeoutCoefficient = (timing >> 8) == 0 ? 1 : timing >> 8;
    return chip;
}

}  // namespace ov
