// The real ov58xx-gang against simulated chips on pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "e2e/e2e_support.h"
#include "gang/gang_process.h"
#include "support/test_files.h"

namespace ov {
namespace {

using e2e::Bin;
using e2e::Simulator;

TEST(GangEndToEnd, TwoPortsInJsonEveryOneVerifiedAndOnlyJsonOnStdout) {
    test::TempDir dir;
    // Every test writes its own random image into its own temporary folder, so no run reads
    // another's data.
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(40000, 21));
    // Each simulator reports its own CSN, so the end events below can be matched to their port.
    Simulator a("--csn 0000000000a1"), b("--csn 0000000000b2");
    GangProcess gang(dir, {"-f", dir.File("fw.bin"), "-p", a.path, "-p", b.path, "--json",
                           "--results", dir.File("ledger")});
    // The gang's stderr is printed only when the exit status is not 0.
    EXPECT_EQ(gang.Wait(), 0) << test::ReadText(gang.err);
    EXPECT_NE(a.Finish().find("verdict: OK image verified (40000 bytes"), std::string::npos);
    EXPECT_NE(b.Finish().find("verdict: OK image verified (40000 bytes"), std::string::npos);
    // With --json, a clean run writes nothing at all to stderr.
    EXPECT_EQ(test::ReadText(gang.err), "");

    // JsonLines fails the test on any line that is not a JSON object, so this also proves that
    // stdout holds only JSON.
    const auto events = JsonLines(test::ReadText(gang.out));
    std::map<std::string, int> kinds;
    for (const auto& e : events) {
        ++kinds[S(e, "event")];
        EXPECT_EQ(e["schema"].toInt(), 1);
        // Every event names one of the two ports given with -p.
        EXPECT_TRUE(S(e, "port") == a.path || S(e, "port") == b.path) << S(e, "port");
        EXPECT_TRUE(e.contains("slot"));
        // A pseudo-terminal has no USB slot, so "slot" must be present but null.
        EXPECT_TRUE(e["slot"].isNull());  // a pseudo-terminal is no USB device
        if (S(e, "event") == "start") {
            EXPECT_EQ(S(e, "image"), dir.File("fw.bin"));
            EXPECT_EQ(e["size"].toInteger(), 40000);
            EXPECT_EQ(S(e, "sha256"), Sha256Of(dir.File("fw.bin")));
        }
        if (S(e, "event") == "end") {
            EXPECT_EQ(S(e, "outcome"), "ok");
            EXPECT_EQ(e["code"].toInt(), 200);
            EXPECT_EQ(S(e, "csn"), S(e, "port") == a.path ? "0000000000a1" : "0000000000b2");
            EXPECT_EQ(e["bytes"].toInteger(), 40000);
            EXPECT_GT(e["seconds"].toDouble(), 0.0);
        }
    }
    EXPECT_EQ(kinds["start"], 2);
    EXPECT_EQ(kinds["chip"], 2);
    // Twenty progress events over two ports means ten per port.
    EXPECT_EQ(kinds["progress"], 20);
    EXPECT_EQ(kinds["end"], 2);
    // The ledger gets one line per port: the two end events, and nothing else.
    EXPECT_EQ(JsonLines(test::ReadText(dir.File("ledger"))).size(), 2u);
    // Each port its own log, named after its device.
    for (const std::string& path : {a.path, b.path}) {
        // The log folder is derived from the device name after its last '/', so /dev/pts/7 gives
        // home/log/pts-7, under the OV58XX_LOADER_HOME that GangProcess sets.
        const std::string log = test::ReadText(
            dir.File("home/log/pts-" + path.substr(path.rfind('/') + 1) + "/download.log"));
        EXPECT_NE(log.find(path + " run "), std::string::npos) << path;
        EXPECT_NE(log.find(" end ok (200) File downloaded successfully !"), std::string::npos)
            << log;
        // This checks that the UTF-8 message text reaches the per-port log intact; GangProcess
        // runs the gang with LC_ALL=C.UTF-8.
        EXPECT_NE(log.find("初始化boot程序"), std::string::npos) << log;
    }
}

TEST(GangEndToEnd, FourPortsOneChipFailingOneLineVanishingAndAPortThatIsNot) {
    test::TempDir dir;
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(50000, 25));
    // The first two simulators behave; the third is made to report a failing status and the fourth
    // closes its line partway through; their end events are checked below.
    Simulator good1(""), good2(""), failing("--status 2=3"), vanishing("--close-after 8");
    // A pseudo-terminal number chosen so that no such device exists; opening it fails with ENOENT.
    const std::string missing = "/dev/pts/98765";
    GangProcess gang(dir, {"-f", dir.File("fw.bin"), "-p", good1.path, "-p", good2.path, "-p",
                           failing.path, "-p", vanishing.path, "-p", missing, "--json"});
    // The gang exits with 1 when any port does not verify, even though two of the five did.
    EXPECT_EQ(gang.Wait(), 1) << test::ReadText(gang.err);
    EXPECT_NE(good1.Finish().find("verdict: OK image verified (50000 bytes"), std::string::npos);
    EXPECT_NE(good2.Finish().find("verdict: OK image verified (50000 bytes"), std::string::npos);
    std::map<std::string, QJsonObject> end;
    for (const auto& e : JsonLines(test::ReadText(gang.out)))
        if (S(e, "event") == "end") end[S(e, "port")] = e;
    // This is an assert because std::map::operator[] below would silently insert empty objects for
    // ports that never ended; five distinct keys mean every port, the missing one included, got an
    // end event.
    ASSERT_EQ(end.size(), 5u) << test::ReadText(gang.out);
    EXPECT_EQ(S(end[good1.path], "outcome"), "ok");
    EXPECT_EQ(S(end[good2.path], "outcome"), "ok");
    EXPECT_EQ(S(end[failing.path], "outcome"), "failed");
    EXPECT_EQ(S(end[failing.path], "message"), "step2:verify error ");
    EXPECT_EQ(S(end[vanishing.path], "outcome"), "port-error");
    EXPECT_EQ(end[vanishing.path]["code"].toInt(), 300);
    EXPECT_EQ(S(end[vanishing.path], "message"), "Serial communication error!");
    EXPECT_EQ(S(end[missing], "outcome"), "port-error");
    EXPECT_EQ(end[missing]["code"].toInt(), 300);
    EXPECT_NE(S(end[missing], "message").find(missing + ": No such file or directory"),
              std::string::npos)
        << S(end[missing], "message");
    // The failing simulator is finished only after the gang has exited, so it has seen the whole
    // run.
    EXPECT_NE(failing.Finish().find("verdict: FAILED"), std::string::npos);
}

TEST(GangEndToEnd, TwoProcessesAppendWholeLinesToOneLedger) {
    test::TempDir dir;
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(20000, 22));
    std::vector<std::unique_ptr<Simulator>> sims;
    for (int i = 0; i < 4; ++i) sims.push_back(std::make_unique<Simulator>(""));
    const std::string ledger = dir.File("ledger.jsonl");
    // Both processes run at the same time: the constructor forks and returns at once, and neither
    // is waited for until both have started.
    GangProcess first(
        dir,
        {"-f", dir.File("fw.bin"), "-p", sims[0]->path, "-p", sims[1]->path, "--results", ledger},
        "first");
    // The second with its stdout closed (>&-): its events go nowhere, never into the ledger.
    GangProcess second(dir,
                       {"-f", dir.File("fw.bin"), "-p", sims[2]->path, "-p", sims[3]->path,
                        "--results", ledger, "--json"},
                       "second", "home", {GangStart::Stdout::Closed, ""});
    // Each process drove two ports, so each must exit with 0.
    EXPECT_EQ(first.Wait(), 0) << test::ReadText(first.err);
    EXPECT_EQ(second.Wait(), 0) << test::ReadText(second.err);
    const std::string text = test::ReadText(ledger);
    ASSERT_FALSE(text.empty());
    // A trailing newline shows that no write left a partial line at the end of the ledger.
    EXPECT_EQ(text.back(), '\n');
    const auto ends = JsonLines(text);
    // Four lines from two concurrent writers show that appends did not interleave; with fd 1
    // closed, the ledger could be opened as descriptor 1, so any stray JSON event from the second
    // process would push the count above four.
    ASSERT_EQ(ends.size(), 4u) << text;
    std::set<std::string> ports;
    for (const auto& e : ends) {
        EXPECT_EQ(S(e, "event"), "end");
        EXPECT_EQ(S(e, "outcome"), "ok");
        ports.insert(S(e, "port"));
    }
    // Four distinct ports means each end line came from a different run, with none duplicated or
    // lost.
    EXPECT_EQ(ports.size(), 4u);
    // Piped, the gang writes one plain line per event and its summary.
    const std::string out = test::ReadText(first.out);
    EXPECT_NE(out.find(" end ok (200) "), std::string::npos) << out;
    EXPECT_NE(out.find("2 of 2 verified"), std::string::npos) << out;
}

TEST(GangEndToEnd, CtrlCOnceLetsTheRunsFinishTwiceOrSigtermStopsThem) {
    // Every way ends by the first signal (128 + its number), after the summary.
    test::TempDir dir;
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(60000, 23));
    {
        // At 115200 baud the 60000-byte image takes seconds, which leaves time to signal while the
        // runs are still going.
        Simulator a("--baud 115200"), b("--baud 115200");  // about 5 s of data each
        GangProcess gang(dir, {"-f", dir.File("fw.bin"), "-p", a.path, "-p", b.path, "--json"});
        // Waiting for the first progress event makes sure that both runs are under way before the
        // signal arrives.
        ASSERT_TRUE(gang.WaitForOutput("\"event\":\"progress\"")) << test::ReadText(gang.err);
        gang.Signal(SIGINT);
        // A single SIGINT still ends the gang with 128 + 2 = 130, but only after both runs have
        // completed.
        EXPECT_EQ(gang.Wait(), 128 + SIGINT) << test::ReadText(gang.err);
        EXPECT_NE(a.Finish().find("verdict: OK"), std::string::npos);
        EXPECT_NE(b.Finish().find("verdict: OK"), std::string::npos);
        int ok = 0;
        for (const auto& e : JsonLines(test::ReadText(gang.out)))
            ok += S(e, "event") == "end" && S(e, "outcome") == "ok";
        EXPECT_EQ(ok, 2);
    }
    // Each of these stops the runs: a second SIGINT, a SIGTERM or a SIGHUP.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        Simulator a("--baud 115200"), b("--baud 115200");
        GangProcess gang(dir, {"-f", dir.File("fw.bin"), "-p", a.path, "-p", b.path});
        ASSERT_TRUE(gang.WaitForOutput(" 10% (")) << test::ReadText(gang.err);
        // For SIGINT, a first press is sent and given 100 ms to register, so that the timed signal
        // below is the second press.
        if (signal == SIGINT) {
            gang.Signal(SIGINT);
            ::usleep(100 * 1000);
        }
        // Timing starts only at the signal that must stop the runs.
        const auto start = std::chrono::steady_clock::now();
        gang.Signal(signal);
        EXPECT_EQ(gang.Wait(), 128 + signal) << test::ReadText(gang.err);
        // Under one second, while several seconds of data remain, shows that the lines were
        // dropped rather than run to the end.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  1.0);
        // The lines were let go at once: each simulator reports the part of the image it got.
        EXPECT_NE(a.Finish().find("verdict: INCOMPLETE"), std::string::npos) << signal;
        EXPECT_NE(b.Finish().find("verdict: INCOMPLETE"), std::string::npos) << signal;
        // The plain summary counts no port as verified once the runs are cut off.
        EXPECT_NE(test::ReadText(gang.out).find("0 of 2 verified"), std::string::npos)
            << test::ReadText(gang.out);
        for (const std::string& path : {a.path, b.path}) {
            const std::string log = test::ReadText(
                dir.File("home/log/pts-" + path.substr(path.rfind('/') + 1) + "/download.log"));
            // The log records the number of the signal that ended the run.
            EXPECT_NE(log.find("the run was interrupted by signal " + std::to_string(signal)),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find(" end error "), std::string::npos) << log;
        }
    }
}

// Every rejected invocation must exit with 2, write a message prefixed with the tool name, and
// leave stdout empty.
TEST(GangEndToEnd, ArgumentsNotAcceptedExitWith2AndAMessage) {
    test::TempDir dir;
    const auto image = test::RandomBytes(100, 24);
    test::WriteBytes(dir.File("fw.bin"), image);
    // The files a station reads or keeps, which --results (appended to) may never name. The job
    // and the key need not be good ones: the results are checked before either is opened.
    ASSERT_EQ(::link(dir.File("fw.bin").c_str(), dir.File("fw-link.jsonl").c_str()), 0);
    // The home folder is created here so that its settings file exists before the gang runs with
    // that home.
    ASSERT_EQ(::mkdir(dir.File("home").c_str(), 0700), 0);
    for (const char* name : {"line.ovjob", "key.pem", "ledger.sqlite", "home/OVLoader.ini"})
        test::WriteFile(dir.File(name), "kept\n");
    const std::string job = dir.File("line.ovjob"), key = dir.File("key.pem");
    struct Row {
        std::vector<std::string> args;
        std::string said;  // what stderr names
    };
    // Each row is a set of arguments and the text its stderr message must contain.
    const std::vector<Row> rows = {
        {{"-f", dir.File("fw.bin")}, "-p PORT"},
        {{"-f", dir.File("fw.bin"), "-p", "/dev/null", "--retry", "x"}, "--retry"},
        {{"-f", dir.File("missing.bin"), "-p", "/dev/null"}, "missing.bin"},
        {{"-f", dir.File("fw.bin"), "-p", "/dev/null", "--results", dir.File("no/such/dir/ledger")},
         "no/such/dir/ledger"},
        {{"-f", dir.File("fw.bin"), "-p", "/dev/null", "--results", dir.File("fw.bin")},
         "is the image"},
        {{"-f", dir.File("fw.bin"), "-p", "/dev/null", "--results", dir.File("fw-link.jsonl")},
         "is the image"},
        {{"-f", dir.File("fw.bin"), "-p", "/dev/null", "--results", dir.File("home/OVLoader.ini")},
         "is the settings file"},
        {{"--job", job, "--trust", key, "-p", "/dev/null", "--results", job}, "is the job"},
        {{"--job", job, "--trust", key, "-p", "/dev/null", "--results", key}, "is the trusted key"},
        {{"-f", dir.File("fw.bin"), "-p", "/dev/null", "--ledger",
          "sqlite:" + dir.File("ledger.sqlite"), "--results", dir.File("ledger.sqlite")},
         "is the ledger"},
        {{"--job", job, "--trust", key, "-p", "/dev/null", "--results",
          dir.File("home/ledger.sqlite")},
         "is the ledger"},
    };
    for (const auto& [args, said] : rows) {
        // The last argument identifies the row in any failure message.
        SCOPED_TRACE(args.back());
        GangProcess gang(dir, args);
        EXPECT_EQ(gang.Wait(), 2);
        const std::string err = test::ReadText(gang.err);
        // rfind with position 0 is a starts-with test for the tool-name prefix.
        EXPECT_EQ(err.rfind("ov58xx-gang: ", 0), 0u) << err;
        EXPECT_NE(err.find(said), std::string::npos) << err;
        EXPECT_EQ(test::ReadText(gang.out), "");
    }
    // The image and the kept files still hold their contents, so no refused --results target was
    // ever opened for appending.
    EXPECT_EQ(test::ReadBytes(dir.File("fw.bin")), image);
    for (const char* name : {"line.ovjob", "key.pem", "ledger.sqlite"})
        EXPECT_EQ(test::ReadText(dir.File(name)), "kept\n") << name;
}

}  // namespace
}  // namespace ov
