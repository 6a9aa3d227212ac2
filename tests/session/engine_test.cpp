/*
 * Tests the download engine against a simulated chip. Most tests build a sim::SimConfig, hand it
 * to a SimSession, run one image file (plain binary, Intel HEX, signed .sig or .sigx, or a .sigx_1
 * container), and then check the Outcome, the last log entry, the progress bar and the simulator's
 * verdict. Faults are injected through the config's statusAt, badCrcAt and resendAt maps. Other
 * tests drive the engine by hand: they call Init, feed the sync pattern to the simulator, then pop
 * replies from the session queue into OnFrame and pass each returned frame back to the simulator.
 * The fixture pins LC_ALL to C so the expected messages are the English ones.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "common/loader_error.h"
#include "protocol/messages.h"
#include "settings/ini_file.h"
#include "support/sim_session.h"
#include "support/test_files.h"
#include "support/test_keys.h"

namespace ov {
namespace {

using test::SimSession;
using Bytes = std::vector<std::uint8_t>;

class EngineTest : public ::testing::Test {
  protected:
    // The locale is set per test and removed in TearDown, so a test that switches to Chinese
    // cannot leak into the next one.
    void SetUp() override { test::SetEnv("LC_ALL", "C"); }
    void TearDown() override { test::UnsetEnv("LC_ALL"); }

    // The random bytes are seeded by the size. Two images of equal size but different names
    // therefore hold identical contents. The path of the written file is returned.
    std::string Image(std::size_t size, const std::string& name = "fw.bin") {
        test::WriteBytes(dir.File(name), test::RandomBytes(size, static_cast<std::uint32_t>(size)));
        return dir.File(name);
    }
    // Only the stage and the variant are set; every other chip field keeps the SimConfig default.
    // Stage 0x1111 reports as the debug stage and 0x7777 is the product stage the tests rely on.
    static sim::SimConfig Chip(std::uint16_t stage = 0, std::int16_t variant = 0) {
        sim::SimConfig c;
        c.chip.stage = stage;
        c.chip.variant = variant;
        return c;
    }
    // A function-local static, so the 2048-bit key is generated once on first use and shared by
    // every test that signs an image.
    static const test::TestKey& Key() {
        static test::TestKey key(2048);
        return key;
    }
    // Writes a plain image named "plain-<name>.bin" and signs it into <name>. `sigx` selects the
    // .sigx kind instead of .sig, and the default size is 5000 bytes.
    std::string Signed(const std::string& name, bool sigx, std::size_t size = 5000) {
        const std::string image = Image(size, "plain-" + name + ".bin");
        test::MakeSignedImage(Key(), image, dir.File(name), sigx);
        return dir.File(name);
    }
    test::TempDir dir;
};

TEST_F(EngineTest, NormalSequenceOfAnUnsignedImage) {
    SimSession s(Chip());
    EXPECT_EQ(s.Run(Image(3 * 1024 + 100)), Outcome::Finished);
    EXPECT_TRUE(s.sim.Verified()) << s.sim.Verdict();
    // 3 * 1024 + 100 = 3172 bytes, which splits into three full 1024-byte data frames plus one
    // 100-byte frame, hence four.
    EXPECT_EQ(s.framesSent, 2 + 4);  // step 2, step 3, four data frames
    EXPECT_EQ(s.csn, "0123456789ab");
    EXPECT_TRUE(s.log.Has("step1...\r\n\r\n"));
    EXPECT_TRUE(s.log.Has("step2...\r\n\r\n"));
    EXPECT_TRUE(s.log.Has("step3...\r\n\r\n"));
    EXPECT_TRUE(s.log.Has("step4 Downloading firmware... \r\n\r\n"));
    EXPECT_TRUE(s.log.Has("step5:verify success!\r\n\r\n"));
    EXPECT_EQ(s.log.entries.back(), "File downloaded successfully !\r\n\r\n");
    EXPECT_EQ(s.progress.Status(), "100%");
    EXPECT_EQ(s.progress.progress.state, BarState::Success);
    // The bar position counts data frames sent, four here, not bytes.
    EXPECT_EQ(s.progress.progress.position, 4);
}

TEST_F(EngineTest, ChipReport) {
    // Variant -32767 is stored as 0x8001 in 16 bits. The report shows it sign-extended to 32 bits
    // as ffff8001.
    auto c = Chip(0x1111, -32767);  // 0x8001
    c.chip.syncTimeMs = 100;
    c.chip.timeoutCoefficient = 2;
    c.chip.esn[15] = 0xAB;
    c.chip.equipmentInfo = 5;
    c.chip.appVersion = 0x0102;
    SimSession s(c);
    s.Run(Image(10));
    // The receive timeout is the sync time times the coefficient: 100ms * 2 = 200ms.
    EXPECT_EQ(s.log.entries.at(0),
              "chip stage:debug "
              "stage\r\nCSN:0123456789ab\r\nCInfo:ffff8001\r\nESN:000000000000000000000000000000ab"
              "\r\nEInfo:0005\r\nApp version:0102\r\nuart sync timeout:100ms\r\nreceive "
              "timeout:200ms\r\n\r\n");

    auto usb = Chip(0x2222, 1);
    // With the coefficient treated as 1, the receive timeout equals the default 100ms sync time.
    usb.chip.timeoutCoefficient = 0;  // counts as 1
    SimSession t(usb);
    t.Run(Image(10));
    EXPECT_NE(t.log.entries.at(0).find("unknown stage"), std::string::npos);
    EXPECT_NE(
        t.log.entries.at(0).find(
            "\r\nuart sync timeout:100ms\r\nusb sync timeout:3200ms\r\nreceive timeout:100ms"),
        std::string::npos);

    // In the product stage the report takes productSyncTimeMs and productTimeoutCoefficient: 50ms
    // * 4 = 200ms receive timeout. A signed .sigx is used because the product stage refuses
    // unsigned images.
    auto product = Chip(0x7777, 1);
    product.chip.productSyncTimeMs = 50;
    product.chip.productTimeoutCoefficient = 4;
    SimSession u(product);
    u.Run(Signed("p.sigx", true));
    EXPECT_NE(u.log.entries.at(0).find(
                  "uart sync timeout:50ms\r\nusb sync timeout:6400ms\r\nreceive timeout:200ms"),
              std::string::npos);
}

TEST_F(EngineTest, EveryImageKindRunsToTheEndAndIsVerified) {
    // HEX: two records at the base address.
    test::WriteFile(
        dir.File("fw.hex"),
        ":020000040100F9\r\n:10020000000102030405060708090A0B0C0D0E0F76\r\n:00000001FF\r\n");
    // One plain binary, the HEX file, and one image of each signed kind, each run in a fresh
    // session.
    for (const std::string& image : {Image(2048, "a.bin"), dir.File("fw.hex"),
                                     Signed("fw.sig", false), Signed("fw.sigx", true)}) {
        const bool isSigned = image.ends_with(".sig") || image.ends_with(".sigx");
        const bool variant1 = image.ends_with(".sigx");
        // Signed images need the product stage. A .sigx must match variant 1 and a .sig variant 0,
        // as ProductStageRules shows.
        SimSession s(isSigned ? Chip(0x7777, variant1 ? 1 : 0) : Chip());
        // A chip of variant 1 takes additional files; with none, the end frame closes the run.
        EXPECT_EQ(s.Run(image), variant1 ? Outcome::FinishedWithExtras : Outcome::Finished)
            << image;
        EXPECT_TRUE(s.sim.Verified()) << image << ": " << s.sim.Verdict();
    }
}

TEST_F(EngineTest, ExtrasFromTheSettingsAndFromASigx1Container) {
    test::WriteBytes(dir.File("e1.bin"), test::RandomBytes(1500, 1));
    test::WriteBytes(dir.File("e2.bin"), test::RandomBytes(100, 2));
    const std::string ini = dir.File("OVLoader.ini");
    // Three extra entries are configured, the third with an empty path. All three are counted as
    // additional files, as the verdict and the step6 line check.
    WriteIniStrings(ini, "MainConfig Setting",
                    {{"ExtraDownloadFile1Info", dir.File("e1.bin") + "|0|0|1010000|0"},
                     {"ExtraDownloadFile2Info", dir.File("e2.bin") + "|0|1|1020000|0"},
                     {"ExtraDownloadFile3Info", "|1|0|1030000|8000"}});
    // Stage 0 with variant 2 takes the extras listed in the settings file.
    SimSession s(Chip(0x0000, 2));
    EXPECT_EQ(s.Run(Image(3000), ini), Outcome::FinishedWithExtras) << s.log.All();
    EXPECT_TRUE(s.sim.Verified()) << s.sim.Verdict();
    EXPECT_NE(s.sim.Verdict().find("3 additional files"), std::string::npos);
    EXPECT_TRUE(s.log.Has("step6 Downloading additional files 3...\r\n\r\n"));

    // A ".sigx_1" with one entry of its own, in product stage.
    const Bytes sigx = test::ReadBytes(Signed("x.sigx", true));
    // The container is the signed .sigx followed by the table and then the 700 extra bytes, in
    // that order.
    Bytes container = sigx;
    const Bytes extra = test::RandomBytes(700, 3);
    const Bytes table = {0xAA, 0x04, 0, 0,    0,    0,    1,    0xAA, 0x05, 0xC6, 0x02, 0,
                         0,    0,    0, 0x00, 0x00, 0x04, 0x01, 0xBC, 0x02, 0,    0};
    container.insert(container.end(), table.begin(), table.end());
    container.insert(container.end(), extra.begin(), extra.end());
    test::WriteBytes(dir.File("x.sigx_1"), container);
    // The .sigx_1 extension selects the container reading; a variant-1 product chip is needed for
    // its signed part.
    SimSession t(Chip(0x7777, 1));
    EXPECT_EQ(t.Run(dir.File("x.sigx_1")), Outcome::FinishedWithExtras);
    EXPECT_TRUE(t.sim.Verified()) << t.sim.Verdict();
}

TEST_F(EngineTest, ProductStageRules) {
    SimSession unsignedImage(Chip(0x7777, 0));
    // The product stage rejects an unsigned image before anything is downloaded, and the bar ends
    // in Failure.
    EXPECT_EQ(unsignedImage.Run(Image(100)), Outcome::Failed);
    EXPECT_EQ(unsignedImage.log.entries.back(),
              "The product mode not allow downloading of unsigned firmware \r\n\r\n");
    EXPECT_EQ(unsignedImage.progress.progress.state, BarState::Failure);
    SimSession sigOnVariant1(Chip(0x7777, 1));
    EXPECT_EQ(sigOnVariant1.Run(Signed("a.sig", false)), Outcome::Failed);
    EXPECT_EQ(sigOnVariant1.log.entries.back(),
              "The signed firmware does not match the chip\r\n\r\n");
    SimSession sigxOnVariant0(Chip(0x7777, 0));
    EXPECT_EQ(sigxOnVariant0.Run(Signed("b.sigx", true)), Outcome::Failed);
    // Variant -1 accepts a .sigx even though neither variant 0 nor variant 1 rule applies to it.
    SimSession anyOnNegative(Chip(0x7777, -1));
    EXPECT_EQ(anyOnNegative.Run(Signed("c.sigx", true)), Outcome::Finished);
}

TEST_F(EngineTest, PublicKeyPath) {
    auto c = Chip(0x1111, 1);
    // writeKey makes the simulated chip take the key-writing path instead of a firmware download.
    c.writeKey = true;
    SimSession s(c);
    const std::string image = Signed("k.sigx", true);
    s.engine.Init(image, "", &s.view, s.runLog, {});
    // Ten bytes of the sync pattern are enough for the simulator to queue its step-1 reply.
    s.Feed(s.sim.Receive(s.engine.SyncPattern().data(), 10));
    std::vector<Outcome> outcomes;
    // Replies from the simulator land in s.queue through Feed. The loop therefore runs until the
    // chip stops answering, and records each Outcome along the way.
    while (!s.queue.empty()) {
        auto frame = s.queue.front();
        s.queue.pop_front();
        auto r = s.engine.OnFrame(frame);
        outcomes.push_back(r.outcome);
        if (r.frame) s.Feed(s.sim.Receive(r.frame, r.frameSize));
    }
    // Two ordinary steps, a Wait while the chip works, then KeyWritten as the final outcome.
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::Continue, Outcome::Continue, Outcome::Wait,
                                              Outcome::KeyWritten}));
    EXPECT_EQ(s.log.entries.back(), "step4:write public key succ \r\n\r\n");
    EXPECT_TRUE(s.engine.IsKeyProvisioning());
}

// `message` indexes the `english` table below. Its empty slots are indexes no case uses.
struct FailureCase {
    int step;
    int status;
    int message;
};

TEST_F(EngineTest, EveryFailureStatusGivesItsMessageInBothLanguages) {
    const std::vector<FailureCase> cases = {
        {2, 1, 1},  {2, 2, 2},  {2, 3, 3},  {2, 9, 5},  {3, 1, 7},  {3, 2, 8},
        {3, 3, 9},  {3, 5, 11}, {3, 7, 12}, {4, 1, 14}, {4, 2, 15}, {4, 3, 16},
        {4, 5, 18}, {4, 6, 20}, {5, 1, 22}, {5, 2, 23}, {5, 3, 24}, {5, 9, 26},
        {6, 1, 28}, {6, 2, 29}, {6, 3, 30}, {6, 5, 32}, {6, 6, 33}, {6, 7, 35}};
    // The table is indexed by FailureCase::message; step and status do not index it directly.
    const char* english[] = {"",
                             "step2:CRC check: failed",
                             "step2:length error",
                             "step2:verify error ",
                             "",
                             "step2:unknown error",
                             "",
                             "step3:CRC check: failed",
                             "step3:length error",
                             "step3:verify error ",
                             "",
                             "step3:Failed to write public key ",
                             "step3:unknown error",
                             "",
                             "step4:CRC check: failed",
                             "step4:length error",
                             "step4:download failed ",
                             "",
                             "step4:Erase flash error ",
                             "",
                             "step4:unknown error",
                             "",
                             "step5:verify failed",
                             "step5:length error",
                             "step5:Check error ",
                             "",
                             "step5:unknown error",
                             "",
                             "step6:CRC check: failed",
                             "step6:length error",
                             "step6:opcode error ",
                             "",
                             "step6:Erase or write flash error",
                             "step6:Start address error ",
                             "",
                             "step6:unknown error"};
    const char* chinese5 = "步骤2:未知错误";
    test::WriteBytes(dir.File("e.bin"), test::RandomBytes(10, 1));
    const std::string ini = dir.File("OVLoader.ini");
    WriteIniStrings(ini, "MainConfig Setting",
                    {{"ExtraDownloadFile1Info", dir.File("e.bin") + "|0|0|1010000|0"}});
    for (const auto& c : cases) {
        // Step 6 is reached only with a variant-1 chip and the extra file from the ini.
        auto config = Chip(0, c.step == 6 ? 1 : 0);
        // The status is injected into the first reply of the given step. Every run must then fail
        // with that step's message.
        config.statusAt[{c.step, 1}] = static_cast<std::uint8_t>(c.status);
        SimSession s(config);
        EXPECT_EQ(s.Run(Image(100), ini), Outcome::Failed) << c.step << "/" << c.status;
        EXPECT_EQ(s.log.entries.back(), std::string(english[c.message]) + "\r\n\r\n")
            << c.step << "/" << c.status;
        EXPECT_EQ(s.progress.progress.state, BarState::Failure);
    }
    // UseChinese returning false skips the Chinese checks rather than failing the test.
    if (!test::UseChinese(true)) return;
    auto config = Chip();
    config.statusAt[{2, 1}] = 9;
    SimSession zh(config);
    zh.Run(Image(100));
    EXPECT_EQ(zh.log.entries.back(), std::string(chinese5) + "\r\n\r\n");
    // Reassigning the map drops the step-2 status, so only step 5 fails in this run.
    config.statusAt = {{{5, 1}, 1}};
    SimSession zh5(config);
    zh5.Run(Image(100));
    EXPECT_EQ(zh5.log.entries.back(), "步骤5:CRC校验:失败\r\n\r\n");
}

// Each step maps only a few statuses to messages. For example, step 5 defines statuses up to 3, so
// 4 and 255 fall to its unknown error.
TEST_F(EngineTest, StatusesPastThoseAStepDefinesGiveItsUnknownError) {
    test::WriteBytes(dir.File("e.bin"), test::RandomBytes(10, 1));
    const std::string ini = dir.File("OVLoader.ini");
    WriteIniStrings(ini, "MainConfig Setting",
                    {{"ExtraDownloadFile1Info", dir.File("e.bin") + "|0|0|1010000|0"}});
    const std::vector<std::tuple<int, int, std::string>> cases = {
        {2, 5, "step2:unknown error"}, {2, 255, "step2:unknown error"},
        {3, 6, "step3:unknown error"}, {3, 255, "step3:unknown error"},
        {4, 6, "step4:unknown error"}, {4, 255, "step4:unknown error"},
        {5, 4, "step5:unknown error"}, {5, 255, "step5:unknown error"},
        {6, 7, "step6:unknown error"}, {6, 255, "step6:unknown error"}};
    for (const auto& [step, status, message] : cases) {
        auto config = Chip(0, step == 6 ? 1 : 0);
        config.statusAt[{step, 1}] = static_cast<std::uint8_t>(status);
        SimSession s(config);
        EXPECT_EQ(s.Run(Image(100), ini), Outcome::Failed) << step << "/" << status;
        EXPECT_EQ(s.log.entries.back(), message + "\r\n\r\n") << step << "/" << status;
    }
    SimSession s(Chip());
    // A session driven by hand: frames go straight to OnFrame, out of the normal order, to test
    // status mapping alone.
    s.engine.Init(Image(100), "", &s.view, s.runLog, {});
    std::vector<std::pair<Bytes, std::string>> replies = {
        {sim::BuildStatusReply(7, 3), "step7:unknown error"},
        {sim::BuildStatusReply(7, 255), "step7:unknown error"}};
    // A reply with an empty payload carries no status, whatever its CRC bytes read as.
    for (int step = 2; step <= 7; ++step) {
        // Header only, with no payload. The CRC computed over these four bytes is appended low
        // byte first, matching the order the engine reads.
        Bytes empty = {0xAA, static_cast<std::uint8_t>(step), 0x02, 0x00};
        const std::uint16_t crc = test::ReferenceCrc16(empty.data(), empty.size());
        empty.push_back(static_cast<std::uint8_t>(crc));
        empty.push_back(static_cast<std::uint8_t>(crc >> 8));
        replies.push_back({empty, "step" + std::to_string(step) + ":unknown error"});
    }
    for (const auto& [reply, message] : replies) {
        EXPECT_EQ(s.engine.OnFrame(reply).outcome, Outcome::Failed) << message;
        EXPECT_EQ(s.log.entries.back(), message + "\r\n\r\n");
    }
}

TEST_F(EngineTest, BadReplyCrcsAndStrangeFrames) {
    for (const auto& [step, message] :
         std::vector<std::pair<int, std::string>>{{2, "step2 CRC error"},
                                                  {3, "step3 CRC error"},
                                                  {4, "step4 CRC error"},
                                                  {5, "step5 CRC error"}}) {
        auto config = Chip();
        // A reply with a broken CRC at the first reply of a step gives the short "stepN CRC error"
        // message, not the step's status text.
        config.badCrcAt[{step, 1}] = true;
        SimSession s(config);
        EXPECT_EQ(s.Run(Image(100)), Outcome::Failed);
        EXPECT_EQ(s.log.entries.back(), message + "\r\n\r\n");
    }
    SimSession s(Chip());
    s.engine.Init(Image(100), "", &s.view, s.runLog, {});
    // Before the handshake only a step-1 reply counts.
    const Bytes step2 = sim::BuildStatusReply(2, 0);
    // Before the handshake, a step-2 reply is not accepted.
    EXPECT_FALSE(s.engine.AcceptsFrame(step2));
    Bytes chip = sim::BuildChipInfoReply({});
    // Flipping the last byte breaks the high CRC byte, yet the frame is still accepted because its
    // step is 1.
    chip.back() ^= 1;
    ASSERT_TRUE(s.engine.AcceptsFrame(chip));
    EXPECT_EQ(s.engine.OnFrame(chip).outcome, Outcome::Failed);
    EXPECT_EQ(s.log.entries.back(), "step1 CRC check: failed \r\n\r\n");
    // A failed step-1 reply still ends the handshake phase, so step-2 replies are accepted
    // afterwards.
    EXPECT_FALSE(s.engine.NeedHandShake());
    EXPECT_TRUE(s.engine.AcceptsFrame(step2));
    // A step-1 reply too short for its fields: nothing past the frame is read.
    Bytes shortReply = {0xAA, 0x01, 0x05, 0x00, 0x11, 0x11, 0x00};
    const std::uint16_t crc = test::ReferenceCrc16(shortReply.data(), 7);
    shortReply.push_back(static_cast<std::uint8_t>(crc));
    shortReply.push_back(static_cast<std::uint8_t>(crc >> 8));
    EXPECT_EQ(s.engine.OnFrame(shortReply).outcome, Outcome::Failed);
    EXPECT_EQ(s.log.entries.back(), "step1 CRC check: failed \r\n\r\n");
    // Frames not whole: the CRC cannot hold; shorter than a header, or of no step: no reply.
    for (const auto& [frame, message] : std::vector<std::pair<Bytes, std::string>>{
             {{0xAA, 0x02, 0x03, 0x00, 0x00, 0xFE}, "step2 CRC error"},
             {{0xAA, 0x05, 0x03, 0x00}, "step5 CRC error"},
             {{0xAA, 0x02, 0x03}, "input error"},
             {sim::BuildStatusReply(8, 0), "input error"}}) {
        EXPECT_EQ(s.engine.OnFrame(frame).outcome, Outcome::Failed) << message;
        EXPECT_EQ(s.log.entries.back(), message + "\r\n\r\n");
    }
}

TEST_F(EngineTest, ResendsTheSameBytesAndEfuseResults) {
    SimSession s(Chip());
    s.engine.Init(Image(3000), "", &s.view, s.runLog, {});
    // Debug mode turns on the Retransmission line and the "-----Receive" dumps checked below.
    s.engine.debug = true;
    const Bytes chip = sim::BuildChipInfoReply({});
    s.engine.OnFrame(chip);
    s.engine.OnFrame(sim::BuildStatusReply(2, 0));
    auto first = s.engine.OnFrame(sim::BuildStatusReply(3, 0));
    const Bytes data1(first.frame, first.frame + first.frameSize);
    const auto sent = s.engine.File().BytesSent();
    // Status 4 at step 4 asks for the last data frame again. The identical bytes come back and
    // BytesSent does not advance.
    auto again = s.engine.OnFrame(sim::BuildStatusReply(4, 4));
    EXPECT_EQ(again.outcome, Outcome::Continue);
    EXPECT_EQ(Bytes(again.frame, again.frame + again.frameSize), data1);
    EXPECT_EQ(s.engine.File().BytesSent(), sent);
    EXPECT_TRUE(s.log.Has("step4:Retransmission \r\n\r\n"));  // shown in debug operation only
    EXPECT_NE(s.log.All().find("-----Receive   :"), std::string::npos);

    // A step-7 success yields EfuseChecked, and the next frame carries "reboot" in bytes 4 to 9.
    auto efuse = s.engine.OnFrame(sim::BuildStatusReply(7, 0));
    EXPECT_EQ(efuse.outcome, Outcome::EfuseChecked);
    EXPECT_EQ(Bytes(efuse.frame + 4, efuse.frame + 10), Bytes({'r', 'e', 'b', 'o', 'o', 't'}));
    // At step 7, status 9 maps to the unknown error and status 2 to the CRC error.
    EXPECT_EQ(s.engine.OnFrame(sim::BuildStatusReply(7, 9)).outcome, Outcome::Failed);
    EXPECT_EQ(s.log.entries.back(), "step7:unknown error\r\n\r\n");
    EXPECT_EQ(s.engine.OnFrame(sim::BuildStatusReply(7, 2)).outcome, Outcome::Failed);
    EXPECT_EQ(s.log.entries.back(), "step7 CRC error\r\n\r\n");

    auto config = Chip();
    // Data frame 2 of step 4 is requested three times and the first step-2 reply once; the run
    // must still finish and verify.
    config.resendAt[{4, 2}] = 3;
    config.resendAt[{2, 1}] = 1;
    SimSession r(config);
    EXPECT_EQ(r.Run(Image(3000, "r.bin")), Outcome::Finished);
    EXPECT_TRUE(r.sim.Verified()) << r.sim.Verdict();
    EXPECT_FALSE(r.log.Has("step4:Retransmission \r\n\r\n"));  // not in normal operation
}

TEST_F(EngineTest, SixteenResendsInARowAreServedTheSeventeenthEndsTheRun) {
    // Sixteen requests for the same frame, then the frame is taken: the image verifies, and the
    // count starts again for each new frame.
    auto patient = Chip();
    // Frames 2 and 3 of step 4 each get 16 resend requests. This shows the count restarts for each
    // new frame.
    patient.resendAt[{4, 2}] = 16;
    patient.resendAt[{4, 3}] = 16;
    SimSession ok(patient);
    EXPECT_EQ(ok.Run(Image(4000, "p.bin")), Outcome::Finished);
    EXPECT_TRUE(ok.sim.Verified()) << ok.sim.Verdict();

    // A chip that asks once more: the run fails with its reason instead of resending forever.
    auto endless = Chip();
    endless.resendAt[{4, 2}] = 1000;
    SimSession stuck(endless);
    EXPECT_EQ(stuck.Run(Image(4000, "s.bin")), Outcome::Failed);
    EXPECT_EQ(
        stuck.log.entries.back(),
        "The boot loader asked for the same frame 16 times in a row; the download stops\r\n\r\n");
    EXPECT_EQ(stuck.progress.progress.state, BarState::Failure);
    // 2 + 1 + 1 + 16 = 20 frames. The 17th request for frame 2 ends the run instead of being
    // served.
    EXPECT_EQ(stuck.framesSent,
              2 + 1 + 1 + 16);  // steps 2 and 3, data frame 1, frame 2 and its 16 repeats
}

TEST_F(EngineTest, ExactMultipleOf1024EndsWithoutAFrameAt100Percent) {
    SimSession s(Chip());
    // 2048 bytes fill exactly two data frames, so no short final frame exists.
    s.engine.Init(Image(2048), "", &s.view, s.runLog, {});
    s.engine.OnFrame(sim::BuildChipInfoReply({}));
    s.engine.OnFrame(sim::BuildStatusReply(2, 0));
    s.engine.OnFrame(sim::BuildStatusReply(3, 0));
    // The step-3 reply returned data frame 1. This step-4 ack returns frame 2.
    EXPECT_NE(s.engine.OnFrame(sim::BuildStatusReply(4, 0)).frame, nullptr);
    const auto last = s.engine.OnFrame(sim::BuildStatusReply(4, 0));
    EXPECT_EQ(last.outcome, Outcome::Continue);
    // The ack for the last full frame returns Continue with no frame, and the progress already
    // shows 100%.
    EXPECT_EQ(last.frame, nullptr);
    EXPECT_EQ(s.progress.Status(), "100%");
}

TEST_F(EngineTest, AByteFlippedOnTheWayIsCaughtByTheChip) {
    SimSession s(Chip());
    s.engine.Init(Image(5000), "", &s.view, s.runLog, {});
    s.Feed(s.sim.Receive(s.engine.SyncPattern().data(), 10));
    Outcome last = Outcome::Continue;
    int data = 0;
    while (!s.queue.empty()) {
        auto frame = s.queue.front();
        s.queue.pop_front();
        auto r = s.engine.OnFrame(frame);
        last = r.outcome;
        if (!r.frame) continue;
        Bytes out(r.frame, r.frame + r.frameSize);
        if (out[1] == 0x04 && ++data == 3) {
            // The CRC is recomputed over the altered bytes and stored low byte first, so the frame
            // passes its transport check. Only the chip's step-5 image check can catch the flip.
            out[100] ^= 0x01;  // a flipped bit the frame CRC would not show if it were recomputed
            const std::uint16_t crc = test::ReferenceCrc16(out.data(), out.size() - 2);
            out[out.size() - 2] = static_cast<std::uint8_t>(crc);
            out[out.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
        }
        s.Feed(s.sim.Receive(out.data(), out.size()));
    }
    // The loop ends when the chip stops replying, and `last` holds the outcome of the final reply.
    EXPECT_EQ(last, Outcome::Failed);
    EXPECT_EQ(s.log.entries.back(), "step5:Check error \r\n\r\n");
    EXPECT_NE(s.sim.Verdict().find("FAILED"), std::string::npos);
}

TEST_F(EngineTest, EmptyImageNeverStarts) {
    SimSession s(Chip());
    test::WriteBytes(dir.File("empty.bin"), {});
    try {
        // Init rejects an empty file before any frame is built, and the message names the path in
        // brackets.
        s.engine.Init(dir.File("empty.bin"), "", &s.view, s.runLog, {});
        FAIL();
    } catch (const LoaderError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The firmware file is empty: [" + dir.File("empty.bin") + "]");
    }
}

}  // namespace
}  // namespace ov
