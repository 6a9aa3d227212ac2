#include <gmock/gmock.h>

#include <barrier>
#include <filesystem>
#include <thread>

#include "common/loader_error.h"
#include "ledger/database.h"
#include "ledger/ledger_backend.h"
#include "ledger/ledger_report.h"
#include "ledger/ledger_url.h"
#include "ledger/pool_admin.h"
#include "ledger/schema.h"

namespace ov::test {
namespace {

using ledger::ClaimVerdict;
using ::testing::HasSubstr;

std::vector<ledger::Row> Rows(const std::string& url, const std::string& sql) {
    return ledger::OpenDatabase(url)->Query(sql);
}

TEST_P(LedgerTest, SchemaIsMadeOpenedAgainMigratedFromAnOlderVersionAndANewerOneRefused) {
    Station("station-a");
    Station("station-b");  // opened again: nothing to do
    EXPECT_EQ(Rows(Url(), "SELECT version FROM schema_version ORDER BY version"),
              (std::vector<ledger::Row>{{"1"}, {"2"}, {"3"}}));

    // A ledger of version 1, and one of version 2, as those versions wrote them by hand: their
    // rows survive the migration, and they take pools.
    for (const int version : {1, 2}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::string old = Url("old" + std::to_string(version));
        {
            auto db = ledger::OpenDatabase(old);
            db->Exec(
                "CREATE TABLE schema_version (version BIGINT NOT NULL PRIMARY KEY, applied TEXT "
                "NOT NULL)");
            db->Exec("INSERT INTO schema_version VALUES (1, '2026-01-01T00:00:00.000Z')");
            db->Exec("CREATE TABLE attempts (id " + db->AutoIdColumn() + ", " +
                     ledger::AttemptColumnsDdl(*db) + ")");
            db->Exec(
                "CREATE TABLE claims (job_sha256 TEXT NOT NULL, csn TEXT NOT NULL, station TEXT "
                "NOT NULL, run BIGINT NOT NULL, time TEXT NOT NULL, PRIMARY KEY (job_sha256, "
                "csn))");
            if (version == 2) {
                db->Exec("CREATE INDEX attempts_job_csn ON attempts (job_sha256, csn, outcome)");
                db->Exec("CREATE INDEX attempts_job_station ON attempts (job_sha256, station)");
                db->Exec("INSERT INTO schema_version VALUES (2, '2026-06-01T00:00:00.000Z')");
            }
            // Those versions' columns: all but the last, identity.
            std::string columns = ledger::kAttemptColumns, marks = ledger::kAttemptPlaceholders;
            columns.erase(columns.rfind(", "));
            marks.erase(marks.rfind(", "));
            auto values =
                ledger::AttemptValues(SampleAttempt(1, "0123456789ab", "ok", "old-station"));
            values.pop_back();
            db->Exec("INSERT INTO attempts (" + columns + ") VALUES (" + marks + ")", values);
        }
        // Read as it is: its ends have no identity yet.
        EXPECT_EQ(ledger::ReadReport(old, {}).stations.size(), 1u);
        auto station = Station("station-c", old);
        EXPECT_EQ(Rows(old, "SELECT MAX(version) FROM schema_version")[0][0], "3");
        EXPECT_EQ(station->OkCount(kJob), 1);
        EXPECT_EQ(station->ClaimChip(kJob, "0123456789ab", 1, true, {}).verdict,
                  ClaimVerdict::AlreadyOk);
        EXPECT_EQ(Rows(old, "SELECT identity FROM attempts"), (std::vector<ledger::Row>{{""}}));
        EXPECT_EQ(ledger::AddPoolTo(old, ledger::SequencePool("serials", "1-9", "{}")).next, 1u);
    }

    // One made by a newer program is left alone, and the station says why.
    const std::string newer = Url("newer");
    ledger::OpenDatabase(newer)->Exec(
        "CREATE TABLE schema_version (version BIGINT NOT NULL PRIMARY KEY, applied TEXT NOT NULL)");
    ledger::OpenDatabase(newer)->Exec("INSERT INTO schema_version VALUES (99, 'x')");
    try {
        Station("station-d", newer);
        FAIL() << "a newer schema was accepted";
    } catch (const LoaderError& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Settings);
        EXPECT_THAT(e.what(), HasSubstr("version 99"));
        EXPECT_THAT(e.what(), HasSubstr("up to 3"));
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
    EXPECT_EQ(Rows(newer, "SELECT COUNT(*) FROM schema_version")[0][0], "1");
}

TEST_P(LedgerTest, AnAttemptIsKeptWithEveryFieldAndOnceByItsUid) {
    auto station = Station("station-a");
    const ledger::Attempt written = SampleAttempt(7, "0123456789ab", "failed");
    station->Record(written);
    station->Record(written);  // the same end again (a spool written twice): one row
    const auto rows = Rows(
        Url(), std::string("SELECT ") + ledger::kAttemptColumns + " FROM attempts ORDER BY id");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(ledger::AttemptFromRow(rows[0]), written);
    EXPECT_EQ(*rows[0][16], "握手超时!\n设备无响应");
    EXPECT_EQ(*rows[0][17], "5242887");

    // Left empty, the uid, the time and the station are the ledger's to fill in.
    ledger::Attempt bare = written;
    bare.uid.clear();
    bare.time.clear();
    bare.station.clear();
    station->Record(bare);
    station->Record(bare);
    const auto filled =
        Rows(Url(), "SELECT uid, time, station FROM attempts WHERE uid <> 'uid-station-a-7'");
    ASSERT_EQ(filled.size(), 2u);
    EXPECT_NE(filled[0][0], filled[1][0]);
    EXPECT_EQ(filled[0][0]->size(), 32u);
    EXPECT_EQ(filled[0][1], "2027-01-15T08:00:00.000Z");
    EXPECT_EQ(filled[0][2], "station-a");
    EXPECT_TRUE(station->TakeNotes().empty());

    // A chip's line may bring any bytes into a message: the row is still written (a row the
    // database refused would hold up every end behind it), each broken piece as U+FFFD.
    ledger::Attempt noisy = SampleAttempt(8, "0123456789ac", "not-accepted");
    const char raw[] = "the last line was: BOOT \xff PANIC\0!";
    noisy.message = std::string(raw, sizeof(raw) - 1);
    station->Record(noisy);
    EXPECT_TRUE(station->TakeNotes().empty());  // written, not spooled
    EXPECT_EQ(Rows(Url(), "SELECT message FROM attempts WHERE uid = 'uid-station-a-8'"),
              (std::vector<ledger::Row>{{std::string("the last line was: BOOT \xef\xbf\xbd "
                                                     "PANIC!")}}));
}

TEST_P(LedgerTest, OnceRefusesAChipFlashedAtAnotherStationAndAFailureDoesNotBlockIt) {
    auto a = Station("station-a");
    auto b = Station("station-b");
    const std::string chip = "0123456789ab";
    ASSERT_EQ(a->ClaimChip(kJob, chip, 1, true, {}).verdict, ClaimVerdict::Granted);
    // Held by A while its run goes on.
    const ledger::Claim held = b->ClaimChip(kJob, chip, 1, true, {});
    EXPECT_EQ(held.verdict, ClaimVerdict::HeldElsewhere);
    EXPECT_THAT(held.why, HasSubstr("chip 0123456789ab is being flashed at station-a (run 1)"));
    EXPECT_FALSE(held.offline);

    a->Record(SampleAttempt(1, chip, "failed", "station-a"));
    ASSERT_EQ(b->ClaimChip(kJob, chip, 2, true, {}).verdict, ClaimVerdict::Granted);
    ledger::Attempt ok = SampleAttempt(2, chip, "ok", "station-b");
    ok.time = "2027-01-15T08:03:00.000Z";
    b->Record(ok);

    const ledger::Claim refused = a->ClaimChip(kJob, chip, 3, true, {});
    EXPECT_EQ(refused.verdict, ClaimVerdict::AlreadyOk);
    EXPECT_EQ(
        refused.why,
        "chip 0123456789ab was flashed for this job at station-b on 2027-01-15T08:03:00.000Z");
    EXPECT_EQ(b->ClaimChip(kJob, chip, 4, true, {}).verdict, ClaimVerdict::AlreadyOk);
    // Another job, or no --once: the chip may be flashed again.
    EXPECT_EQ(a->ClaimChip(std::string(64, 'b'), chip, 5, true, {}).verdict, ClaimVerdict::Granted);
    EXPECT_EQ(a->ClaimChip(kJob, chip, 6, false, {}).verdict, ClaimVerdict::Granted);
    // A refusal is written only if the station records it; claims are gone with the ends.
    EXPECT_EQ(Rows(Url(), "SELECT COUNT(*) FROM claims WHERE job_sha256 = '" + kJob + "'")[0][0],
              "0");
}

TEST_P(LedgerTest, AClaimLeftByAStationThatDiedIsTakenOverAfterItsLifetime) {
    auto a = Station("station-a");
    auto b = Station("station-b");
    ASSERT_EQ(a->ClaimChip(kJob, "0000000000c1", 1, true, {}).verdict, ClaimVerdict::Granted);
    a.reset();  // died before its end
    // Nor is it its own to the same station started again: its end may be lost.
    EXPECT_EQ(Station("station-a")->ClaimChip(kJob, "0000000000c1", 1, true, {}).verdict,
              ClaimVerdict::HeldElsewhere);
    clock.Advance(std::chrono::minutes(14));
    const ledger::Claim held = b->ClaimChip(kJob, "0000000000c1", 1, true, {});
    EXPECT_EQ(held.verdict, ClaimVerdict::HeldElsewhere);
    EXPECT_EQ(held.why,
              "chip 0000000000c1 is being flashed at station-a (run 1) since "
              "2027-01-15T08:00:00.000Z (14 minutes ago); a claim with no end is taken over from "
              "2027-01-15T08:15:00.000Z, as one left by a station that died or lost its end; if "
              "station-a still runs, ending that run (stopping or restarting station-a) frees it");
    clock.Advance(std::chrono::minutes(2));
    EXPECT_EQ(b->ClaimChip(kJob, "0000000000c1", 1, true, {}).verdict, ClaimVerdict::Granted);
    const auto notes = b->TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_THAT(notes[0], HasSubstr("claimed by station-a (run 1) since 2027-01-15T08:00:00.000Z "
                                    "is taken over: a claim older than 15 minutes"));
    EXPECT_EQ(Rows(Url(), "SELECT station, time FROM claims"),
              (std::vector<ledger::Row>{{"station-b", "2027-01-15T08:16:00.000Z"}}));
}

TEST_P(LedgerTest, TheQuotaCountsOkChipsOfEveryStationAndLiveClaims) {
    auto a = Station("station-a");
    auto b = Station("station-b");
    ASSERT_EQ(a->ClaimChip(kJob, "0000000000c1", 1, false, 3).verdict, ClaimVerdict::Granted);
    a->Record(SampleAttempt(1, "0000000000c1", "ok", "station-a"));
    ASSERT_EQ(b->ClaimChip(kJob, "0000000000c2", 1, false, 3).verdict, ClaimVerdict::Granted);
    ASSERT_EQ(a->ClaimChip(kJob, "0000000000c3", 2, false, 3).verdict, ClaimVerdict::Granted);
    const ledger::Claim full = b->ClaimChip(kJob, "0000000000c4", 2, false, 3);
    EXPECT_EQ(full.verdict, ClaimVerdict::QuotaReached);
    EXPECT_EQ(full.why, "the job's quota of 3 chips is reached (1 flashed, 2 being flashed)");
    EXPECT_EQ(a->OkCount(kJob), 1);

    a->Record(SampleAttempt(2, "0000000000c3", "ok", "station-a"));
    b->Record(SampleAttempt(3, "0000000000c2", "failed", "station-b"));  // frees its place
    EXPECT_EQ(b->OkCount(kJob), 2);
    ASSERT_EQ(b->ClaimChip(kJob, "0000000000c4", 3, false, 3).verdict, ClaimVerdict::Granted);
    b->Record(SampleAttempt(4, "0000000000c4", "ok", "station-b"));
    EXPECT_EQ(a->ClaimChip(kJob, "0000000000c5", 4, false, 3).verdict, ClaimVerdict::QuotaReached);
    // A chip flashed again without --once takes no new place.
    EXPECT_EQ(a->ClaimChip(kJob, "0000000000c1", 5, false, 3).verdict, ClaimVerdict::Granted);
    EXPECT_EQ(a->OkCount(kJob), 3);
}

// Two stations start the same chip (or the job's last place) at the same moment, many times:
// the claim is taken in one transaction under the job's lock, so exactly one wins each time.
TEST_P(LedgerTest, TwoStationsRacingForOneChipOrTheLastPlaceNeverBothWin) {
    auto a = Station("station-a");
    auto b = Station("station-b");
    constexpr int kRounds = 40;
    std::barrier start(2);
    std::vector<ClaimVerdict> sameChip[2], lastPlace[2];
    const auto race = [&](int who, ledger::Ledger& station) {
        for (int round = 0; round < kRounds; ++round) {
            char chip[16];
            std::snprintf(chip, sizeof(chip), "%012d", round);
            start.arrive_and_wait();
            sameChip[who].push_back(station.ClaimChip(kJob, chip, round, true, {}).verdict);
            // A job of its own per round with one place left, and a chip of each station's.
            const std::string job = std::string(52, 'c') + chip;
            start.arrive_and_wait();
            lastPlace[who].push_back(
                station
                    .ClaimChip(job, std::string(chip) + "-" + std::to_string(who), round, false, 1)
                    .verdict);
        }
    };
    std::thread other(race, 1, std::ref(*b));
    race(0, *a);
    other.join();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ((sameChip[0][round] == ClaimVerdict::Granted) +
                      (sameChip[1][round] == ClaimVerdict::Granted),
                  1);
        EXPECT_EQ((lastPlace[0][round] == ClaimVerdict::Granted) +
                      (lastPlace[1][round] == ClaimVerdict::Granted),
                  1);
        EXPECT_TRUE(sameChip[0][round] == ClaimVerdict::HeldElsewhere ||
                    sameChip[1][round] == ClaimVerdict::HeldElsewhere);
        EXPECT_TRUE(lastPlace[0][round] == ClaimVerdict::QuotaReached ||
                    lastPlace[1][round] == ClaimVerdict::QuotaReached);
    }
    EXPECT_TRUE(a->Online());
    EXPECT_TRUE(b->Online());
}

// The SQLite file moved away (or deleted) or replaced under a running station: the path no
// longer names the database it opened, so each end goes to the spool and the station says so,
// until the file it opened is back.
TEST_P(LedgerTest, ASqliteLedgerMovedOrReplacedMidRunSpoolsItsEndsAndSaysSo) {
    if (GetParam() != Backend::Sqlite) GTEST_SKIP() << "a ledger in a file";
    const std::string path = dir.File("ledger.db");
    auto a = Station("station-a");
    a->Record(SampleAttempt(1, "0000000000c1", "ok"));
    std::filesystem::rename(path, dir.File("moved.db"));
    a->Record(SampleAttempt(2, "0000000000c2", "ok"));
    EXPECT_FALSE(a->Online());
    EXPECT_EQ(a->Spooled(), 1u);
    const auto notes = a->TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_THAT(notes[0], HasSubstr(path + ": the file is no longer the database this process "
                                           "opened (No such file or directory)"));
    EXPECT_THAT(notes[0], HasSubstr("ends go to the spool"));
    // Another ledger in its place is not written either.
    Station("station-b", "sqlite:" + dir.File("other.db"));
    std::filesystem::rename(dir.File("other.db"), path);
    clock.Advance(std::chrono::seconds(3));
    EXPECT_EQ(a->FlushSpool(), 0);
    EXPECT_EQ(a->Spooled(), 1u);
    // The file it opened back: the spool goes into it.
    std::filesystem::rename(dir.File("moved.db"), path);
    clock.Advance(std::chrono::seconds(3));
    EXPECT_EQ(a->FlushSpool(), 1);
    EXPECT_EQ(Rows(Url(), "SELECT uid FROM attempts ORDER BY id"),
              (std::vector<ledger::Row>{{"uid-station-a-1"}, {"uid-station-a-2"}}));
}

TEST_P(LedgerTest, ALedgerThatCannotBeReachedAtStartIsRefusedAtOnceInOneLine) {
    const std::string url =
        GetParam() == Backend::Sqlite
            ? "sqlite:" + dir.File("no-such-folder/ledger.db")
            : "postgresql://ov58xx:s3cret@/ledger?host=" + dir.File("no-server") + "&port=5999";
    const auto begin = std::chrono::steady_clock::now();
    try {
        ledger::Ledger::Open(url, dir.File("spool.db"), "station-a");
        FAIL() << "an unreachable ledger was opened";
    } catch (const LoaderError& e) {
        const std::string text = e.what();
        EXPECT_EQ(e.Kind(), ErrorKind::Settings);
        EXPECT_THAT(text, HasSubstr("The ledger "));
        EXPECT_THAT(text, HasSubstr("cannot be reached: "));
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        if (GetParam() == Backend::Postgres)
            EXPECT_THAT(text, HasSubstr("postgresql://ov58xx:***@/ledger?host="));
        else
            EXPECT_THAT(text, HasSubstr(url));
    }
    // A socket that is not there fails at once; the bound only catches a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_THROW(ledger::Ledger::Open("mysql://x", dir.File("spool.db"), "s"), LoaderError);
}

INSTANTIATE_TEST_SUITE_P(Databases, LedgerTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

TEST(LedgerUrl, APasswordIsNeverShown) {
    EXPECT_EQ(ledger::RedactedUrl("postgresql://line:pw@db.example/ledger"),
              "postgresql://line:***@db.example/ledger");
    EXPECT_EQ(ledger::RedactedUrl("postgres://db.example/ledger?user=line&password=pw&x=1"),
              "postgres://db.example/ledger?user=line&password=***&x=1");
    EXPECT_EQ(ledger::RedactedUrl("postgresql://line@db.example:5433/ledger"),
              "postgresql://line@db.example:5433/ledger");
    EXPECT_EQ(ledger::RedactedUrl("sqlite:/var/lib/ov/ledger.db"), "sqlite:/var/lib/ov/ledger.db");
    // A password holding what a URL should escape, a parameter's name escaped, a query with an
    // "@": masked all the same.
    EXPECT_EQ(ledger::RedactedUrl("postgresql://line:pa?s/s@db/ledger"),
              "postgresql://line:***@db/ledger");
    EXPECT_EQ(ledger::RedactedUrl("postgresql://db:5433/l?user=a@b&pass%77ord=pw"),
              "postgresql://db:***@b&pass%77ord=***");
    // A URL libpq cannot read: its reason quotes the URL, and a piece of it, as written.
    const struct {
        const char* url;
        const char* secret;
    } broken[] = {{"postgresql://line:s3cretPW@[::1:1/ledger", "s3cretPW"},
                  {"postgresql://line:s3cret%50W%@db/ledger", "s3cretPW"},
                  {"postgres://db/ledger?password=s3cretPW&sslmode=bogus", "s3cretPW"}};
    for (const auto& row : broken) {
        try {
            ledger::Ledger::Open(row.url, "/nonexistent/spool.db", "station-a");
            ADD_FAILURE() << row.url << " was opened";
        } catch (const LoaderError& e) {
            const std::string text = WithCause(e.what(), e.Cause());
            EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
            EXPECT_EQ(text.find(row.secret), std::string::npos) << text;
            EXPECT_THAT(text, HasSubstr("***")) << text;
        }
    }
}

}  // namespace
}  // namespace ov::test
