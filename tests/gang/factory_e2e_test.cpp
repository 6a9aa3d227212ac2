// A factory of real processes: jobs made by ov58xx-job, stations of ov58xx-gang on simulated
// chips, and one ledger shared by the stations, SQLite or a PostgreSQL server of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gang/gang_process.h"
#include "support/postgres_server.h"
#include "support/test_keys.h"

namespace ov {
namespace {

using e2e::Bin;
using e2e::Simulator;

// Keys, an image and the settings a job is made from.
struct JobBench {
    test::TempDir dir;
    JobBench() {
        test::TestKey(2048).WritePem(dir.File("release.pem"), dir.File("release.pub.pem"));
        test::TestKey(2048).WritePem(dir.File("other.pem"), dir.File("other.pub.pem"));
        test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(30000, 41));
        test::WriteBytes(dir.File("extra.bin"), test::RandomBytes(3000, 42));
        test::WriteFile(dir.File("OVLoader.ini"), "[MainConfig Setting]\nExtraDownloadFile1Info=" +
                                                      dir.File("extra.bin") + "|0|0|01100000|0\n");
    }
    // Makes a job with ov58xx-job; extra: its further options.
    std::string Make(const std::string& name, const std::string& extra) const {
        const std::string job = dir.File(name + ".ovjob");
        std::string out;
        const int status = test::RunCommand(
            "'" + Bin("tools/job/ov58xx-job") + "' create -f '" + dir.File("fw.bin") +
                "' --settings '" + dir.File("OVLoader.ini") + "' --private '" +
                dir.File("release.pem") + "' --public '" + dir.File("release.pub.pem") + "' -o '" +
                job + "' --name " + name + " --job-version 1.0 " + extra + " 2>&1",
            &out);
        EXPECT_EQ(status, 0) << out;
        return job;
    }
    // A chip's identity record at 0x1FF0000: a serial of `serials`, two addresses of `macs`,
    // its CSN, the time and the CRC.
    std::string Layout(const std::string& serials = "serials") const {
        test::WriteFile(
            dir.File("LAYOUT.json"),
            R"({"address": "0x1FF0000", "size": 64, "fields": [)"
            R"({"at": 0, "kind": "value", "pool": ")" +
                serials +
                R"(", "width": 20},)"
                R"({"at": 20, "kind": "value", "pool": "macs"}, {"at": 32, "kind": "csn"},)"
                R"({"at": 38, "kind": "time"}, {"at": 60, "kind": "crc32"}]})");
        return dir.File("LAYOUT.json");
    }
    std::vector<std::string> Station(const std::string& job, const std::string& ledger,
                                     const std::string& station) const {
        return {"--job",  job,         "--trust", dir.File("release.pub.pem"), "--ledger", ledger,
                "--json", "--station", station};
    }
};

std::map<std::string, QJsonObject> EndsByCsn(const GangProcess& gang) {
    std::map<std::string, QJsonObject> ends;
    for (const auto& e : JsonLines(test::ReadText(gang.out)))
        if (S(e, "event") == "end") ends[S(e, "csn")] = e;
    return ends;
}

// Rows of the ledger as psql shows them: "csn|outcome|station" per line, sorted.
std::string PostgresRows(const std::string& url, const std::string& query) {
    std::string out;
    test::RunCommand("psql '" + url + "' -Atc \"" + query + "\" 2>&1", &out);
    return out;
}

std::string SqliteRows(const std::string& path, const std::string& query) {
    std::string out;
    test::RunCommand(
        "python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
        "print('\\n'.join('|'.join(str(v) for v in r) for r in "
        "c.execute(sys.argv[2])))\" '" +
            path + "' \"" + query + "\"",
        &out);
    return out;
}

// Seconds from one event's time ("2026-12-10T07:50:01.123Z") to another's.
double SecondsBetween(const std::string& from, const std::string& to) {
    auto at = [](const std::string& t) {
        std::tm tm{};
        ::strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
        return static_cast<double>(::timegm(&tm)) + std::stod(t.substr(19, 4));
    };
    return at(to) - at(from);
}

TEST(Factory, AJobThatIsNotWholeOrNotTrustedIsRefusedBeforeAnyPortOpens) {
    JobBench bench;
    const std::string job = bench.Make("line1", "");
    // Each copy changed in one byte of one entry, by Python's own ZIP code.
    auto tampered = [&](const std::string& name, const std::string& entryPrefix) {
        const std::string copy = bench.dir.File(name + ".ovjob");
        std::string out;
        EXPECT_EQ(test::RunCommand("python3 - '" + job + "' '" + copy + "' '" + entryPrefix +
                                       "' <<'EOF'\n" +
                                       "import sys, zipfile\n"
                                       "src, dst, prefix = sys.argv[1:]\n"
                                       "zin = zipfile.ZipFile(src)\n"
                                       "with zipfile.ZipFile(dst, 'w') as zout:\n"
                                       "    done = False\n"
                                       "    for info in zin.infolist():\n"
                                       "        data = bytearray(zin.read(info))\n"
                                       "        if not done and info.filename.startswith(prefix):\n"
                                       "            data[len(data) // 2] ^= 1\n"
                                       "            done = True\n"
                                       "        zout.writestr(info, bytes(data))\n"
                                       "assert done, prefix\n"
                                       "EOF\n",
                                   &out),
                  0)
            << out;
        return copy;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {tampered("image-changed", "image/"), "image"},
        {tampered("manifest-changed", "manifest.json"), "manifest"},
        {tampered("file-changed", "files/"), "files/"},
    };
    for (const auto& [path, what] : cases) {
        Simulator chip("", 3);
        GangProcess gang(bench.dir,
                         {"--job", path, "--trust", bench.dir.File("release.pub.pem"), "-p",
                          chip.path, "--ledger", "sqlite:" + bench.dir.File("ledger.sqlite")});
        EXPECT_EQ(gang.Wait(), 2) << what;
        const std::string err = test::ReadText(gang.err);
        EXPECT_NE(err.find(path), std::string::npos) << err;
        EXPECT_NE(err.find(what), std::string::npos) << what << ": " << err;
        EXPECT_EQ(test::ReadText(gang.out), "");
        EXPECT_NE(chip.Finish().find("no host opened the line"), std::string::npos) << what;
    }
    // Whole, but signed by a key this station does not trust.
    Simulator chip("", 3);
    GangProcess gang(bench.dir,
                     {"--job", job, "--trust", bench.dir.File("other.pub.pem"), "-p", chip.path});
    EXPECT_EQ(gang.Wait(), 2);
    EXPECT_NE(test::ReadText(gang.err).find("not trusted"), std::string::npos)
        << test::ReadText(gang.err);
    EXPECT_NE(chip.Finish().find("no host opened the line"), std::string::npos);
}

// A station that cannot reach its ledger does not start: exit 2 with the reason, no port opened.
TEST(Factory, AStationWhoseLedgerIsAwayDoesNotStart) {
    JobBench bench;
    const std::string job = bench.Make("line0", "");
    Simulator chip("", 3);
    auto args = bench.Station(
        job,
        "postgresql:///ledger?host=" + bench.dir.File("no-server") + "&user=nobody&password=secret",
        "station-a");
    args.insert(args.end(), {"-p", chip.path});
    GangProcess gang(bench.dir, args);
    EXPECT_EQ(gang.Wait(), 2);
    const std::string err = test::ReadText(gang.err);
    EXPECT_NE(err.find("no-server"), std::string::npos) << err;
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;  // no password in the message
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(test::ReadText(gang.out), "");
    EXPECT_NE(chip.Finish().find("no host opened the line"), std::string::npos);
}

// Two stations, one ledger: a chip flashed at one is refused at the other, the quota stops
// both, and a chip outside the job's stages is refused with its reason.
void TwoStationsOnOneLedger(const std::string& ledger,
                            const std::function<std::string(const std::string&)>& rows) {
    JobBench bench;
    const std::string job = bench.Make("line2", "--quota 3 --stages 0000,7777");
    Simulator a1("--csn 0000000000a1 --variant 1 --save-extras '" + bench.dir.File("extras") + "'"),
        a2("--csn 0000000000a2"), debug("--csn 0000000000f7 --stage 1111");
    GangProcess first(
        bench.dir,
        [&] {
            auto args = bench.Station(job, ledger, "station-a");
            for (const auto* p : {&a1.path, &a2.path, &debug.path})
                args.insert(args.end(), {"-p", *p});
            args.push_back("--once");
            return args;
        }(),
        "first", "home-a");
    EXPECT_EQ(first.Wait(), 1) << test::ReadText(first.err);  // the product chip is refused
    auto ends = EndsByCsn(first);
    EXPECT_EQ(S(ends["0000000000a1"], "outcome"), "ok");
    EXPECT_EQ(S(ends["0000000000a2"], "outcome"), "ok");
    EXPECT_EQ(S(ends["0000000000f7"], "outcome"), "refused");
    EXPECT_NE(S(ends["0000000000f7"], "message").find("1111"), std::string::npos)
        << S(ends["0000000000f7"], "message");
    EXPECT_NE(debug.Finish().find("INCOMPLETE"), std::string::npos);  // nothing was written
    EXPECT_EQ(S(ends["0000000000a1"]["job"].toObject(), "sha256"), Sha256Of(job));
    // What the chip received, as the simulator saved it: the job's additional file.
    a1.Finish();
    EXPECT_EQ(test::ReadText(bench.dir.File("extras/0000000000a1-1-01100000.bin")),
              test::ReadText(bench.dir.File("extra.bin")));

    // The second station: a1 again (flashed at station-a), and a3, the quota's last place.
    Simulator again("--csn 0000000000a1"), a3("--csn 0000000000a3");
    GangProcess second(
        bench.dir,
        [&] {
            auto args = bench.Station(job, ledger, "station-b");
            args.insert(args.end(), {"-p", again.path, "-p", a3.path, "--once"});
            return args;
        }(),
        "second", "home-b");
    EXPECT_EQ(second.Wait(), 1) << test::ReadText(second.err);
    ends = EndsByCsn(second);
    EXPECT_EQ(S(ends["0000000000a1"], "outcome"), "refused");
    EXPECT_NE(S(ends["0000000000a1"], "message").find("station-a"), std::string::npos)
        << S(ends["0000000000a1"], "message");
    EXPECT_EQ(S(ends["0000000000a3"], "outcome"), "ok");
    EXPECT_NE(again.Finish().find("INCOMPLETE"), std::string::npos);

    // Three chips flashed: neither station starts another run, and each says why.
    for (const char* station : {"station-a", "station-b"}) {
        Simulator a4("--csn 0000000000a4", 3);
        GangProcess third(
            bench.dir,
            [&] {
                auto args = bench.Station(job, ledger, station);
                args.insert(args.end(), {"-p", a4.path});
                return args;
            }(),
            std::string("quota-") + station,
            station == std::string("station-a") ? "home-a" : "home-b");
        EXPECT_EQ(third.Wait(), 1);
        EXPECT_NE(test::ReadText(third.err).find("quota of 3 chips is reached"), std::string::npos)
            << test::ReadText(third.err);
        EXPECT_NE(a4.Finish().find("no host opened the line"), std::string::npos);
    }
    EXPECT_EQ(rows("SELECT csn, outcome, station FROM attempts ORDER BY csn, station"),
              "0000000000a1|ok|station-a\n"
              "0000000000a1|refused|station-b\n"
              "0000000000a2|ok|station-a\n"
              "0000000000a3|ok|station-b\n"
              "0000000000f7|refused|station-a\n");

    // The quality team's report, read by ov58xx-job from the same ledger.
    std::string out;
    ASSERT_EQ(
        test::RunCommand(
            "'" + Bin("tools/job/ov58xx-job") + "' report --ledger '" + ledger + "' --json", &out),
        0)
        << out;
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    std::map<std::string, QJsonObject> byStation;
    for (const auto& s : report["stations"].toArray())
        byStation[S(s.toObject(), "station")] = s.toObject();
    ASSERT_EQ(byStation.size(), 2u) << out;
    EXPECT_EQ(byStation["station-a"]["outcomes"].toObject()["ok"].toInt(), 2) << out;
    EXPECT_EQ(byStation["station-a"]["outcomes"].toObject()["refused"].toInt(), 1) << out;
    EXPECT_EQ(byStation["station-b"]["outcomes"].toObject()["ok"].toInt(), 1) << out;
    EXPECT_EQ(S(byStation["station-b"]["job"].toObject(), "sha256"), Sha256Of(job));
    out.clear();
    ASSERT_EQ(test::RunCommand("'" + Bin("tools/job/ov58xx-job") + "' report --ledger '" + ledger +
                                   "' --csn 0000000000a1 --csv",
                               &out),
              0)
        << out;
    EXPECT_NE(out.find("station-a"), std::string::npos) << out;
    EXPECT_NE(out.find("station-b"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;  // a header and two attempts
}

std::uint32_t Le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// Six bytes from `at` as hex: a MAC address as written ("70:B3:…"), or a CSN ("0123…").
std::string Hex(const std::string& b, std::size_t at, const char* format, const char* sep) {
    std::string text;
    for (std::size_t i = at; i < at + 6; ++i) {
        char two[3];
        std::snprintf(two, sizeof(two), format, static_cast<std::uint8_t>(b[i]));
        text += (i > at ? sep : "") + std::string(two);
    }
    return text;
}

// What a chip received at 0x1FF0000, decoded field by field: its serial and its first MAC
// address; every field checked against the layout the job was made from.
std::pair<std::string, std::string> DecodedRecord(const std::string& file, const std::string& csn,
                                                  std::time_t from) {
    const std::string b = test::ReadText(file);
    EXPECT_EQ(b.size(), 64u) << file;
    if (b.size() != 64) return {};
    const std::string serial = b.substr(0, b.find('\0'));
    EXPECT_EQ(b.substr(serial.size(), 20 - serial.size()), std::string(20 - serial.size(), '\0'));
    EXPECT_EQ(Hex(b, 32, "%02x", ""), csn);
    const std::string mac = Hex(b, 20, "%02X", ":"), next = Hex(b, 26, "%02X", ":");
    EXPECT_EQ(std::stoull(mac.substr(15), nullptr, 16) + 1,
              std::stoull(next.substr(15), nullptr, 16))
        << mac << " " << next;
    EXPECT_GE(Le32(b, 38), static_cast<std::uint32_t>(from));
    EXPECT_LE(Le32(b, 38), static_cast<std::uint32_t>(std::time(nullptr)));
    EXPECT_EQ(b.substr(42, 18), std::string(18, '\xFF'));
    EXPECT_EQ(Le32(b, 60),
              test::ReferenceCrc32Mpeg2(reinterpret_cast<const std::uint8_t*>(b.data()), 60))
        << csn;
    return {serial, mac};
}

// Two stations of 16 chips each take their identities from one ledger's pools: 32 distinct
// serials and MAC pairs, each chip's record as the test decodes it matching its end; a chip
// flashed again keeps its values; one failing before step 6 gives its serial back to the next;
// a pool of 3 stops a station at the fourth chip. With a server of its own, the server stopped:
// a chip that needs a value is refused and nothing is written to it.
void IdentitiesFromSharedPools(const std::string& ledger,
                               const std::function<std::string(const std::string&)>& rows,
                               const std::function<void()>& stopServer,
                               const std::function<void()>& startServer) {
    ASSERT_EQ(test::ReferenceCrc32Mpeg2(reinterpret_cast<const std::uint8_t*>("123456789"), 9),
              0x0376E6E7u);
    JobBench bench;
    const std::string jobTool = "'" + Bin("tools/job/ov58xx-job") + "' ";
    for (const std::string pool :
         {"serials --sequence 1-5000 --format 'OV58-{:08}'", "few --sequence 1-3 --format 'F{}'",
          "macs --mac 70:B3:D5:12:30:00-70:B3:D5:12:3F:FF --per-chip 2"}) {
        std::string out;
        ASSERT_EQ(test::RunCommand(jobTool + "pool add --ledger '" + ledger + "' " + pool + " 2>&1",
                                   &out),
                  0)
            << out;
    }
    const std::string job =
        bench.Make("stamped", "--identity '" + bench.Layout() + "' --ledger '" + ledger + "'");
    const std::time_t from = std::time(nullptr);
    const std::string extras = bench.dir.File("extras");
    // A station of `of` started on simulated chips that save what they receive.
    struct Shift {
        std::vector<std::unique_ptr<Simulator>> chips;
        std::unique_ptr<GangProcess> gang;
    };
    auto start = [&](const std::string& of, const std::string& station,
                     const std::vector<std::string>& csns, const std::string& chipOptions = {},
                     const std::vector<std::string>& more = {}) {
        Shift shift;
        auto args = bench.Station(of, ledger, station);
        args.insert(args.end(), more.begin(), more.end());
        for (const std::string& csn : csns) {
            shift.chips.push_back(std::make_unique<Simulator>(
                "--csn " + csn + " --variant 1 --save-extras '" + extras + "'" + chipOptions));
            args.insert(args.end(), {"-p", shift.chips.back()->path});
        }
        shift.gang = std::make_unique<GangProcess>(bench.dir, args, station + "-" + csns[0],
                                                   "home-" + station);
        return shift;
    };
    std::vector<Shift> stations;
    for (const std::string station : {"station-a", "station-b"}) {
        std::vector<std::string> csns;
        for (int i = 0; i < 16; ++i)
            csns.push_back("0000000" + std::string(1, station.back() == 'a' ? '1' : '2') + "00" +
                           (i < 10 ? "0" : "") + std::to_string(i));
        stations.push_back(start(job, station, csns));
    }
    std::set<std::string> serials, macs;
    std::map<std::string, std::string> serialOf;
    for (const Shift& station : stations) {
        EXPECT_EQ(station.gang->Wait(), 0) << test::ReadText(station.gang->err);
        for (const auto& [csn, end] : EndsByCsn(*station.gang)) {
            EXPECT_EQ(S(end, "outcome"), "ok") << S(end, "message");
            const QJsonObject identity = end["identity"].toObject();
            EXPECT_EQ(S(identity, "state"), "written");
            const auto [serial, mac] =
                DecodedRecord(extras + "/" + csn + "-2-01ff0000.bin", csn, from);
            EXPECT_EQ(S(identity["values"].toObject(), "serials"), serial);
            EXPECT_EQ(S(identity["values"].toObject(), "macs"), mac);
            serials.insert(serial);
            macs.insert(mac);
            serialOf[csn] = serial;
        }
    }
    for (const Shift& station : stations)
        for (const auto& chip : station.chips)
            EXPECT_NE(chip->Finish().find("verdict: OK"), std::string::npos);
    EXPECT_EQ(serials.size(), 32u);
    EXPECT_EQ(macs.size(), 32u);
    EXPECT_EQ(*serials.begin(), "OV58-00000001");
    EXPECT_EQ(*serials.rbegin(), "OV58-00000032");
    EXPECT_EQ(rows("SELECT pool, state, count(*) FROM pool_values GROUP BY pool, state ORDER BY "
                   "pool"),
              "macs|written|32\nserials|written|32\n");
    // Every end names its values.
    EXPECT_EQ(rows("SELECT count(*) FROM attempts WHERE identity LIKE '%OV58-000000%'"), "32\n");

    // One at a time: a chip flashed again, one failing at step 2, then a new chip.
    auto alone = [&](const std::string& csn, const std::string& more, const std::string& of) {
        const Shift shift = start(of, "station-a", {csn}, more);
        shift.gang->Wait();
        shift.chips[0]->Finish();
        return EndsByCsn(*shift.gang)[csn];
    };
    const QJsonObject again = alone("000000010003", "", job);
    EXPECT_EQ(S(again["identity"].toObject()["values"].toObject(), "serials"),
              serialOf["000000010003"]);
    // Failing in step 6 a chip keeps its serial (it may hold it), and so when it fails before
    // step 6 next time.
    for (const char* fault : {" --status 6=1", " --status 2=1"})
        EXPECT_EQ(S(alone("0000000300f0", fault, job)["identity"].toObject(), "state"), "reserved");
    const QJsonObject failed = alone("0000000300f1", " --status 2=1", job);
    EXPECT_EQ(S(failed, "outcome"), "failed");
    EXPECT_EQ(S(failed["identity"].toObject(), "state"), "given back");
    EXPECT_EQ(S(failed["identity"].toObject()["values"].toObject(), "serials"), "OV58-00000034");
    const QJsonObject next = alone("0000000300f2", "", job);
    EXPECT_EQ(S(next["identity"].toObject()["values"].toObject(), "serials"), "OV58-00000034");
    EXPECT_EQ(DecodedRecord(extras + "/0000000300f2-2-01ff0000.bin", "0000000300f2", from).first,
              "OV58-00000034");

    // A chip of variant word 0 takes no additional files: refused, with the reason.
    const QJsonObject plain = alone("0000000300f4", " --variant 0", job);
    EXPECT_NE(S(plain, "message").find("takes no additional files"), std::string::npos);
    // The application shows the chip's own serial: accepted.
    const QJsonObject shown = alone("0000000300f3", " --banner SN=OV58-00000035",
                                    bench.Make("shows", "--identity '" + bench.Layout() +
                                                            "' --accept-pattern '^SN={serials}$'"));
    EXPECT_EQ(S(shown, "outcome"), "ok") << S(shown, "message");
    EXPECT_EQ(S(shown["identity"].toObject(), "state"), "accepted");
    // A job naming a pool the ledger lacks: refused before any port opens.
    Simulator untouched("", 3);
    auto unpooled =
        bench.Station(bench.Make("unpooled", "--identity '" + bench.Layout("nothing") + "'"),
                      ledger, "station-b");
    unpooled.insert(unpooled.end(), {"-p", untouched.path});
    GangProcess refusedJob(bench.dir, unpooled, "unpooled", "home-station-b");
    EXPECT_EQ(refusedJob.Wait(), 2);
    EXPECT_NE(test::ReadText(refusedJob.err).find("no pool nothing"), std::string::npos);
    EXPECT_NE(untouched.Finish().find("no host opened the line"), std::string::npos);
    // A pool of 3: the fourth chip is refused, and the station starts no more runs.
    const std::string few =
        bench.Make("few", "--identity '" + bench.Layout("few") + "' --ledger '" + ledger + "'");
    const Shift dry =
        start(few, "station-b", {"000000040000", "000000040001", "000000040002", "000000040003"});
    EXPECT_EQ(dry.gang->Wait(), 1) << test::ReadText(dry.gang->err);
    std::multiset<std::string> outcomes;
    for (const auto& [csn, end] : EndsByCsn(*dry.gang)) outcomes.insert(S(end, "outcome"));
    EXPECT_EQ(outcomes, (std::multiset<std::string>{"ok", "ok", "ok", "refused"}));
    EXPECT_NE(test::ReadText(dry.gang->err)
                  .find("pool few has no free value; this station starts no more runs"),
              std::string::npos);

    if (!stopServer) return;
    // The server gone mid-shift and no lease: the chip is refused with the reason, nothing
    // written to it. With --lease 4, three chips go on from the lease; once the server is back
    // each of their values is recorded once, and the one not given goes back.
    auto midShift = [&](const std::vector<std::string>& csns,
                        const std::vector<std::string>& lease) {
        const Shift shift = start(job, "station-a", csns, " --first-delay 3000", lease);
        EXPECT_TRUE(shift.gang->WaitForOutput("\"event\":\"start\""));
        stopServer();
        shift.gang->Wait();
        std::vector<std::string> verdicts;
        for (const auto& chip : shift.chips) verdicts.push_back(chip->Finish());
        startServer();
        return std::make_pair(EndsByCsn(*shift.gang), verdicts);
    };
    auto [refused, unwritten] = midShift({"000000050001"}, {});
    EXPECT_EQ(S(refused["000000050001"], "outcome"), "refused");
    EXPECT_NE(S(refused["000000050001"], "message").find("nothing is written to it"),
              std::string::npos)
        << S(refused["000000050001"], "message");
    EXPECT_NE(unwritten[0].find("INCOMPLETE"), std::string::npos);
    auto [leased, verdicts] =
        midShift({"000000060001", "000000060002", "000000060003"}, {"--lease", "4"});
    std::set<std::string> fromLease;
    for (const auto& [csn, end] : leased) {
        EXPECT_EQ(S(end, "outcome"), "ok") << S(end, "message");
        fromLease.insert(S(end["identity"].toObject()["values"].toObject(), "serials"));
    }
    EXPECT_EQ(fromLease.size(), 3u);
    for (const std::string& serial : fromLease) EXPECT_EQ(serials.count(serial), 0u) << serial;
    // The next start writes the spool back and returns what the lease did not give.
    const Shift back = start(job, "station-a", {"000000060009"});
    EXPECT_EQ(back.gang->Wait(), 0) << test::ReadText(back.gang->err);
    EXPECT_EQ(rows("SELECT csn, count(*) FROM attempts WHERE csn LIKE '00000006%' GROUP BY csn "
                   "ORDER BY csn"),
              "000000060001|1\n000000060002|1\n000000060003|1\n000000060009|1\n");
    EXPECT_EQ(rows("SELECT count(*) FROM pool_values WHERE csn LIKE '00000006%' AND state = "
                   "'written'"),
              "8\n");
    EXPECT_EQ(rows("SELECT count(*) FROM pool_values WHERE state = 'leased'"), "0\n");
}

TEST(Factory, IdentitiesFromSharedPoolsOnPostgres) {
    test::PostgresServer server;
    IdentitiesFromSharedPools(
        server.Url(), [&](const std::string& query) { return PostgresRows(server.Url(), query); },
        [&] { server.Stop(); }, [&] { server.Start(); });
}

TEST(Factory, IdentitiesFromSharedPoolsOnSqlite) {
    test::TempDir dir;
    const std::string path = dir.File("shared.sqlite");
    IdentitiesFromSharedPools("sqlite:" + path,
                              [&](const std::string& query) { return SqliteRows(path, query); }, {},
                              {});
}

TEST(Factory, TwoStationsOnOneSqliteLedger) {
    test::TempDir dir;
    const std::string path = dir.File("shared.sqlite");
    TwoStationsOnOneLedger("sqlite:" + path,
                           [&](const std::string& query) { return SqliteRows(path, query); });
}

TEST(Factory, TwoStationsOnOnePostgresLedger) {
    test::PostgresServer server;
    TwoStationsOnOneLedger(
        server.Url(), [&](const std::string& query) { return PostgresRows(server.Url(), query); });
}

// The same chip reaches two stations at once: one flashes it, the other refuses it.
TEST(Factory, OneChipAtTwoStationsAtOnceIsFlashedOnce) {
    test::PostgresServer server;
    JobBench bench;
    const std::string job = bench.Make("line3", "");
    Simulator here("--csn 0000000000c1"), there("--csn 0000000000c1");
    auto station = [&](const std::string& name, const Simulator& chip) {
        auto args = bench.Station(job, server.Url(), name);
        args.insert(args.end(), {"-p", chip.path, "--once"});
        return args;
    };
    GangProcess a(bench.dir, station("station-a", here), "a", "home-a");
    GangProcess b(bench.dir, station("station-b", there), "b", "home-b");
    a.Wait();
    b.Wait();
    std::multiset<std::string> outcomes;
    for (const GangProcess* g : {&a, &b})
        for (const auto& [csn, end] : EndsByCsn(*g)) outcomes.insert(S(end, "outcome"));
    EXPECT_EQ(outcomes, (std::multiset<std::string>{"ok", "refused"}));
    EXPECT_EQ(PostgresRows(server.Url(),
                           "SELECT count(*) FROM attempts WHERE outcome = 'ok' AND csn = "
                           "'0000000000c1'"),
              "1\n");
}

// The server goes away mid-shift and comes back: every end reaches the ledger exactly once.
TEST(Factory, APostgresLedgerLostMidShiftLosesAndDoublesNothing) {
    test::PostgresServer server;
    JobBench bench;
    const std::string job = bench.Make("line4", "");
    // Each reply 40 or 90 ms late: the runs end seconds after the server has gone.
    std::vector<std::unique_ptr<Simulator>> chips;
    for (int i = 0; i < 4; ++i)
        chips.push_back(std::make_unique<Simulator>("--csn 0000000000d" + std::to_string(i) +
                                                    " --delay " + (i < 2 ? "40" : "90")));
    auto args = bench.Station(job, server.Url(), "station-a");
    for (const auto& chip : chips) args.insert(args.end(), {"-p", chip->path});
    GangProcess gang(bench.dir, args, "gang", "home-a");
    ASSERT_TRUE(gang.WaitForOutput("\"event\":\"start\"")) << test::ReadText(gang.err);
    server.Stop();
    // The first end came while the server was away.
    ASSERT_TRUE(gang.WaitForOutput("\"event\":\"end\"", 60)) << test::ReadText(gang.out);
    server.Start();
    EXPECT_EQ(gang.Wait(), 0) << test::ReadText(gang.err);
    EXPECT_NE(test::ReadText(gang.err).find("unreachable"), std::string::npos)
        << test::ReadText(gang.err);
    // A spool the station could not write before it ended is written when it starts again.
    Simulator next("--csn 0000000000d9");
    GangProcess later(
        bench.dir,
        [&] {
            auto more = bench.Station(job, server.Url(), "station-a");
            more.insert(more.end(), {"-p", next.path});
            return more;
        }(),
        "later", "home-a");
    EXPECT_EQ(later.Wait(), 0) << test::ReadText(later.err);
    EXPECT_EQ(
        PostgresRows(server.Url(), "SELECT csn, count(*) FROM attempts GROUP BY csn ORDER BY csn"),
        "0000000000d0|1\n0000000000d1|1\n0000000000d2|1\n0000000000d3|1\n0000000000d9|1\n");
}

// A server that stops answering (SIGSTOP: a hung host, a pulled cable) just before a chip names
// itself, for longer than the statement's give-up, over the Unix socket and over TCP: the chips
// already downloading never wait for it, the new chip's claim is decided within the give-up on
// what the station has seen, and once the server is back every end is in the ledger once.
TEST(Factory, AFrozenLedgerHoldsNoPortAndDecidesTheClaimInTime) {
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "TCP" : "Unix socket");
        test::PostgresServer server(tcp);
        const std::string url = tcp ? server.TcpUrl() : server.Url();
        JobBench bench;
        const std::string job = bench.Make("frozen", "");
        // Two slow chips (each reply 400 ms late: some 16 s of download) report how long the
        // station took to answer each of their replies; a third comes up 4 s late.
        std::vector<std::unique_ptr<Simulator>> chips;
        for (int i = 0; i < 2; ++i)
            chips.push_back(std::make_unique<Simulator>(
                "--csn 0000000000f" + std::to_string(i) + " --delay 400 --stats 2>'" +
                bench.dir.File("stats" + std::to_string(i)) + "'"));
        chips.push_back(std::make_unique<Simulator>("--csn 0000000000f2 --first-delay 4000"));
        auto args = bench.Station(job, url, "station-a");
        args.push_back("--once");
        for (const auto& chip : chips) args.insert(args.end(), {"-p", chip->path});
        GangProcess gang(bench.dir, args, "gang", "home-a");
        // The two first chips' claims are in: the server stops before the third names itself.
        for (int i = 0; i < 200 && PostgresRows(url, "SELECT count(*) FROM claims") != "2\n"; ++i)
            ::usleep(20000);
        ASSERT_EQ(PostgresRows(url, "SELECT count(*) FROM claims"), "2\n");
        server.Freeze();
        ASSERT_TRUE(gang.WaitForOutput("\"csn\":\"0000000000f2\"", 30));
        ::sleep(9);
        server.Thaw();
        EXPECT_EQ(gang.Wait(), 0) << test::ReadText(gang.err);
        const std::string notes = test::ReadText(gang.err);
        EXPECT_NE(notes.find("did not answer within 7 s to the claim of chip 0000000000f2"),
                  std::string::npos)
            << notes;
        // The claim was decided within the give-up, by the clock of the station's own events.
        std::string named, going;
        for (const auto& e : JsonLines(test::ReadText(gang.out))) {
            if (S(e, "event") == "chip" && S(e, "csn") == "0000000000f2") named = S(e, "time");
            if (S(e, "event") == "progress" && S(e, "port") == chips[2]->path && going.empty())
                going = S(e, "time");
        }
        ASSERT_FALSE(named.empty());
        ASSERT_FALSE(going.empty());
        const double waited = SecondsBetween(named, going);
        EXPECT_GE(waited, 6.5);
        EXPECT_LT(waited, 9.0);
        // The downloading chips never waited for the station: no answer took a second.
        for (int i = 0; i < 2; ++i) {
            const std::string stats = test::ReadText(bench.dir.File("stats" + std::to_string(i)));
            const auto max = stats.find("max ");
            ASSERT_NE(max, std::string::npos) << stats;
            EXPECT_LT(std::stod(stats.substr(max + 4)), 1e6) << stats;
        }
        // What the station could not write while the server slept is written by its next start.
        Simulator next("--csn 0000000000f9");
        auto more = bench.Station(job, url, "station-a");
        more.insert(more.end(), {"-p", next.path});
        GangProcess later(bench.dir, more, "later", "home-a");
        EXPECT_EQ(later.Wait(), 0) << test::ReadText(later.err);
        EXPECT_EQ(PostgresRows(url,
                               "SELECT csn, outcome, count(*) FROM attempts GROUP BY csn, "
                               "outcome ORDER BY csn"),
                  "0000000000f0|ok|1\n0000000000f1|ok|1\n0000000000f2|ok|1\n0000000000f9|ok|1\n");
        EXPECT_EQ(PostgresRows(url, "SELECT count(*) FROM claims"), "0\n");
    }
}

// A full disk (a tmpfs of 2 MiB, where this test may mount one) under the ledger and the program
// folder mid-run: the end neither the ledger nor the spool takes is shown whole on stderr, exit
// 3, and nothing says it was kept; its chip's claim stays, so the next --once run refuses the
// chip, and the line loaded by ov58xx-job load puts the end in the ledger and frees the claim.
TEST(Factory, AFullDiskLosesNoEndSilentlyAndFlashesNoChipTwice) {
    JobBench bench;
    const std::string job = bench.Make("full", "");
    const std::string disk = bench.dir.File("disk");
    ::mkdir(disk.c_str(), 0700);
    if (::mount("ov-full", disk.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string file = disk + "/ledger.sqlite";
    auto station = [&](const Simulator& chip) {
        auto args = bench.Station(job, "sqlite:" + file, "station-a");
        args.insert(args.end(), {"-p", chip.path, "--once"});
        return args;
    };
    Simulator chip("--csn 0000000000e1 --delay 40");
    GangProcess gang(bench.dir, station(chip), "gang", "disk/home");
    ASSERT_TRUE(gang.WaitForOutput("\"event\":\"progress\"")) << test::ReadText(gang.err);
    test::RunCommand("dd if=/dev/zero of='" + disk + "/filler' bs=64k 2>/dev/null");
    EXPECT_EQ(gang.Wait(), 3) << test::ReadText(gang.err);
    const std::string err = test::ReadText(gang.err);
    EXPECT_EQ(err.find("kept in the spool"), std::string::npos) << err;
    EXPECT_NE(err.find("1 ends could be written neither into the ledger"), std::string::npos)
        << err;
    EXPECT_NE(err.find("\n{\"uid\":"), std::string::npos) << err;
    EXPECT_NE(chip.Finish().find("verdict: OK"), std::string::npos);
    ::unlink((disk + "/filler").c_str());
    EXPECT_EQ(SqliteRows(file, "SELECT csn, station FROM claims"), "0000000000e1|station-a\n");

    Simulator again("--csn 0000000000e1");
    GangProcess next(bench.dir, station(again), "next", "disk/home");
    EXPECT_EQ(next.Wait(), 1) << test::ReadText(next.err);
    const QJsonObject refused = EndsByCsn(next)["0000000000e1"];
    EXPECT_EQ(S(refused, "outcome"), "refused");
    EXPECT_NE(S(refused, "message").find("is being flashed at station-a (run 1)"),
              std::string::npos)
        << S(refused, "message");
    EXPECT_NE(again.Finish().find("INCOMPLETE"), std::string::npos);

    std::string out;
    EXPECT_EQ(test::RunCommand("'" + Bin("tools/job/ov58xx-job") +
                                   "' load --ledger 'sqlite:" + file + "' '" + gang.err + "' 2>&1",
                               &out),
              0)
        << out;
    EXPECT_EQ(SqliteRows(file, "SELECT csn, outcome FROM attempts ORDER BY id"),
              "0000000000e1|refused\n0000000000e1|ok\n");
    EXPECT_EQ(SqliteRows(file, "SELECT count(*) FROM claims"), "0\n");
}

// However a station ends that the process controls (a reader of its output gone, SIGTERM, one
// or two Ctrl-C, a planted link in place of a port's log),
// the run's end is in the results file, the ledger and the port's log, its claim is released,
// and the unpacked job is gone from the temporary folder.
TEST(Factory, EveryEndARunCanHaveIsRecordedAndLeavesNoUnpackedJob) {
    struct Row {
        const char* name;
        GangStart::Stdout out;
        std::vector<int> sent;  // signals sent 100 ms apart once the download is under way
        bool linkedLog;         // the port's log a symbolic link to another file
        int status;
        const char* outcome;
    };
    const std::vector<Row> rows = {
        {"stdout closed after 3 lines (| head -3)", GangStart::Stdout::Pipe, {}, false, 0, "ok"},
        {"SIGTERM", GangStart::Stdout::File, {SIGTERM}, false, 128 + SIGTERM, "error"},
        {"one Ctrl-C", GangStart::Stdout::File, {SIGINT}, false, 128 + SIGINT, "ok"},
        {"two Ctrl-C", GangStart::Stdout::File, {SIGINT, SIGINT}, false, 128 + SIGINT, "error"},
        {"port log a symbolic link", GangStart::Stdout::File, {}, true, 0, "ok"},
    };
    JobBench bench;
    const std::string job = bench.Make("ends", "");
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string at = bench.dir.File("row" + std::to_string(++n));
        ASSERT_EQ(test::RunCommand("mkdir -p '" + at + "/tmp'"), 0);
        // Some 3 s of download: 100 ms before each reply.
        Simulator chip("--csn 00000000e0d" + std::to_string(n) + " --delay 100");
        const std::string portLog =
            at + "/home/log/pts-" + chip.path.substr(chip.path.rfind('/') + 1) + "/download.log";
        if (row.linkedLog) {
            test::RunCommand("mkdir -p \"$(dirname '" + portLog + "')\"");
            test::WriteFile(at + "/precious", "not a log\n");
            ASSERT_EQ(::symlink((at + "/precious").c_str(), portLog.c_str()), 0);
        }
        auto args = bench.Station(job, "sqlite:" + at + "/ledger.sqlite", "station-a");
        args.erase(std::find(args.begin(), args.end(), "--json"));
        args.insert(args.end(), {"-p", chip.path, "--once", "--results", at + "/results"});
        GangProcess gang(bench.dir, args, "row" + std::to_string(n),
                         "row" + std::to_string(n) + "/home", {row.out, at + "/tmp"});
        if (row.out == GangStart::Stdout::Pipe) {
            const std::string shown = gang.ReadLinesThenClose(3);
            EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 3) << shown;
        }
        if (!row.sent.empty()) {
            ASSERT_TRUE(gang.WaitForOutput(" 10% (")) << test::ReadText(gang.err);
        }
        for (const int signal : row.sent) {
            gang.Signal(signal);
            ::usleep(100 * 1000);
        }
        EXPECT_EQ(gang.Wait(), row.status) << test::ReadText(gang.err);
        chip.Finish();
        const auto ends = JsonLines(test::ReadText(at + "/results"));
        EXPECT_EQ(ends.size(), 1u) << test::ReadText(at + "/results");
        for (const auto& end : ends) EXPECT_EQ(S(end, "outcome"), row.outcome) << S(end, "message");
        EXPECT_EQ(SqliteRows(at + "/ledger.sqlite", "SELECT outcome FROM attempts"),
                  std::string(row.outcome) + "\n");
        EXPECT_EQ(SqliteRows(at + "/ledger.sqlite", "SELECT count(*) FROM claims"), "0\n");
        EXPECT_EQ(test::RunCommand("test -z \"$(ls -A '" + at + "/tmp')\""), 0)
            << "left in the temporary folder: " << at << "/tmp";
        if (row.linkedLog) {
            EXPECT_EQ(test::ReadText(at + "/precious"), "not a log\n");
            EXPECT_NE(test::ReadText(gang.err).find(portLog + " is a symbolic link"),
                      std::string::npos)
                << test::ReadText(gang.err);
        } else {
            EXPECT_NE(test::ReadText(portLog).find(std::string(" end ") + row.outcome),
                      std::string::npos)
                << test::ReadText(portLog);
        }
    }
}

TEST(Factory, AcceptanceMetNotMetAndTimedOut) {
    JobBench bench;
    const std::string job = bench.Make(
        "line5", "--accept-pattern '^APP v[0-9.]+ ready$' --accept-baud 115200 --accept-ms 2500");
    Simulator met("--csn 0000000000e1 --banner 'APP v1.2 ready'"),
        notMet("--csn 0000000000e2 --banner 'BOOT PANIC'"),
        silent("--csn 0000000000e3 --banner 'APP v1.2 ready' --banner-delay 4000");
    auto args = bench.Station(job, "sqlite:" + bench.dir.File("ledger.sqlite"), "station-a");
    for (const auto* p : {&met.path, &notMet.path, &silent.path})
        args.insert(args.end(), {"-p", *p});
    // A chip whose application did not start took its image: it is never written again.
    args.insert(args.end(), {"--retry", "2"});
    GangProcess gang(bench.dir, args);
    EXPECT_EQ(gang.Wait(), 1) << test::ReadText(gang.err);
    auto ends = EndsByCsn(gang);
    std::map<std::string, int> endCount;
    for (const auto& e : JsonLines(test::ReadText(gang.out)))
        if (S(e, "event") == "end") ++endCount[S(e, "csn")];
    EXPECT_EQ(endCount, (std::map<std::string, int>{
                            {"0000000000e1", 1}, {"0000000000e2", 1}, {"0000000000e3", 1}}));
    EXPECT_EQ(S(ends["0000000000e1"], "outcome"), "ok") << S(ends["0000000000e1"], "message");
    EXPECT_EQ(S(ends["0000000000e2"], "outcome"), "not-accepted");
    EXPECT_NE(S(ends["0000000000e2"], "message").find("the last line was: BOOT PANIC"),
              std::string::npos)
        << S(ends["0000000000e2"], "message");
    EXPECT_EQ(S(ends["0000000000e3"], "outcome"), "not-accepted");
    EXPECT_NE(S(ends["0000000000e3"], "message").find("said nothing within 2500 ms"),
              std::string::npos)
        << S(ends["0000000000e3"], "message");
    // Every chip took its image: acceptance is about the application, not the download.
    for (Simulator* chip : {&met, &notMet, &silent})
        EXPECT_NE(chip->Finish().find("verdict: OK"), std::string::npos);
    EXPECT_EQ(SqliteRows(bench.dir.File("ledger.sqlite"),
                         "SELECT csn, outcome FROM attempts ORDER BY csn"),
              "0000000000e1|ok\n0000000000e2|not-accepted\n0000000000e3|not-accepted\n");
}

}  // namespace
}  // namespace ov
