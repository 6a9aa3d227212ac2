/*
 * Checks the frame helpers against frames whose CRC bytes were computed outside the code: the
 * checked length, CRC verification, sealing and the sync pattern.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace ov {
namespace {

TEST(FrameCheck, StatusReplyPassesAndFailsWithSwappedCrc) {
    // CRC-16/CCITT-FALSE of AA 02 03 00 00 is 0xC9FE (worked out with Python's binascii.crc_hqx).
    std::uint8_t frame[7] = {0xAA, 0x02, 0x03, 0x00, 0x00, 0xFE, 0xC9};
    // The checked length is the length field plus 2: 3 gives 5 here, and 0x0400 gives 1026 below.
    ASSERT_EQ(FrameCheckedLength(frame), 5u);
    EXPECT_TRUE(FrameCrcOk(frame, FrameCheckedLength(frame)));
    // The CRC is stored low byte first (0xC9FE as FE C9), so swapping the bytes must fail.
    std::swap(frame[5], frame[6]);
    EXPECT_FALSE(FrameCrcOk(frame, 5));
}

TEST(FrameCheck, LongFrameIsCheckedOverItsFirst1026Bytes) {
    std::vector<std::uint8_t> frame = {0xAA, 0x01, 0x00, 0x04};
    for (int i = 0; i < 1022; ++i) frame.push_back(static_cast<std::uint8_t>(i * 7));
    frame.push_back(0xC7);  // 0x1DC7, from binascii.crc_hqx over bytes 0..1025
    frame.push_back(0x1D);
    ASSERT_EQ(frame.size(), 1028u);
    EXPECT_EQ(FrameLengthField(frame.data()), 0x0400);
    EXPECT_EQ(FrameCheckedLength(frame.data()), 1026u);
    EXPECT_TRUE(FrameCrcOk(frame.data(), 1026));
    frame[1025] ^= 1;
    EXPECT_FALSE(FrameCrcOk(frame.data(), 1026));
}

TEST(FrameCheck, SealWritesEnvelopeAndCrc) {
    std::uint8_t frame[7] = {0, 0, 0, 0, 0x00, 0, 0};
    // Sealing writes the same seven bytes as the status reply above and returns their total.
    EXPECT_EQ(SealFrame(frame, kDeviceStart, 2, 1), 7u);
    const std::uint8_t expected[7] = {0xAA, 0x02, 0x03, 0x00, 0x00, 0xFE, 0xC9};
    EXPECT_EQ(std::vector<std::uint8_t>(frame, frame + 7),
              std::vector<std::uint8_t>(expected, expected + 7));
}

TEST(FrameConstants, SyncPattern) {
    for (auto b : kSyncPattern) EXPECT_EQ(b, 0x99);
    EXPECT_EQ(kSyncPattern.size(), 10u);
}

}  // namespace
}  // namespace ov
