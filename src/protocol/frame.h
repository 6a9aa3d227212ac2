#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ov {

// Every frame: start byte, command or step, 16-bit length (bytes after the length field,
// CRC included), payload, CRC-16 of everything before it. Little-endian throughout.
inline constexpr std::uint8_t kHostStart = 0x55;
inline constexpr std::uint8_t kDeviceStart = 0xAA;
inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::size_t kFrameCrcSize = 2;
inline constexpr std::size_t kMaxDataPayload = 1024;
inline constexpr std::size_t kFrameBufferSize = 1100;

inline constexpr std::uint8_t kCmdStep2 = 0x02;
inline constexpr std::uint8_t kCmdStep3 = 0x03;
inline constexpr std::uint8_t kCmdData = 0x04;
inline constexpr std::uint8_t kCmdExtraFile = 0x06;
inline constexpr std::uint8_t kCmdReboot = 0x08;

// Step-6 frame kinds.
inline constexpr std::uint8_t kExtraHeader = 1;
inline constexpr std::uint8_t kExtraData = 2;
inline constexpr std::uint8_t kExtraEnd = 3;

// The boot loader wakes on ten 0x99 bytes, sent bare.
inline constexpr std::size_t kSyncPatternSize = 10;
inline constexpr std::array<std::uint8_t, kSyncPatternSize> kSyncPattern = {
    0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};

// The length field of a frame.
std::uint16_t FrameLengthField(const std::uint8_t* frame);

// length + 2: the number of bytes the CRC-16 covers.
std::size_t FrameCheckedLength(const std::uint8_t* frame);

// True when the two bytes at n and n + 1 are the CRC-16 of the first n bytes, low byte first.
bool FrameCrcOk(const std::uint8_t* frame, std::size_t n);

// Writes the envelope around a payload already at frame + 4: start, command, length, CRC.
// Returns the whole frame's size.
std::size_t SealFrame(std::uint8_t* frame, std::uint8_t start, std::uint8_t command,
                      std::size_t payloadSize);

}  // namespace ov
