#include "protocol/replies.h"

#include <gtest/gtest.h>

#include <vector>

namespace ov {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Replies, EachStepReplyReadsAsItsStepCrcAndStatus) {
    struct Case {
        Bytes frame;
        std::optional<StepReply> reply;
    };
    // CRCs worked out with Python's binascii.crc_hqx.
    const std::vector<Case> cases = {
        {{0xAA, 0x02, 0x03, 0x00, 0x00, 0xFE, 0xC9}, StepReply{2, true, 0}},
        {{0xAA, 0x06, 0x03, 0x00, 0x04, 0x8B, 0x43}, StepReply{6, true, 4}},
        {{0xAA, 0x02, 0x03, 0x00, 0x00, 0xC9, 0xFE}, StepReply{2, false, 0}},
        {{0xAA, 0x07, 0x03, 0x00, 0x02, 0x00, 0x00}, StepReply{7, false, 2}},
        // An empty payload: the byte after the length is the CRC's, no status.
        {{0xAA, 0x02, 0x02, 0x00, 0x1F, 0x0E}, StepReply{2, true, kNoStatus}},
        {{0xAA, 0x03, 0x00, 0x00}, StepReply{3, false, kNoStatus}},
        // Shorter than its length field says: not whole, so its CRC cannot hold.
        {{0xAA, 0x02, 0x03, 0x00, 0x00, 0xFE}, StepReply{2, false, 0}},
        {{0xAA, 0x05, 0x03, 0x00}, StepReply{5, false, kNoStatus}},
        // No reply: short of a header, another start byte, no step of the protocol.
        {{0xAA, 0x02, 0x03}, std::nullopt},
        {{}, std::nullopt},
        {{0x55, 0x02, 0x03, 0x00, 0x00, 0xFE, 0xC9}, std::nullopt},
        {{0xAA, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}, std::nullopt},
        {{0xAA, 0x08, 0x03, 0x00, 0x00, 0x00, 0x00}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<StepReply> reply = ParseStepReply(c.frame);
        ASSERT_EQ(reply.has_value(), c.reply.has_value()) << ::testing::PrintToString(c.frame);
        if (!reply) continue;
        EXPECT_EQ(reply->step, c.reply->step) << ::testing::PrintToString(c.frame);
        EXPECT_EQ(reply->crcOk, c.reply->crcOk) << ::testing::PrintToString(c.frame);
        EXPECT_EQ(reply->status, c.reply->status) << ::testing::PrintToString(c.frame);
    }
}

TEST(Replies, TheChipsReportWithTheTimingWordInEffect) {
    EXPECT_EQ(chipinfo::kMinLength, 36);
    // Laid out by hand with Python's struct and binascii.crc_hqx: product stage, CSN 01..06,
    // timing 0x0264, variant -2, ESN 10..1f, product timing 0x0332, equipment -300, app 0x1234.
    const Bytes product = {0xAA, 0x01, 0x24, 0x00, 0x77, 0x77, 0x01, 0x02, 0x03, 0x04,
                           0x05, 0x06, 0x64, 0x02, 0xFE, 0xFF, 0x10, 0x11, 0x12, 0x13,
                           0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D,
                           0x1E, 0x1F, 0x32, 0x03, 0xD4, 0xFE, 0x34, 0x12, 0x27, 0xB2};
    const auto chip = ParseChipInfoReply(product);
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->stage, kStageProduct);
    EXPECT_EQ(chip->csn, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(chip->variant, -2);
    EXPECT_EQ(chip->esn[0], 0x10);
    EXPECT_EQ(chip->esn[15], 0x1F);
    EXPECT_EQ(chip->equipmentInfo, -300);
    EXPECT_EQ(chip->appVersion, 0x1234);
    EXPECT_EQ(chip->syncTimeMs, 50);
    EXPECT_EQ(chip->timeoutCoefficient, 3);

    // In debug stage the other timing word counts; its coefficient 0 counts as 1.
    struct Timing {
        std::uint8_t coefficient, crcLow, crcHigh;
        int counted;
    };
    for (const Timing& t : {Timing{0x02, 0x97, 0xF7, 2}, Timing{0x00, 0xFF, 0x7C, 1}}) {
        Bytes debug = product;
        debug[4] = debug[5] = 0x11;
        debug[13] = t.coefficient;
        debug[38] = t.crcLow;
        debug[39] = t.crcHigh;
        const auto info = ParseChipInfoReply(debug);
        ASSERT_TRUE(info) << t.counted;
        EXPECT_EQ(info->stage, kStageDebug);
        EXPECT_EQ(info->syncTimeMs, 100);
        EXPECT_EQ(info->timeoutCoefficient, t.counted);
    }

    // Damaged: a wrong CRC, a frame cut short, a reply too short for its fields (good CRC).
    Bytes broken = product;
    broken[20] ^= 1;
    EXPECT_FALSE(ParseChipInfoReply(broken));
    EXPECT_FALSE(ParseChipInfoReply(Bytes(product.begin(), product.end() - 1)));
    EXPECT_FALSE(ParseChipInfoReply(Bytes{0xAA, 0x01, 0x03, 0x00, 0x00}));
    const Bytes tooShort = {0xAA, 0x01, 0x05, 0x00, 0x11, 0x11, 0x00, 0x69, 0xE5};
    EXPECT_FALSE(ParseChipInfoReply(tooShort));
}

}  // namespace
}  // namespace ov
