// Ledger writes a second, one station and four at once (each with its own connection), what
// --once adds to each run (the claim before the chip is written), and the values a second the
// claims of a job with an identity allocate (a serial and a MAC pair per chip, the stations
// contending for the same two pools), for each ledger URL given. The run rate a station needs is
// measured by run_ledger_bench.sh in the same run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/pool_admin.h"
#include "ledger/pool_spec.h"

namespace {

using Clock = std::chrono::steady_clock;

ov::ledger::Attempt AttemptOf(const std::string& station, int run, const std::string& csn) {
    ov::ledger::Attempt a;
    a.station = station;
    a.port = "/dev/ttyUSB" + std::to_string(run % 16);
    a.slot = "usb-1." + std::to_string(run % 16) + ":1.0";
    a.run = run;
    a.attempt = 1;
    a.csn = csn;
    a.esn = std::string(32, '0');
    a.stage = "0000";
    a.imageSha256 = std::string(64, 'a');
    a.jobName = "bench";
    a.jobVersion = "1";
    a.jobSha256 = std::string(64, 'b');
    a.outcome = ov::RunOutcome::Verified;
    a.code = 200;
    a.message = "File downloaded successfully !";
    a.bytes = 65536;
    a.seconds = 1.3;
    a.bytesPerSecond = 65536 / 1.3;
    return a;
}

std::string Csn(int station, int n) {
    char text[16];
    std::snprintf(text, sizeof(text), "%02x%010x", station, n);
    return text;
}

// Runs of `perStation` ends by `stations` stations at once; each run claims its chip first
// when `once`, and takes its values of `pools` in that claim. Returns runs a second, all
// stations together.
double RunsPerSecond(const std::string& url, const std::string& dir, int stations, int perStation,
                     bool once, int round, const std::vector<std::string>& pools = {}) {
    std::vector<std::unique_ptr<ov::ledger::Ledger>> ledgers;
    for (int s = 0; s < stations; ++s)
        ledgers.push_back(ov::ledger::Ledger::Open(
            url, dir + "/spool-" + std::to_string(round) + "-" + std::to_string(s) + ".sqlite",
            "bench-" + std::to_string(round) + "-" + std::to_string(s)));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s)
        threads.emplace_back([&, s] {
            auto& ledger = *ledgers[s];
            for (int n = 0; n < perStation; ++n) {
                const std::string csn = Csn(round * 16 + s, n);
                if (once || !pools.empty()) {
                    const auto claim =
                        ledger.ClaimChip(std::string(64, 'b'), csn, n, once, std::nullopt, pools);
                    if (claim.verdict != ov::ledger::ClaimVerdict::Granted)
                        std::fprintf(stderr, "ledger_bench: %s\n", claim.why.c_str());
                }
                ledger.Record(AttemptOf("bench-" + std::to_string(s), n, csn));
            }
        });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return stations * perStation / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: ledger_bench SPOOL_DIR RUNS_PER_STATION URL...\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int runs = std::stoi(argv[2]);
    int round = 0;
    std::printf("%-12s %-9s %14s %14s %16s %14s\n", "ledger", "stations", "ends/s", "once runs/s",
                "once ms/run", "values/s");
    for (int i = 3; i < argc; ++i) {
        const std::string url = argv[i];
        const std::string kind = url.rfind("sqlite:", 0) == 0 ? "sqlite" : "postgresql";
        for (int stations : {1, 4}) {
            const double plain = RunsPerSecond(url, dir, stations, runs, false, round++);
            const double once = RunsPerSecond(url, dir, stations, runs, true, round++);
            // Per run at one station: the claim's cost is the difference of the two times.
            const double extraMs = (stations / once - stations / plain) * 1000.0;
            // Pools of their own per round, wide enough for every chip.
            const std::string tag = std::to_string(round);
            ov::ledger::AddPoolTo(
                url, ov::ledger::SequencePool("serials-" + tag, "1-100000000", "SN{:08}"));
            ov::ledger::AddPoolTo(
                url, ov::ledger::MacPool("macs-" + tag, "02:00:00:00:00:00-02:00:FF:FF:FF:FF", 2));
            const double chips = RunsPerSecond(url, dir, stations, runs, false, round++,
                                               {"serials-" + tag, "macs-" + tag});
            std::printf("%-12s %-9d %14.0f %14.0f %16.2f %14.0f\n", kind.c_str(), stations, plain,
                        once, extraMs, 2 * chips);
        }
    }
    return 0;
}
