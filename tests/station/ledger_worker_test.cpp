// The station's ledger on its own thread: a database that does not answer holds that thread,
// never the caller's; a claim is decided in time all the same, and every end still reaches the
// ledger once, in order.
#include "station/ledger_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "ledger/pool_admin.h"
#include "support/manual_host.h"
#include "support/postgres_server.h"
#include "support/test_files.h"

namespace ov {
namespace {

ledger::Attempt End(int run) {
    ledger::Attempt a;
    a.run = run;
    a.attempt = 1;
    a.csn = "00000000000" + std::to_string(run % 10);
    a.outcome = RunOutcome::Verified;
    a.code = 200;
    a.jobSha256 = std::string(64, 'c');
    return a;
}

TEST(LedgerWorker, AServerThatDoesNotAnswerNeverHoldsTheCaller) {
    test::PostgresServer server;
    test::TempDir dir;
    test::ManualHost host;
    const std::string job(64, 'c');
    station::LedgerWorker worker(ledger::Ledger::Open(server.Url(), dir.File("spool.sqlite"), "st"),
                                 host, "st");
    worker.Record(End(1));
    ASSERT_EQ(worker.Spooled(), 0u);  // written: the server answers

    server.Freeze();
    const auto start = std::chrono::steady_clock::now();
    worker.Record(End(2));
    worker.Flush();
    // Claims on a server that does not answer: decided after the statement's give-up on what
    // this station has seen: a chip it flashed is refused under --once, a new one granted.
    std::map<std::string, ledger::Claim> claims;
    for (const std::string csn : {"000000000001", "000000000009"})
        worker.ClaimChip(job, csn, 7, true, std::nullopt, {},
                         [&claims, csn](const ledger::Claim& claim) { claims[csn] = claim; });
    // Asked at once; the worker is the one waiting for the server (seconds of time-out).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    host.RunUntil([&] { return claims.size() == 2; }, station::LedgerWorker::kAnswerBoundMs - 1);
    EXPECT_TRUE(claims.empty());
    host.RunUntil([&] { return claims.size() == 2; }, 1);
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims["000000000001"].verdict, ledger::ClaimVerdict::AlreadyOk);
    EXPECT_EQ(claims["000000000009"].verdict, ledger::ClaimVerdict::Granted);
    EXPECT_TRUE(claims["000000000009"].offline);
    const std::vector<std::string> notes = worker.TakeNotes();
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& note) {
        return note.find("did not answer within 7 s to the claim of chip 000000000009") !=
               std::string::npos;
    }));
    // Nor does the worker wait for ever: a server that answers nothing is given up, and the
    // ends go to the spool while it sleeps (a station that ends then ends).
    EXPECT_GE(worker.Spooled(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    server.Thaw();

    // Whatever the worker met while the server slept, each end is in the ledger or the spool
    // now, and the spool goes to the ledger once the server answers again.
    worker.Record(End(3));
    for (int i = 0; i < 20 && worker.Spooled() > 0; ++i) {
        worker.Flush();
        ::usleep(500000);
    }
    EXPECT_EQ(worker.Spooled(), 0u);
    std::string rows;
    test::RunCommand("psql '" + server.Url() + "' -Atc 'SELECT run FROM attempts ORDER BY run'",
                     &rows);
    EXPECT_EQ(rows, "1\n2\n3\n");
}

// A claim answered after its bound: the chip was refused meanwhile, and the value the claim
// took goes back to the pool for the next chip.
TEST(LedgerWorker, AValueTakenForAChipRefusedMeanwhileGoesBack) {
    test::PostgresServer server;
    test::TempDir dir;
    test::ManualHost host;
    station::LedgerWorker worker(ledger::Ledger::Open(server.Url(), dir.File("spool.sqlite"), "st"),
                                 host, "st");
    ledger::AddPoolTo(server.Url(), ledger::SequencePool("serials", "1-9", "S{}"));
    server.Freeze();
    std::optional<ledger::Claim> claim;
    worker.ClaimChip(std::string(64, 'c'), "000000000001", 1, false, std::nullopt, {"serials"},
                     [&claim](const ledger::Claim& c) { claim = c; });
    host.RunUntil([&] { return claim.has_value(); }, station::LedgerWorker::kAnswerBoundMs);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->verdict, ledger::ClaimVerdict::NoValue);
    server.Thaw();
    std::string rows;
    for (int i = 0; i < 100 && rows != "free\n"; ++i) {
        host.RunUntil([] { return false; }, 0);
        ::usleep(100000);
        rows.clear();
        test::RunCommand("psql '" + server.Url() + "' -Atc 'SELECT state FROM pool_values'", &rows);
    }
    EXPECT_EQ(rows, "free\n");
}

}  // namespace
}  // namespace ov
