// The station's ledger on its own thread: a database that does not answer holds that thread,
// never the caller's, and every end still reaches the ledger once, in order.
#include "station/ledger_worker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/postgres_server.h"
#include "support/test_files.h"

namespace ov {
namespace {

ledger::Attempt End(int run) {
    ledger::Attempt a;
    a.run = run;
    a.attempt = 1;
    a.csn = "00000000000" + std::to_string(run % 10);
    a.outcome = "ok";
    a.code = 200;
    a.jobSha256 = std::string(64, 'c');
    return a;
}

// Every backend process of the server, stopped (SIGSTOP) or let go on (SIGCONT): a server that
// takes connections and statements and never answers, as one behind a pulled cable does.
void SignalServer(const test::PostgresServer& server, int signal) {
    std::ifstream pidFile(server.SocketDirectory() + "/data/postmaster.pid");
    std::string postmaster;
    std::getline(pidFile, postmaster);
    ASSERT_FALSE(postmaster.empty());
    std::string children;
    test::RunCommand("pgrep -P " + postmaster, &children);
    std::istringstream lines(postmaster + "\n" + children);
    for (std::string pid; std::getline(lines, pid);)
        if (!pid.empty()) ::kill(std::stoi(pid), signal);
}

TEST(LedgerWorker, AServerThatDoesNotAnswerNeverHoldsTheCaller) {
    test::PostgresServer server;
    test::TempDir dir;
    station::LedgerWorker worker(
        ledger::Ledger::Open(server.Url(), dir.File("spool.sqlite"), "st"));
    worker.Record(End(1));
    ASSERT_EQ(worker.Spooled(), 0u);  // written: the server answers

    SignalServer(server, SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    for (int run = 2; run <= 3; ++run) {
        worker.Record(End(run));
        worker.Flush();
    }
    // Queued at once; the worker is the one waiting for the server (seconds of time-out).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // Nor does the worker wait for ever: a server that answers nothing is given up, and the
    // ends go to the spool while it sleeps (a station that ends then ends).
    const std::size_t spooled = worker.Spooled();
    EXPECT_GE(spooled, 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    SignalServer(server, SIGCONT);

    // Whatever the worker met while the server slept, each end is in the ledger or the spool
    // now, and the spool goes to the ledger once the server answers again.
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

}  // namespace
}  // namespace ov
