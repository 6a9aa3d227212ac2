/*
 * Tests identity layouts: JSON descriptions of a record written at a fixed address, with fields at
 * byte offsets for values from named pools, the chip's csn, a time, the job name and CRC-32
 * checks. Parse reads a layout under the name "L", which prefixes each refusal. The first test
 * renders inputs into bytes and compares them to a record built by hand. It also writes the layout
 * back to JSON and reads it again, and it checks what does not fit. The second test feeds
 * malformed layouts and checks that each message names the field at fault.
 */
#include "image/identity_layout.h"

#include <gmock/gmock.h>

#include "common/loader_error.h"
#include "support/test_files.h"

namespace ov {
namespace {

using ::testing::HasSubstr;

// The last byte is cast before the shift by 24 so the result stays unsigned; bytes 01 02 03 04
// give 0x04030201.
std::uint32_t LittleEndianAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

IdentityLayout Parse(const std::string& text) {
    return ParseIdentityLayout(Json::parse(text), "L");
}

// A 64-byte record at 0x1FF0000: serials take 20 bytes at 0, macs at 20 has no width and so runs
// to the csn at 32 (12 bytes), the time takes 38 to 41, and the crc32 at 60 covers bytes 0 to 59.
constexpr const char* kIssueLayout =
    R"({"address": "0x1FF0000", "size": 64, "fields": [{"at": 0, "kind": "value", "pool": "serials", "width": 20},
        {"at": 20, "kind": "value", "pool": "macs"}, {"at": 32, "kind": "csn"}, {"at": 38, "kind": "time"},
        {"at": 60, "kind": "crc32"}]})";

// The reference CRC is first checked against the standard check string "123456789", so a mismatch
// later points at the rendering rather than at the reference.
TEST(IdentityLayout, TheRecordsBytesFieldByField) {
    const std::string check = "123456789";
    ASSERT_EQ(test::ReferenceCrc32Mpeg2(reinterpret_cast<const std::uint8_t*>(check.data()), 9),
              0x0376E6E7u);

    const IdentityLayout layout = Parse(kIssueLayout);
    EXPECT_EQ(layout.address, 0x1FF0000u);
    EXPECT_EQ(layout.Pools(), (std::vector<std::string>{"serials", "macs"}));
    EXPECT_EQ(layout.fields[1].room, 12u);  // up to the csn
    IdentityInputs in;
    in.values["serials"] = {"OV58-00000001", {}};
    // The two MAC addresses are written as six bytes each, most significant first, filling the
    // 12-byte room exactly.
    in.values["macs"] = {"", {0x70B3D5123000, 0x70B3D5123001}};
    in.csn = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
    in.time = 1600000000;  // 0x5F5E1000
    // The serial's 13 characters are followed by zeros up to its width of 20, and the time
    // 0x5F5E1000 is written little-endian as 00 10 5E 5F.
    const std::vector<std::uint8_t> bytes = RenderIdentity(layout, in);
    std::vector<std::uint8_t> expected = {
        'O',  'V',  '5',  '8',  '-',  '0',  '0',  '0',  '0',  '0',  '0',  '0',  '1',  0,
        0,    0,    0,    0,    0,    0,    0x70, 0xB3, 0xD5, 0x12, 0x30, 0x00, 0x70, 0xB3,
        0xD5, 0x12, 0x30, 0x01, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0x00, 0x10, 0x5E, 0x5F};
    // Bytes 42 to 59 belong to no field and are 0xFF.
    expected.resize(60, 0xFF);
    const std::uint32_t crc = test::ReferenceCrc32Mpeg2(expected.data(), 60);
    // The CRC over the first 60 bytes is stored little-endian in the last four.
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    EXPECT_EQ(bytes, expected);

    // The job's name, and a second check covering the first.
    const IdentityLayout two = Parse(
        R"({"address": 16781312, "size": 16, "fields": [{"at": 0, "kind": "job", "width": 6},
            {"at": 8, "kind": "crc32"}, {"at": 12, "kind": "crc32", "width": 4}]})");
    in.jobName = "door";
    const auto small = RenderIdentity(two, in);
    EXPECT_EQ(std::vector<std::uint8_t>(small.begin(), small.begin() + 8),
              (std::vector<std::uint8_t>{'d', 'o', 'o', 'r', 0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(LittleEndianAt(small, 8), test::ReferenceCrc32Mpeg2(small.data(), 8));
    // The second crc32 at 12 covers bytes 0 to 11, which include the first check at 8.
    EXPECT_EQ(LittleEndianAt(small, 12), test::ReferenceCrc32Mpeg2(small.data(), 12));
    // As a job's manifest keeps it, read again the same.
    const IdentityLayout again = ParseIdentityLayout(IdentityLayoutJson(layout), "manifest");
    EXPECT_EQ(RenderIdentity(again, in), bytes);
    EXPECT_EQ(IdentityLayoutJson(two)["address"], "0x1001000");

    // What does not fit is refused by name, never cut.
    in.values["serials"].text = std::string(21, 'S');
    EXPECT_THROW(RenderIdentity(layout, in), LoaderError);
    in.values.erase("serials");
    EXPECT_THROW(RenderIdentity(layout, in), LoaderError);
    // With false the length counts text bytes; with true it counts MAC bytes, so 18 is three
    // six-byte addresses against a 12-byte room.
    EXPECT_FALSE(PoolMisfit(layout, "serials", false, 20));
    EXPECT_EQ(PoolMisfit(layout, "serials", false, 21),
              "field 1 (value of pool serials at 0, 20 bytes) cannot hold the values of pool "
              "serials: its longest value takes 21 bytes");
    EXPECT_FALSE(PoolMisfit(layout, "macs", true, 12));
    EXPECT_EQ(PoolMisfit(layout, "macs", true, 18),
              "field 2 (value of pool macs at 20, 12 bytes) cannot hold the values of pool macs: "
              "3 MAC addresses per chip take 18 bytes");
    EXPECT_FALSE(JobNameMisfit(two, "widget"));
    EXPECT_TRUE(JobNameMisfit(two, "widgets"));
    // The accented letter takes two bytes in UTF-8, so "wídget" needs 7 bytes against a width of
    // 6, as "widgets" does.
    EXPECT_TRUE(JobNameMisfit(two, "wídget"));
}

// Each row pairs a layout with a part of its expected message, matched by HasSubstr. For example,
// a csn of 6 bytes at 0 overlaps a time at 4, and a csn at 12 ends at 18, past a size of 16.
TEST(IdentityLayout, RefusedWithTheFieldNamed) {
    const std::string head = R"({"address": "0x1FF0000", "size": 16, "fields": )";
    const struct {
        std::string layout;
        const char* why;
    } rows[] = {
        {head + R"([{"at": 0, "kind": "csn"}, {"at": 4, "kind": "time"}]})",
         "L: field 2 (time at 4, 4 bytes) overlaps field 1 (csn at 0, 6 bytes)"},
        {head + R"([{"at": 12, "kind": "csn"}]})",
         "L: field 1 (csn at 12, 6 bytes) runs past the record's size of 16 bytes"},
        {head + R"([{"at": 0, "kind": "job", "width": 17}]})", "\"width\" is 17, not 1 to 16"},
        {head + R"([{"at": 0, "kind": "serial"}]})",
         "L: field 1 has the kind \"serial\", not one of value, csn, job, time, crc32"},
        {head + R"([{"at": 0, "kind": "csn", "widht": 6}]})",
         "L: field 1 has an unknown member \"widht\""},
        {head + R"([{"at": 0, "kind": "csn", "width": 8}]})",
         "L: field 1 is a csn field of 6 bytes, not 8"},
        {head + R"([{"at": 0, "kind": "value"}]})", "L: field 1 names no pool"},
        {head + R"([{"at": 0, "kind": "time", "pool": "serials"}]})", "takes no pool"},
        {head + R"([{"at": 4, "kind": "job"}, {"at": 4, "kind": "crc32"}]})",
         "field 1 has no width and no room before field 2"},
        {R"({"address": "0x1FF0800", "size": 16, "fields": [{"at": 0, "kind": "csn"}]})",
         "L: \"address\" 0x1FF0800 is not where an additional file may start"},
        {R"({"address": "1FF0000", "size": 16, "fields": [{"at": 0, "kind": "csn"}]})",
         "not hex digits as \"0x1FF0000\""},
        {R"({"address": "0x1FF0000", "fields": [{"at": 0, "kind": "csn"}]})", "L: has no \"size\""},
        {R"({"address": "0x1FF0000", "size": 16, "fields": [], "encrypted": true})",
         "L: has an unknown member \"encrypted\""},
        {"[1]", "L: is not a JSON object"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.layout);
        try {
            Parse(row.layout);
            // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining rows.
            ADD_FAILURE() << "accepted";
        } catch (const LoaderError& e) {
            EXPECT_THAT(e.what(), HasSubstr(row.why));
        }
    }
}

}  // namespace
}  // namespace ov
