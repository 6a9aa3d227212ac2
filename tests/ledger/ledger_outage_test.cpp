#include <gmock/gmock.h>

#include <filesystem>

#include "ledger/database.h"
#include "ledger/end_identity.h"
#include "ledger/ledger_backend.h"
#include "ledger/pools.h"
#include "ledger/sqlite_database.h"
#include "log/json.h"

namespace ov::test {
namespace {

using ledger::ClaimVerdict;
using ::testing::HasSubstr;

class LedgerOutageTest : public LedgerTest {};

std::vector<std::string> UidsInLedger(const std::string& url) {
    std::vector<std::string> uids;
    for (const auto& row : ledger::OpenDatabase(url)->Query("SELECT uid FROM attempts ORDER BY id"))
        uids.push_back(row[0].value_or(""));
    return uids;
}

bool AnyNote(const std::vector<std::string>& notes, const std::string& part) {
    for (const std::string& note : notes)
        if (note.find(part) != std::string::npos) return true;
    return false;
}

// The database goes away mid-shift: every end waits in the spool, --once goes on with what the
// station has seen, and when the server is back the spool goes into the ledger in order, once.
TEST_P(LedgerOutageTest, EndsWaitInTheSpoolAndAreWrittenInOrderOnceWhenTheServerIsBack) {
    auto a = Station("station-a");
    auto b = Station("station-b");
    a->Record(SampleAttempt(1, "0000000000c1", "ok"));
    b->Record(SampleAttempt(1, "0000000000b1", "ok", "station-b"));
    ASSERT_EQ(a->OkCount(kJob), 2);
    ASSERT_EQ(a->ClaimChip(kJob, "0000000000c2", 2, true, 10).verdict, ClaimVerdict::Granted);

    server->Stop();
    a->Record(SampleAttempt(2, "0000000000c2", "ok"));
    EXPECT_FALSE(a->Online());
    EXPECT_EQ(a->Spooled(), 1u);
    auto notes = a->TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_THAT(notes[0], HasSubstr("ledger " + server->Url() + " unreachable: "));
    EXPECT_THAT(notes[0], HasSubstr("ends go to the spool " + dir.File("station-a-spool.db")));

    // Decided on what this station has seen, and said so once.
    const ledger::Claim again = a->ClaimChip(kJob, "0000000000c2", 3, true, 10);
    EXPECT_EQ(again.verdict, ClaimVerdict::AlreadyOk);
    EXPECT_TRUE(again.offline);
    EXPECT_THAT(again.why, HasSubstr("at station-a on 2027-01-15T08:00:02.125Z"));
    // The chip flashed at B before the outage is not seen: the note says why.
    const ledger::Claim blind = a->ClaimChip(kJob, "0000000000b1", 3, true, 10);
    EXPECT_EQ(blind.verdict, ClaimVerdict::Granted);
    EXPECT_TRUE(blind.offline);
    notes = a->TakeNotes();
    EXPECT_TRUE(AnyNote(notes, "--once checks only what this station has seen while the ledger"));
    EXPECT_EQ(a->OkCount(kJob), 3);  // the last count read, and c2 since
    for (int n = 3; n <= 6; ++n)
        a->Record(SampleAttempt(n, "0000000000c" + std::to_string(n), n % 2 ? "failed" : "ok"));
    EXPECT_EQ(a->Spooled(), 5u);

    // Back, but not tried again before the retry interval: no call waits on a reconnection.
    server->Start();
    EXPECT_EQ(a->FlushSpool(), 0);
    EXPECT_FALSE(a->Online());
    clock.Advance(std::chrono::seconds(3));
    EXPECT_EQ(a->FlushSpool(), 5);
    EXPECT_TRUE(a->Online());
    EXPECT_EQ(a->Spooled(), 0u);
    EXPECT_TRUE(AnyNote(a->TakeNotes(), " back: 5 spooled ends written"));
    EXPECT_EQ(UidsInLedger(server->Url()),
              (std::vector<std::string>{"uid-station-a-1", "uid-station-b-1", "uid-station-a-2",
                                        "uid-station-a-3", "uid-station-a-4", "uid-station-a-5",
                                        "uid-station-a-6"}));
    EXPECT_EQ(a->FlushSpool(), 0);
    // c2's claim went with its end, and the chip is refused on the ledger's word again.
    const ledger::Claim online = b->ClaimChip(kJob, "0000000000c2", 7, true, 10);
    EXPECT_EQ(online.verdict, ClaimVerdict::AlreadyOk);
    EXPECT_FALSE(online.offline);
    EXPECT_EQ(b->OkCount(kJob), 5);  // c1, b1, c2, c4 and c6
}

// A station killed after the ledger took its spooled ends but before they left the spool writes
// them again at its next start: the ledger keeps each once, by its uid.
TEST_P(LedgerOutageTest, ASpoolWrittenTwiceAfterADeathBetweenInsertAndDeleteKeepsEachEndOnce) {
    const std::string spool = dir.File("station-a-spool.db");
    {
        auto a = Station("station-a");
        server->Stop();
        for (int n = 1; n <= 4; ++n)
            a->Record(SampleAttempt(n, "0000000000d" + std::to_string(n), "ok"));
        EXPECT_EQ(a->Spooled(), 4u);
    }
    // The spool as it stood before the ledger took it: the state a death right after the
    // inserts would leave.
    std::filesystem::copy_file(spool, dir.File("before-flush.db"));
    server->Start();
    {
        auto a = Station("station-a");  // an earlier run's spool goes in at the start
        EXPECT_EQ(a->Spooled(), 0u);
        EXPECT_TRUE(AnyNote(a->TakeNotes(), "4 ends spooled by an earlier run written"));
    }
    {
        // And as an earlier version left it: no column for an end's identity, no lease.
        ledger::SqliteDatabase older(dir.File("before-flush.db"));
        older.Exec("ALTER TABLE spool DROP COLUMN identity");
        older.Exec("DROP TABLE leased");
    }
    std::filesystem::copy_file(dir.File("before-flush.db"), spool,
                               std::filesystem::copy_options::overwrite_existing);
    {
        auto a = Station("station-a");
        EXPECT_EQ(a->Spooled(), 0u);
        EXPECT_EQ(a->OkCount(kJob), 4);
    }
    EXPECT_EQ(UidsInLedger(server->Url()),
              (std::vector<std::string>{"uid-station-a-1", "uid-station-a-2", "uid-station-a-3",
                                        "uid-station-a-4"}));
}

// The ledger away and the spool taking nothing either (its file gone): the end is kept in memory,
// never counted as spooled, and shown whole to be loaded by hand; its chip's claim stays until
// then, against this station's next process too.
TEST_P(LedgerOutageTest, AnEndWrittenNowhereIsKeptInMemoryAndItsClaimStaysUntilItIsLoaded) {
    auto a = Station("station-a");
    ASSERT_EQ(a->ClaimChip(kJob, "0000000000e1", 1, true, {}).verdict, ClaimVerdict::Granted);
    server->Stop();
    std::filesystem::remove(dir.File("station-a-spool.db"));
    const ledger::Attempt end = SampleAttempt(1, "0000000000e1", "ok");
    a->Record(end);
    EXPECT_EQ(a->Spooled(), 0u);
    ASSERT_EQ(a->Unwritten(), std::vector<ledger::Attempt>{end});
    EXPECT_TRUE(AnyNote(a->TakeNotes(), "cannot take an end either"));
    const std::string shown = DumpJson(ledger::AttemptRecord(end));
    EXPECT_EQ(ledger::AttemptFromRecord(Json::parse(shown)), end);

    server->Start();
    a.reset();  // the station ends with the end in memory only
    EXPECT_EQ(Station("station-a")->ClaimChip(kJob, "0000000000e1", 1, true, {}).verdict,
              ClaimVerdict::HeldElsewhere);
    EXPECT_EQ(ledger::LoadEnds(server->Url(), {ledger::AttemptFromRecord(Json::parse(shown))}), 1);
    EXPECT_EQ(ledger::LoadEnds(server->Url(), {end}), 0);  // held once
    EXPECT_EQ(Station("station-a")->ClaimChip(kJob, "0000000000e1", 2, true, {}).verdict,
              ClaimVerdict::AlreadyOk);
    EXPECT_EQ(UidsInLedger(server->Url()), std::vector<std::string>{"uid-station-a-1"});
}

// A lease of 2: a chip given a leased value while the server is away; once it is back the value
// is bound to the chip, with the attempt that wrote it, and the lease is made whole again.
TEST_P(LedgerOutageTest, ALeasedValueGivenWhileAwayIsBoundOnceAndTheLeaseRenewed) {
    auto a = Station("station-a");
    ledger::AddPool(*ledger::OpenDatabase(server->Url()),
                    ledger::SequencePool("serials", "1-100", "S{}"), "2027-01-15T08:00:00.000Z");
    a->Lease({"serials"}, 2);
    const auto leased = [this] {
        std::string text;
        for (const auto& row :
             ledger::OpenDatabase(server->Url())
                 ->Query("SELECT value || ' ' || state || ' ' || COALESCE(csn, '') "
                         "|| ' ' || COALESCE(attempt, 0) FROM pool_values ORDER BY value"))
            text += *row[0] + "\n";
        return text;
    };
    EXPECT_EQ(leased(), "S1 leased  0\nS2 leased  0\n");
    // Chip `csn` claimed (the ledger away, or back: `away`) and written with the value it gets:
    // the end of run n, its attempt 1 + n % 2.
    const auto written = [&](int n, const std::string& csn, bool away) {
        if (away) server->Stop();
        if (away) a->Record(SampleAttempt(n - 1, "0000000000e1", "failed"));  // finds it away
        const std::string value =
            a->ClaimChip(kJob, csn, n, false, {}, {"serials"}).values.at(0).value;
        ledger::Attempt end = SampleAttempt(n, csn, "ok");
        end.identity = ledger::EndIdentityText({"written", {{"serials", value}}});
        a->Record(end);
        if (away) server->Start();
        clock.Advance(std::chrono::seconds(3));
        EXPECT_EQ(a->FlushSpool(), away ? 2 : 0);
        return value;
    };
    EXPECT_EQ(written(2, "0000000000f2", true), "S1");
    EXPECT_EQ(leased(), "S1 written 0000000000f2 1\nS2 leased  0\nS3 leased  0\n");
    // Online, the claim takes a value before its attempt has a number: the end names it.
    EXPECT_EQ(written(3, "0000000000f3", false), "S4");
    // f2 comes back while the ledger is away and is given S2 from the lease: the ledger keeps S1
    // for it and sets S2 aside, never to be given again; the spool goes on.
    EXPECT_EQ(written(5, "0000000000f2", true), "S2");
    EXPECT_TRUE(AnyNote(a->TakeNotes(), "S2 is set aside and never given again"));
    a.reset();  // the station's end: what it did not give goes back
    Station("station-a")->ReturnLease();
    EXPECT_EQ(leased(),
              "S1 written 0000000000f2 1\nS2 leased  0\nS3 free  0\nS4 written "
              "0000000000f3 2\nS5 free  0\n");
}

INSTANTIATE_TEST_SUITE_P(Databases, LedgerOutageTest, ::testing::Values(Backend::Postgres),
                         BackendName);

}  // namespace
}  // namespace ov::test
