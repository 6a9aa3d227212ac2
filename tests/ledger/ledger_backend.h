/*
 * Runs ledger tests against SQLite or PostgreSQL, chosen by a test parameter. LedgerTest points
 * OV58XX_LOADER_HOME at a temporary folder, and starts a PostgreSQL server only for that backend.
 * It hands out ledger URLs and per-station ledgers whose clock is a TestClock. SampleAttempt
 * builds attempts that differ in every numbered field.
 */
#pragma once

// The two databases a ledger lives in, for tests that run against both: a SQLite file in a
// temporary folder, or a real PostgreSQL server of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "ledger/ledger.h"
#include "support/postgres_server.h"
#include "support/test_files.h"

namespace ov::test {

enum class Backend { Sqlite, Postgres };

// Gives each parameterized test a readable suffix instead of an index.
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// A clock the test moves: claims' ages and the retries of a ledger that is away.
struct TestClock {
    // Milliseconds since the epoch. It is atomic, so the ledger can read it through the now
    // callback while the test calls Advance.
    std::atomic<std::int64_t> ms{1'800'000'000'000};  // 2027-01-15T08:00:00.000Z
    std::chrono::system_clock::time_point Now() const {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms.load()));
    }
    void Advance(std::chrono::milliseconds by) { ms += by.count(); }
};

class LedgerTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        ::setenv("OV58XX_LOADER_HOME", dir.Path().c_str(), 1);
        if (GetParam() == Backend::Postgres) server = std::make_unique<PostgresServer>();
    }
    void TearDown() override { ::unsetenv("OV58XX_LOADER_HOME"); }

    // SQLite gets one file per name. For PostgreSQL only names other than "ledger" are created
    // here before their URL is returned.
    std::string Url(const std::string& name = "ledger") {
        if (GetParam() == Backend::Sqlite) return "sqlite:" + dir.File(name + ".db");
        if (name != "ledger") server->CreateDatabase(name);
        return server->Url(name);
    }
    ledger::LedgerOptions Options() {
        ledger::LedgerOptions options;
        // Captures this, so a ledger from Options must not outlive the fixture.
        options.now = [this] { return clock.Now(); };
        return options;
    }
    std::unique_ptr<ledger::Ledger> Station(const std::string& station,
                                            const std::string& url = {}) {
        // Each station gets its own spool file named after it, and the shared ledger is used
        // unless a URL is given.
        return ledger::Ledger::Open(url.empty() ? Url() : url, dir.File(station + "-spool.db"),
                                    station, Options());
    }

    TempDir dir;
    TestClock clock;
    std::unique_ptr<PostgresServer> server;
};

// An attempt with every field set, different for each n.
inline ledger::Attempt SampleAttempt(int n, const std::string& csn, const std::string& outcome,
                                     const std::string& station = "station-a") {
    ledger::Attempt a;
    a.uid = "uid-" + station + "-" + std::to_string(n);
    // For n=7 this gives 08:00:07.125Z.
    a.time =
        "2027-01-15T08:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n % 60) + ".125Z";
    a.station = station;
    // Slot and port cycle through four. For example, n=5 gives usb-1.2:1.0 on /dev/ttyUSB1.
    a.slot = "usb-1." + std::to_string(n % 4 + 1) + ":1.0";
    a.port = "/dev/ttyUSB" + std::to_string(n % 4);
    a.run = n;
    // Even n gives attempt 1 and odd n gives attempt 2.
    a.attempt = 1 + n % 2;
    a.csn = csn;
    a.esn = "00112233445566778899aabbccddeeff";
    a.stage = "1111";
    a.imageSha256 = std::string(64, 'e');
    a.jobName = "widget-fw";
    a.jobVersion = "1.4.2";
    a.jobSha256 = std::string(64, 'a');
    // Dereferenced without a check, so outcome must be a name OutcomeNamed knows.
    a.outcome = *OutcomeNamed(outcome);
    a.code = outcome == "ok" ? 200 : 108;
    // The failure message holds non-ASCII text and a newline, so storage must keep both.
    a.message = outcome == "ok" ? "File downloaded successfully !" : "握手超时!\n设备无响应";
    // 5 MiB plus n; for example, n=3 gives 5242883 bytes.
    a.bytes = 1'048'576ull * 5 + static_cast<std::uint64_t>(n);
    a.seconds = 12.5;
    // 5242880 bytes over 12.5 seconds is 419430.4.
    a.bytesPerSecond = 419430.4;
    return a;
}

// The same 64 'a' characters as SampleAttempt's jobSha256.
inline const std::string kJob(64, 'a');

}  // namespace ov::test
