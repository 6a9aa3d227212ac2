#include "ledger/ledger_report.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>

#include "common/loader_error.h"
#include "ledger/ledger_backend.h"
#include "ledger/pools.h"
#include "log/json.h"

namespace ov::test {
namespace {

using ::testing::HasSubstr;

class LedgerReportTest : public LedgerTest {
  protected:
    // Station A: four slots, usb-1.3 slow and usb-1.4 failing; station B: one slot. Chip c0de
    // failed at A and was flashed at B.
    void Fill() {
        auto a = Station("station-a");
        auto b = Station("station-b");
        const struct {
            int n;
            const char* slot;
            const char* outcome;
            double rate;
        } rows[] = {{1, "usb-1.1", "ok", 400000},       {2, "usb-1.1", "ok", 400000},
                    {3, "usb-1.1", "ok", 400000},       {4, "usb-1.2", "ok", 380000},
                    {5, "usb-1.2", "ok", 420000},       {6, "usb-1.2", "ok", 400000},
                    {7, "usb-1.3", "ok", 200000},       {8, "usb-1.3", "ok", 200000},
                    {9, "usb-1.4", "ok", 410000},       {10, "usb-1.4", "failed", 131072},
                    {11, "usb-1.4", "timeout", 0},      {12, "usb-1.4", "refused", 0},
                    {13, "usb-2.1", "not-accepted", 0}, {20, "usb-1.4", "failed", 131072},
                    {30, "usb-2.1", "ok", 300000}};
        for (const auto& row : rows) {
            ledger::Attempt at;
            char number[8];
            std::snprintf(number, sizeof(number), "%02d", row.n);
            at.uid = std::string("r") + number;
            at.time = std::string("2027-01-15T08:00:") + number + ".000Z";
            at.station = row.n == 13 || row.n == 30 ? "station-b" : "station-a";
            at.slot = row.slot;
            at.port = "/dev/ttyACM0";
            at.run = row.n;
            at.attempt = 1;
            at.csn = row.n >= 20 ? "00000000c0de" : std::string("0000000000") + number;
            at.esn = std::string(32, 'f');
            at.stage = "1111";
            at.imageSha256 = std::string(64, 'e');
            at.jobName = "widget-fw";
            at.jobVersion = "1.4.2";
            at.jobSha256 = kJob;
            at.outcome = *OutcomeNamed(row.outcome);
            at.code = at.outcome == RunOutcome::Refused ? 0 : 200;
            at.message = row.n == 20 ? "step4:download failed , \"retry\"" : "m";
            at.bytes = 1048576;
            at.seconds = 2.5;
            at.bytesPerSecond = row.rate;
            (at.station == "station-a" ? *a : *b).Record(at);
        }
    }
};

TEST_P(LedgerReportTest, CountsYieldAndTheSlotsThatStandOutAsCsvJsonAndText) {
    Fill();
    const ledger::Report report = ledger::ReadReport(Url(), {});
    ASSERT_EQ(report.stations.size(), 2u);
    const ledger::StationFigures& a = report.stations[0];
    EXPECT_EQ(a.attempts, 13);
    EXPECT_EQ(a.tries, 12);
    ASSERT_TRUE(a.yield);
    EXPECT_DOUBLE_EQ(*a.yield, 0.75);
    ASSERT_EQ(a.slots.size(), 4u);
    EXPECT_EQ(a.slots[0].flag, "");
    EXPECT_EQ(a.slots[2].flag,
              "mean 200000 B/s, under 75 % of the station's median slot 400000 B/s");
    EXPECT_EQ(a.slots[3].flag, "failure rate 75.0 %, over twice the station's 25.0 %");

    const std::string job = "widget-fw,1.4.2," + kJob + ",";
    EXPECT_EQ(ledger::RenderCsv(report),
              "job_name,job_version,job_sha256,station,slot,attempts,tries,ok,failed,timeout,"
              "port-error,refused,error,not-accepted,yield,failure_rate,mean_bytes_per_second,"
              "flag\r\n" +
                  job + "station-a,,13,12,9,2,1,0,1,0,0,0.7500,0.2500,,\r\n" + job +
                  "station-a,usb-1.1,3,3,3,0,0,0,0,0,0,1.0000,0.0000,400000.0,\r\n" + job +
                  "station-a,usb-1.2,3,3,3,0,0,0,0,0,0,1.0000,0.0000,400000.0,\r\n" + job +
                  "station-a,usb-1.3,2,2,2,0,0,0,0,0,0,1.0000,0.0000,200000.0,\"mean 200000 B/s, "
                  "under 75 % of the station's median slot 400000 B/s\"\r\n" +
                  job +
                  "station-a,usb-1.4,5,4,1,2,1,0,1,0,0,0.2500,0.7500,410000.0,\"failure rate "
                  "75.0 %, over twice the station's 25.0 %\"\r\n" +
                  job + "station-b,,2,2,1,0,0,0,0,0,1,0.5000,0.0000,,\r\n" + job +
                  "station-b,usb-2.1,2,2,1,0,0,0,0,0,1,0.5000,0.0000,300000.0,\r\n");

    const std::string counts =
        R"("ok": %d, "failed": %d, "timeout": %d, "port-error": 0, "refused": %d, "error": 0, "not-accepted": %d)";
    const auto outcomes = [&](int ok, int failed, int timeout, int refused, int notAccepted) {
        char text[200];
        std::snprintf(text, sizeof(text), counts.c_str(), ok, failed, timeout, refused,
                      notAccepted);
        return std::string("{") + text + "}";
    };
    const std::string expected =
        R"({"stations": [
          {"job": {"name": "widget-fw", "version": "1.4.2", "sha256": ")" +
        kJob + R"("},
           "station": "station-a", "attempts": 13, "tries": 12, "outcomes": )" +
        outcomes(9, 2, 1, 1, 0) + R"(, "yield": 0.75, "failure_rate": 0.25, "slots": [
            {"slot": "usb-1.1", "attempts": 3, "tries": 3, "outcomes": )" +
        outcomes(3, 0, 0, 0, 0) +
        R"(, "failures": 0, "failure_rate": 0.0, "mean_bytes_per_second": 400000.0, "flag": null},
            {"slot": "usb-1.2", "attempts": 3, "tries": 3, "outcomes": )" +
        outcomes(3, 0, 0, 0, 0) +
        R"(, "failures": 0, "failure_rate": 0.0, "mean_bytes_per_second": 400000.0, "flag": null},
            {"slot": "usb-1.3", "attempts": 2, "tries": 2, "outcomes": )" +
        outcomes(2, 0, 0, 0, 0) +
        R"(, "failures": 0, "failure_rate": 0.0, "mean_bytes_per_second": 200000.0,
             "flag": "mean 200000 B/s, under 75 % of the station's median slot 400000 B/s"},
            {"slot": "usb-1.4", "attempts": 5, "tries": 4, "outcomes": )" +
        outcomes(1, 2, 1, 1, 0) +
        R"(, "failures": 3, "failure_rate": 0.75, "mean_bytes_per_second": 410000.0,
             "flag": "failure rate 75.0 %, over twice the station's 25.0 %"}]},
          {"job": {"name": "widget-fw", "version": "1.4.2", "sha256": ")" +
        kJob + R"("},
           "station": "station-b", "attempts": 2, "tries": 2, "outcomes": )" +
        outcomes(1, 0, 0, 0, 1) + R"(, "yield": 0.5, "failure_rate": 0.0, "slots": [
            {"slot": "usb-2.1", "attempts": 2, "tries": 2, "outcomes": )" +
        outcomes(1, 0, 0, 0, 1) +
        R"(, "failures": 0, "failure_rate": 0.0, "mean_bytes_per_second": 300000.0, "flag": null}]}]})";
    EXPECT_EQ(ledger::RenderJson(report).dump(1), Json::parse(expected).dump(1));

    const std::string text = ledger::RenderText(report);
    EXPECT_THAT(text, HasSubstr("Job widget-fw 1.4.2 (" + kJob + ")\n"));
    EXPECT_THAT(text, HasSubstr("  Station station-a: 13 attempts (ok 9, failed 2, timeout 1, "
                                "refused 1), yield 75.0 %\n"));
    EXPECT_THAT(text, HasSubstr("    usb-1.4      4     1         3        75.0 %      410000  "
                                "stands out: failure rate 75.0 %"));
}

TEST_P(LedgerReportTest, FiltersAndTheHistoryOfOneChip) {
    Fill();
    ledger::ReportFilter filter;
    filter.csn = "00000000c0de";
    const ledger::Report history = ledger::ReadReport(Url(), filter);
    EXPECT_EQ(ledger::RenderCsv(history),
              "time,station,slot,port,run,attempt,csn,esn,stage,image_sha256,job_name,job_version,"
              "job_sha256,outcome,code,message,bytes,seconds,bytes_per_second,uid,values\r\n"
              "2027-01-15T08:00:20.000Z,station-a,usb-1.4,/dev/ttyACM0,20,1,00000000c0de," +
                  std::string(32, 'f') + ",1111," + std::string(64, 'e') + ",widget-fw,1.4.2," +
                  kJob +
                  ",failed,200,\"step4:download failed , \"\"retry\"\"\",1048576,2.500,131072.0,"
                  "r20,\r\n"
                  "2027-01-15T08:00:30.000Z,station-b,usb-2.1,/dev/ttyACM0,30,1,00000000c0de," +
                  std::string(32, 'f') + ",1111," + std::string(64, 'e') + ",widget-fw,1.4.2," +
                  kJob + ",ok,200,m,1048576,2.500,300000.0,r30,\r\n");
    const Json json = ledger::RenderJson(history);
    ASSERT_EQ(json["history"].size(), 2u);
    EXPECT_EQ(json["csn"], "00000000c0de");
    EXPECT_EQ(json["history"][1]["station"], "station-b");
    EXPECT_EQ(json["history"][0]["message"], "step4:download failed , \"retry\"");
    EXPECT_THAT(ledger::RenderText(history),
                HasSubstr("History of chip 00000000c0de\n  2027-01-15T08:00:20.000Z  station-a  "
                          "usb-1.4  run 20 attempt 1  failed (200)  widget-fw 1.4.2  step4:"));

    // A job by name or by the first digits of its SHA-256, a station.
    ledger::ReportFilter byJob;
    byJob.job = "widget-fw";
    EXPECT_EQ(ledger::ReadReport(Url(), byJob).stations.size(), 2u);
    byJob.job = "AAAAAAAA";
    EXPECT_EQ(ledger::ReadReport(Url(), byJob).stations.size(), 2u);
    byJob.job = "other-fw";
    EXPECT_TRUE(ledger::ReadReport(Url(), byJob).stations.empty());
    ledger::ReportFilter byStation;
    byStation.station = "station-b";
    const auto b = ledger::ReadReport(Url(), byStation);
    ASSERT_EQ(b.stations.size(), 1u);
    EXPECT_EQ(b.stations[0].attempts, 2);

    // A ledger that is not there is not made by reading it.
    EXPECT_THROW(ledger::ReadReport("sqlite:" + dir.File("typo.db"), {}), LoaderError);
    EXPECT_FALSE(std::filesystem::exists(dir.File("typo.db")));
    // A file, or a database, that is none is named so, once.
    WriteFile(dir.File("notes.txt"), "shift notes\n");
    const std::string other =
        GetParam() == Backend::Sqlite ? "sqlite:" + dir.File("notes.txt") : Url("empty");
    try {
        ledger::ReadReport(other, {});
        ADD_FAILURE() << "read a report from " << other;
    } catch (const LoaderError& e) {
        EXPECT_EQ(WithCause(e.what(), e.Cause()),
                  other + " is not a ledger: it holds none of a ledger's tables");
    }

    // A station whose every chip was refused tried none: its yield is none, not 0 %.
    const auto refused = ledger::BuildReport({SampleAttempt(1, "0000000000c1", "refused")}, {});
    ASSERT_EQ(refused.stations.size(), 1u);
    EXPECT_FALSE(refused.stations[0].yield);
    EXPECT_THAT(ledger::RenderText(refused), HasSubstr("(refused 1), yield -\n"));
    EXPECT_EQ(ledger::RenderJson(refused)["stations"][0]["yield"], nullptr);
    EXPECT_THAT(ledger::RenderCsv(refused), HasSubstr(",1,0,0,0,0,0,1,0,0,,0.0000,,\r\n"));

    // A row's texts reach the terminal escaped: no terminal sequence, no forged line.
    ledger::Attempt forged = SampleAttempt(2, "0000000000c2", "failed");
    forged.station = "line\x1b[2J";
    forged.message = "bad\nJob forged";
    ledger::ReportFilter chip;
    chip.csn = "0000000000c2";
    const std::string text = ledger::RenderText(ledger::BuildReport({forged}, chip));
    EXPECT_THAT(text, HasSubstr("Station line\\x1b[2J: 1 attempts"));
    EXPECT_THAT(text, HasSubstr("  bad\\nJob forged\n"));
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

// Which chip holds a value (by its text, or by any address of a MAC block), and a chip's values
// in its history.
TEST_P(LedgerReportTest, AValueNamesItsChipAndAChipsHistoryItsValues) {
    Fill();
    {
        const auto db = ledger::OpenDatabase(Url());
        ledger::AddPool(*db, ledger::SequencePool("serials", "1-9", "OV58-{:08}"), "t0");
        ledger::AddPool(*db, ledger::MacPool("macs", "70:B3:D5:12:30:00-70:B3:D5:12:3F:FF", 2),
                        "t0");
        ledger::Transaction transaction(*db, 1);
        for (const char* pool : {"serials", "macs"})
            ledger::TakeValue(
                *db, pool, {"00000000c0de", "station-b", kJob, 30, 1, "2027-01-15T08:00:29.000Z"});
        ledger::MarkWritten(*db, "serials", "00000000c0de", "2027-01-15T08:00:30.000Z");
        ledger::TakeValue(*db, "serials", {"0000000000c1", "station-a", kJob, 40, 1, "t1"});
        ledger::GiveBack(*db, "serials", "0000000000c1");
        transaction.Commit();
    }
    ledger::ReportFilter filter;
    filter.value = "70:b3:d5:12:30:01";  // the block's second address, in lower case
    const ledger::Report mac = ledger::ReadReport(Url(), filter);
    EXPECT_EQ(ledger::RenderText(mac),
              "Value 70:b3:d5:12:30:01\n"
              "  pool macs (mac): 70:B3:D5:12:30:00 to 70:B3:D5:12:30:01, reserved by chip "
              "00000000c0de at station-b (run 30, attempt 1)\n"
              "    job widget-fw 1.4.2 (" +
                  kJob +
                  ")\n"
                  "    reserved 2027-01-15T08:00:29.000Z\n"
                  "    last attempt: 2027-01-15T08:00:30.000Z  usb-2.1  ok (200)  m\n");
    const Json json = ledger::RenderJson(mac);
    EXPECT_EQ(json["holders"][0]["addresses"],
              Json::array({"70:B3:D5:12:30:00", "70:B3:D5:12:30:01"}));
    EXPECT_THAT(ledger::RenderCsv(mac),
                HasSubstr("\r\nmacs,mac,70:B3:D5:12:30:00,70:B3:D5:12:30:00 70:B3:D5:12:30:01,"
                          "reserved,00000000c0de,station-b,30,1,"));

    filter.value = "OV58-00000002";  // given back: free, no chip
    EXPECT_EQ(ledger::RenderText(ledger::ReadReport(Url(), filter)),
              "Value OV58-00000002\n  pool serials (sequence): OV58-00000002, free: no chip "
              "holds it\n");
    filter.value = "OV58-00000009";  // never given
    EXPECT_EQ(ledger::RenderText(ledger::ReadReport(Url(), filter)),
              "No pool holds the value OV58-00000009\n");

    ledger::ReportFilter chip;
    chip.csn = "00000000c0de";
    const ledger::Report history = ledger::ReadReport(Url(), chip);
    EXPECT_THAT(ledger::RenderCsv(history),
                HasSubstr(",r30,macs=70:B3:D5:12:30:00;serials=OV58-00000001\r\n"));
    EXPECT_EQ(ledger::RenderJson(history)["values"][1]["state"], "written");
    EXPECT_THAT(ledger::RenderText(history),
                HasSubstr("Values of chip 00000000c0de\n  macs (mac): 70:B3:D5:12:30:00 to "
                          "70:B3:D5:12:30:01, reserved at station-b for job " +
                          kJob + "; reserved 2027-01-15T08:00:29.000Z\n"));
}

INSTANTIATE_TEST_SUITE_P(Databases, LedgerReportTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
}  // namespace ov::test
