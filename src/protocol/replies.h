#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/frame.h"

namespace ov {

// Offsets in the step-1 reply (chip information).
namespace chipinfo {
inline constexpr std::size_t kStage = 4;  // 2 bytes
inline constexpr std::size_t kCsn = 6;    // 6 bytes
inline constexpr std::size_t kCsnSize = 6;
inline constexpr std::size_t kTiming = 12;    // low byte sync ms, high byte coefficient
inline constexpr std::size_t kChipInfo = 14;  // signed 16-bit chip variant
inline constexpr std::size_t kEsn = 16;       // 16 bytes
inline constexpr std::size_t kEsnSize = 16;
inline constexpr std::size_t kProductTiming = 32;  // replaces kTiming in product stage
inline constexpr std::size_t kEquipmentInfo = 34;  // signed 16-bit
inline constexpr std::size_t kAppVersion = 36;     // signed 16-bit
inline constexpr std::size_t kFieldsEnd = 38;
// The smallest length field that carries every field above.
inline constexpr std::uint16_t kMinLength = kFieldsEnd - 2;
}  // namespace chipinfo

// Byte offset of the status (steps 2 to 6) or eFuse result (step 7) in a reply.
inline constexpr std::size_t kReplyStatusOffset = 4;

// Reply statuses with the same meaning in steps 2 to 6: the frame was taken, or the boot
// loader asks for the same frame again.
inline constexpr int kStatusAccepted = 0;
inline constexpr int kStatusResend = 4;
// In step 4 of key provisioning the boot loader answers 3 once the public key is written;
// in any other run 3 is a failed download.
inline constexpr int kStatusKeyWritten = 3;
// A reply whose payload is empty carries no status: no step defines it.
inline constexpr int kNoStatus = -1;

inline constexpr std::uint16_t kStageTest = 0x0000;
inline constexpr std::uint16_t kStageDebug = 0x1111;
inline constexpr std::uint16_t kStageProduct = 0x7777;
inline constexpr std::uint16_t kStageScrap = 0xFFFF;

// A reply of the boot loader, as far as every step reads it.
struct StepReply {
    int step = 0;  // 1 to 7
    // The frame holds every byte its length field counts, and the CRC-16 over them holds.
    bool crcOk = false;
    // The status (steps 2 to 6) or eFuse result (step 7); kNoStatus when the payload is empty.
    int status = kNoStatus;
};

// The reply a frame holds; none when it is no reply: shorter than a header, not started by the
// boot loader's start byte, or answering a step outside 1 to 7.
std::optional<StepReply> ParseStepReply(std::span<const std::uint8_t> frame);

// The chip's report in its step-1 reply.
struct ChipInfoReply {
    std::uint16_t stage = 0;
    std::array<std::uint8_t, chipinfo::kCsnSize> csn{};
    std::int16_t variant = 0;
    std::array<std::uint8_t, chipinfo::kEsnSize> esn{};
    std::int16_t equipmentInfo = 0;
    std::int16_t appVersion = 0;
    // From the timing word in effect: the product stage's own, else the other.
    int syncTimeMs = 0;
    int timeoutCoefficient = 1;  // a coefficient of 0 counts as 1
};

// The report a step-1 reply carries; none when the reply is damaged: its CRC fails, or it is
// too short for its fields (which is as bad).
std::optional<ChipInfoReply> ParseChipInfoReply(std::span<const std::uint8_t> frame);

}  // namespace ov
