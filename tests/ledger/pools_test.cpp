/*
 * Tests the ledger's value pools: how pool specifications are parsed or refused, and how values
 * are taken, held, given back, marked, counted and retired in a real database. The fixture opens
 * one database per backend and ensures its schema before any pool is added. Its helpers wrap each
 * take or mark in a transaction keyed by the job and commit it before returning. The assertions in
 * each database test run in order on one database, so each expected value depends on the takes and
 * give-backs before it.
 */
#include "ledger/pools.h"

#include <gmock/gmock.h>

#include <set>
#include <thread>

#include "common/loader_error.h"
#include "ledger/ledger_backend.h"
#include "ledger/schema.h"

namespace ov::test {
namespace {

using ledger::TakeVerdict;
using ::testing::HasSubstr;

// Needs no database. Each format row is either rendered or, when SequenceFormat or Render throws
// invalid_argument, matched as a substring of the refusal, so one table covers both outcomes.
TEST(PoolSpec, FormatsAndRangesAsWrittenOrRefusedWithTheReason) {
    const struct {
        const char* format;
        std::uint64_t number;
        const char* rendered;  // or what the refusal says
    } formats[] = {
        {"OV58-{:08}", 1, "OV58-00000001"},
        {"SN{}", 42, "SN42"},
        {"{:02}-x", 12345, "12345-x"},  // a wider number keeps its digits
        {"{:020}", 7, "00000000000000000007"},
        {"OV58-{:x}", 0, "has {:x}, which is neither {} nor {:0N}"},
        {"{:00}", 0, "has {:00}"},
        {"{:021}", 0, "has {:021}"},
        {"{}{}", 0, "more than one placeholder"},
        {"OV58", 0, "has no placeholder"},
        {"a}{}", 0, "a '}' that closes no placeholder"},
        {"{} {", 0, "a '{' that is never closed"},
        {"é{}", 0, "not printable ASCII"},
    };
    for (const auto& row : formats) {
        SCOPED_TRACE(row.format);
        try {
            // A row meant to be refused that renders instead fails here, because its text is
            // compared with the reason.
            EXPECT_EQ(ledger::SequenceFormat(row.format).Render(row.number), row.rendered);
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(row.rendered));
        }
    }
    // Parsing accepts mixed-case hex digits, while MacText writes upper case with colons.
    EXPECT_EQ(ledger::ParseMac("70:b3:D5:12:3F:ff"), 0x70B3D5123FFFull);
    EXPECT_EQ(ledger::MacText(0x70B3D5123000ull), "70:B3:D5:12:30:00");
    for (const char* bad : {"70:B3:D5:12:30", "70-B3-D5-12-30-00", "70:B3:D5:12:30:0G"})
        EXPECT_FALSE(ledger::ParseMac(bad)) << bad;

    // The range 0x3000..0x3FFF holds 4096 addresses; in blocks of 2 that is 2048 values, so Size
    // counts blocks, not addresses.
    const auto mac = ledger::MacPool("macs", "70:B3:D5:12:30:00-70:B3:D5:12:3F:FF", 2);
    EXPECT_EQ(mac.Size(), 2048u);
    EXPECT_EQ(mac.ValueBytes(), 12u);
    // "OV58-" plus eight zero-padded digits is 13 characters, and 5000 fits in eight digits.
    EXPECT_EQ(ledger::SequencePool("serials", "1-5000", "OV58-{:08}").ValueBytes(), 13u);
    EXPECT_THROW(ledger::MacPool("macs", "70:B3:D5:12:30:01-70:B3:D5:12:30:00", 1),
                 std::invalid_argument);
    // A one-address range cannot hold even one block of two.
    EXPECT_THROW(ledger::MacPool("macs", "70:B3:D5:12:30:00-70:B3:D5:12:30:00", 2),
                 std::invalid_argument);
    EXPECT_THROW(ledger::SequencePool("serials", "5-1", "{}"), std::invalid_argument);
    EXPECT_THROW(ledger::SequencePool("serials", "-5", "{}"), std::invalid_argument);
    EXPECT_THROW(ledger::SequencePool("sn {x}", "1-5", "{}"), std::invalid_argument);

    // Both CRLF and LF end a line, and a last line without a line end is kept.
    const auto keys = ledger::ImportedPool("keys", "keys.txt", "K-1\r\nK-22\nK-3");
    EXPECT_EQ(keys.imported, (std::vector<std::string>{"K-1", "K-22", "K-3"}));
    // 4 is the length of K-22, the longest value.
    EXPECT_EQ(keys.ValueBytes(), 4u);
    // Import refusals are LoaderErrors naming the file and a 1-based line, compared whole rather
    // than as a substring.
    const struct {
        const char* text;
        const char* why;
    } files[] = {{"K-1\n\nK-3\n", "keys.txt, line 2: is blank; the file holds one value per line"},
                 {"K-1\nK-2\nK-1\n", "keys.txt, line 3: repeats the value of line 1 (K-1)"},
                 {"K-1\nK-2 \n", "keys.txt, line 2: begins or ends with a blank"},
                 {"K-\x01\n", "keys.txt, line 1: holds a character that is not printable ASCII"},
                 {"", "keys.txt: holds no value"}};
    for (const auto& row : files) {
        try {
            ledger::ImportedPool("keys", "keys.txt", row.text);
            ADD_FAILURE() << "accepted " << row.text;
        } catch (const LoaderError& e) {
            EXPECT_EQ(std::string(e.what()), row.why);
        }
    }
}

class PoolTest : public LedgerTest {
  protected:
    void SetUp() override {
        LedgerTest::SetUp();
        // Each test gets a fresh connection from the backend's Url, and the schema must exist
        // before AddPool.
        db = ledger::OpenDatabase(Url());
        ledger::EnsureSchema(*db);
    }
    // One claim's transaction taking one value, as a station of `job` takes it.
    ledger::Taken Take(ledger::Database& on, const std::string& pool, const std::string& csn,
                       const std::string& job = "job") {
        ledger::Transaction transaction(on, ledger::LockKey(job));
        const ledger::Taken taken =
            ledger::TakeValue(on, pool, {csn, "station-a", job, 1, 1, "2027-01-15T08:00:00.000Z"});
        transaction.Commit();
        return taken;
    }
    // Gives the value on success and the refusal reason otherwise, so both outcomes compare
    // against one string.
    std::string Value(const std::string& pool, const std::string& csn) {
        const ledger::Taken taken = Take(*db, pool, csn);
        return taken.Ok() ? taken.value.value : taken.why;
    }
    // Mark is any callable taking (database, pool, csn) and returning whether it acted; it runs in
    // the same job-keyed transaction as Take.
    template <typename Mark>
    bool Marked(Mark mark, const std::string& pool, const std::string& csn) {
        ledger::Transaction transaction(*db, ledger::LockKey("job"));
        const bool done = mark(*db, pool, csn);
        transaction.Commit();
        return done;
    }
    std::unique_ptr<ledger::Database> db;
    const std::string t = "2027-01-15T07:00:00.000Z";
};

TEST_P(PoolTest, AChipKeepsItsValueAGivenBackValueGoesOutFirstAndNoRangeIsCrossed) {
    ledger::AddPool(*db, ledger::SequencePool("serials", "1-3", "OV58-{:08}"), t);
    // Five addresses: two blocks of two; the third would cross the range's end.
    ledger::AddPool(*db, ledger::MacPool("macs", "70:B3:D5:12:30:00-70:B3:D5:12:30:04", 2), t);
    ledger::AddPool(*db, ledger::ImportedPool("keys", "keys.txt", "K-1\nK-2\n"), t);
    // A pool name is refused a second time even when the new pool is of another kind.
    EXPECT_THROW(ledger::AddPool(*db, ledger::SequencePool("keys", "1-3", "{}"), t),
                 ledger::PoolError);

    // Adapts GiveBack to the shape Marked expects.
    const auto givenBack = [](ledger::Database& d, const std::string& p, const std::string& c) {
        return ledger::GiveBack(d, p, c);
    };
    EXPECT_EQ(Value("serials", "0000000000c1"), "OV58-00000001");
    EXPECT_EQ(Value("serials", "0000000000c2"), "OV58-00000002");
    // A second take for c1 under another job does not take again: it reports Held with c1's first
    // value and the job that took it.
    const ledger::Taken again = Take(*db, "serials", "0000000000c1", "another job");
    EXPECT_EQ(again.verdict, TakeVerdict::Held);
    EXPECT_EQ(again.value.value, "OV58-00000001");
    EXPECT_EQ(again.value.jobSha256, "job");
    EXPECT_TRUE(Marked(givenBack, "serials", "0000000000c2"));
    // Trace: c1 got 1, c2 got 2, c2 gave 2 back, so c3 gets 2 before the counter moves to 3, and
    // c5 finds the range 1-3 used up.
    EXPECT_EQ(Value("serials", "0000000000c3"), "OV58-00000002");
    EXPECT_EQ(Value("serials", "0000000000c4"), "OV58-00000003");
    EXPECT_EQ(Value("serials", "0000000000c5"), "pool serials has no free value");
    // Written or accepted, a value stays with its chip.
    const auto written = [this](ledger::Database& d, const std::string& p, const std::string& c) {
        return ledger::MarkWritten(d, p, c, t);
    };
    const auto accepted = [this](ledger::Database& d, const std::string& p, const std::string& c) {
        return ledger::MarkAccepted(d, p, c, t);
    };
    EXPECT_TRUE(Marked(written, "serials", "0000000000c1"));
    // Once written, or below once accepted, a value can no longer be given back; c4's value is
    // still only taken, so it can.
    EXPECT_FALSE(Marked(givenBack, "serials", "0000000000c1"));
    EXPECT_TRUE(Marked(accepted, "serials", "0000000000c3"));
    EXPECT_FALSE(Marked(givenBack, "serials", "0000000000c3"));
    EXPECT_TRUE(Marked(givenBack, "serials", "0000000000c4"));

    const ledger::Taken block = Take(*db, "macs", "0000000000c1");
    EXPECT_EQ(block.value.Addresses(),
              (std::vector<std::uint64_t>{0x70B3D5123000, 0x70B3D5123001}));
    // c2's block starts at ...:02; a third block would need ...:04 and ...:05, past the range's
    // end at ...:04.
    EXPECT_EQ(Value("macs", "0000000000c2"), "70:B3:D5:12:30:02");
    EXPECT_EQ(Value("macs", "0000000000c3"), "pool macs has no free value");
    EXPECT_EQ(Value("keys", "0000000000c1"), "K-1");
    EXPECT_EQ(Value("keys", "0000000000c2"), "K-2");
    EXPECT_EQ(Value("keys", "0000000000c3"), "pool keys has no free value");
    EXPECT_EQ(Value("nothing", "0000000000c3"), "the ledger has no pool nothing");

    // Serials: c1 written, c3 accepted, c4's value free again; c2's value moved to c3, so 3 values
    // give 1 free and 2 used.
    const ledger::PoolFigures serials = ledger::CountPool(*db, *ledger::FindPool(*db, "serials"));
    EXPECT_EQ(serials.size, 3u);
    EXPECT_EQ(serials.free, 1u);  // c4's, given back
    EXPECT_EQ(serials.used,
              (std::map<ledger::ValueState, std::uint64_t>{{ledger::ValueState::Written, 1},
                                                           {ledger::ValueState::Accepted, 1}}));
    EXPECT_EQ(serials.stations.at("station-a").used, 2u);
    EXPECT_FALSE(serials.Low());
    // Keys has both of its values bound and none free, and reports Low; serials, with one of three
    // free, does not.
    EXPECT_TRUE(ledger::CountPool(*db, *ledger::FindPool(*db, "keys")).Low());

    // Retired: a chip holding a value gets it again, no other chip gets one.
    ledger::RetirePool(*db, "serials", "2027-01-16T00:00:00.000Z");
    EXPECT_EQ(Value("serials", "0000000000c1"), "OV58-00000001");
    EXPECT_EQ(Value("serials", "0000000000c9"),
              "pool serials is retired since 2027-01-16T00:00:00.000Z");
    EXPECT_THROW(ledger::RetirePool(*db, "nothing", t), ledger::PoolError);

    // The database itself holds a value to one chip and a chip to one value.
    EXPECT_THROW(db->Exec("INSERT INTO pool_values (pool, value, ordinal, state, csn) VALUES "
                          "('keys', 'K-1', 9, 'reserved', '0000000000d1')"),
                 ledger::DatabaseError);
    EXPECT_THROW(db->Exec("UPDATE pool_values SET csn = '0000000000c1' WHERE pool = 'serials' "
                          "AND csn = '0000000000c3'"),
                 ledger::DatabaseError);
    EXPECT_THROW(db->Exec("UPDATE pool_values SET csn = NULL WHERE csn = '0000000000c1'"),
                 ledger::DatabaseError);
}

// Stations of different jobs take from one pool at once, each in its own transaction, and some
// give their values back for the others to take: every chip gets one value, no value goes to
// two chips, and the counter loses none.
TEST_P(PoolTest, StationsTakingAtOnceGetDistinctValuesAndNoneIsLost) {
    // 100000 values far exceed the 160 takes, so no station runs the pool dry and every take
    // should succeed.
    ledger::AddPool(*db, ledger::SequencePool("serials", "1-100000", "{}"), t);
    constexpr int kStations = 4, kChips = 40;
    std::vector<std::thread> stations;
    std::vector<std::vector<std::string>> values(kStations);
    for (int s = 0; s < kStations; ++s)
        stations.emplace_back([&, s] {
            // Each station uses its own connection, so the transactions really run side by side.
            const auto own = ledger::OpenDatabase(Url());
            for (int chip = 0; chip < kChips; ++chip) {
                char csn[13];
                // Two-digit station then ten-digit chip, e.g. station 3 chip 7 gives
                // "030000000007"; the 13th byte is the terminator, and no csn repeats across
                // stations.
                std::snprintf(csn, sizeof(csn), "%02d%010d", s, chip);
                try {
                    const ledger::Taken taken =
                        Take(*own, "serials", csn, "job-" + std::to_string(s));
                    if (taken.verdict != TakeVerdict::Taken) continue;
                    // Chips 0, 4, ..., 36 give back, 10 per station, leaving 30 kept each.
                    if (chip % 4 == 0) {
                        ledger::Transaction back(*own, ledger::LockKey("job-" + std::to_string(s)));
                        ledger::GiveBack(*own, "serials", csn);
                        back.Commit();
                    } else {
                        // Each thread writes only its own vector, so no lock is needed; they are
                        // read only after the joins.
                        values[s].push_back(taken.value.value);
                    }
                } catch (const ledger::DatabaseError& e) {
                    // Recorded rather than rethrown, since an exception leaving a std::thread ends
                    // the process.
                    ADD_FAILURE() << csn << ": " << e.what();
                }
            }
        });
    for (std::thread& station : stations) station.join();
    std::set<std::string> distinct;
    std::size_t kept = 0;
    for (const auto& own : values) {
        kept += own.size();
        distinct.insert(own.begin(), own.end());
    }
    // 4 stations times 40 chips, three quarters kept, is 120.
    EXPECT_EQ(kept, static_cast<std::size_t>(kStations * kChips * 3 / 4));
    // Equal sizes mean no value was kept by two chips.
    EXPECT_EQ(distinct.size(), kept);
    // Row count, highest ordinal, and how many rows are free (no csn).
    const auto rows = db->Query(
        "SELECT COUNT(*), MAX(ordinal), SUM(CASE WHEN csn IS NULL THEN 1 ELSE 0 END) FROM "
        "pool_values");
    const ledger::Pool pool = *ledger::FindPool(*db, "serials");
    // Every value the counter gave is a row, bound or free again.
    EXPECT_EQ(rows[0][0], std::to_string(pool.next - 1));
    EXPECT_EQ(rows[0][1], std::to_string(pool.next - 1));
    // Rows bound to a chip equal the values kept, so each given-back value is either free or
    // retaken by another chip.
    EXPECT_EQ(std::stoul(*rows[0][0]) - std::stoul(*rows[0][2]), kept);
}

// Every PoolTest runs once against SQLite and once against PostgreSQL, with BackendName naming
// each instance.
INSTANTIATE_TEST_SUITE_P(Databases, PoolTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendName);

}  // namespace
}  // namespace ov::test
