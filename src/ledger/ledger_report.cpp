/*
 * Turns a ledger's attempts into a report of figures per job and station, with per-slot figures
 * and flags for slots that stand out, or, when a value is asked for, a list of the chips that hold
 * it. ReadReport builds its query from the filter, reads the rows and passes them to BuildReport.
 * BuildReport groups the rows, counts outcomes, then derives yields, failure rates and mean rates.
 * FlagSlots then compares each slot with its own station. Read errors go through AsLedgerError
 * with the ledger's name, its password hidden.
 */
#include "ledger/ledger_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>

#include "common/ascii.h"
#include "ledger/as_ledger_error.h"
#include "ledger/database.h"
#include "ledger/ledger_reader.h"
#include "ledger/ledger_url.h"

namespace ov::ledger {

namespace {

// What a fixture or cable causes.
bool IsFailure(RunOutcome outcome) {
    // Outcomes not listed here, Refused and Verified among them, count as no failure.
    return outcome == RunOutcome::Failed || outcome == RunOutcome::Timeout ||
           outcome == RunOutcome::PortError || outcome == RunOutcome::Error;
}

// A zero whole gives 0, so a station or slot with no tries gets a rate of 0 instead of dividing by
// zero.
double Ratio(int part, int whole) { return whole > 0 ? static_cast<double>(part) / whole : 0; }

std::string Percent(double ratio) {
    char text[32];
    // For example, 0.125 prints as "12.5 %".
    std::snprintf(text, sizeof(text), "%.1f %%", ratio * 100);
    return text;
}

std::string Rate(double bytesPerSecond) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f B/s", bytesPerSecond);
    return text;
}

// Sorts its own copy and needs at least one value, which FlagSlots ensures. For example, {400,
// 100, 300, 200} sorts with n = 4 to (200 + 300) / 2 = 250.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Count(const Attempt& a, std::map<RunOutcome, int>& outcomes, int& attempts, int& tries,
           int& failures) {
    ++outcomes[a.outcome];
    ++attempts;
    // Refused attempts count as attempts but not as tries, so yield and failure rate are taken
    // over chips actually tried.
    if (a.outcome != RunOutcome::Refused) ++tries;
    if (IsFailure(a.outcome)) ++failures;
}

// Marks the slots that stand out against their station: a bad fixture or cable fails more often
// or moves fewer bytes per second than the others.
void FlagSlots(StationFigures& station) {
    std::vector<double> means;
    for (const SlotFigures& slot : station.slots)
        if (slot.measured > 0) means.push_back(slot.meanBytesPerSecond);
    // With fewer than two measured slots there is nothing to compare against, and a median of 0
    // turns the speed check off.
    const double median = means.size() >= 2 ? Median(means) : 0;
    for (SlotFigures& slot : station.slots) {
        std::vector<std::string> why;
        // At least two failures are needed, so one bad chip cannot flag a slot. For example, with
        // a station rate of 5 %, a slot failing 3 of 20 tries (15 %) is over 10 % and is flagged.
        if (slot.failures >= 2 && slot.failureRate > 2 * station.failureRate)
            why.push_back("failure rate " + Percent(slot.failureRate) +
                          ", over twice the station's " + Percent(station.failureRate));
        // For example, with a median of 1000 B/s, a slot averaging 700 B/s is under 750 and is
        // flagged.
        if (slot.measured > 0 && median > 0 && slot.meanBytesPerSecond < 0.75 * median)
            why.push_back("mean " + Rate(slot.meanBytesPerSecond) +
                          ", under 75 % of the station's median slot " + Rate(median));
        for (const std::string& w : why) slot.flag += (slot.flag.empty() ? "" : "; ") + w;
    }
}

}  // namespace

Report BuildReport(const std::vector<Attempt>& attempts, const ReportFilter& filter) {
    Report report;
    report.filter = filter;
    using Key = std::tuple<std::string, std::string, std::string, std::string>;
    // Rows are keyed by job name, version, digest and station, so rebuilds of one job stay apart;
    // the map orders the report by this key.
    std::map<Key, StationFigures> stations;
    std::map<Key, std::map<std::string, SlotFigures>> slots;
    std::map<std::pair<Key, std::string>, double> rateSums;
    for (const Attempt& a : attempts) {
        const Key key{a.jobName, a.jobVersion, a.jobSha256, a.station};
        StationFigures& station = stations[key];
        station.jobName = a.jobName;
        station.jobVersion = a.jobVersion;
        station.jobSha256 = a.jobSha256;
        station.station = a.station;
        Count(a, station.outcomes, station.attempts, station.tries, station.failures);
        // An attempt without a slot name is grouped under its port.
        const std::string name = a.slot.empty() ? a.port : a.slot;
        SlotFigures& slot = slots[key][name];
        slot.slot = name;
        Count(a, slot.outcomes, slot.attempts, slot.tries, slot.failures);
        if (a.outcome == RunOutcome::Verified) {
            ++slot.ok;
            // Only verified attempts with a measured rate feed the mean, so measured can be lower
            // than ok.
            if (a.bytesPerSecond > 0) {
                ++slot.measured;
                rateSums[{key, name}] += a.bytesPerSecond;
            }
        }
        // History is kept only when one chip is asked for, holding every matching attempt in id
        // order.
        if (!filter.csn.empty()) report.history.push_back(a);
    }
    for (auto& [key, station] : stations) {
        if (station.tries > 0)
            station.yield = Ratio(station.outcomes[RunOutcome::Verified], station.tries);
        station.failureRate = Ratio(station.failures, station.tries);
        for (auto& [name, slot] : slots[key]) {
            slot.failureRate = Ratio(slot.failures, slot.tries);
            if (slot.measured > 0) slot.meanBytesPerSecond = rateSums[{key, name}] / slot.measured;
            station.slots.push_back(slot);
        }
        FlagSlots(station);
        report.stations.push_back(station);
    }
    return report;
}

Report ReadReport(const std::string& url, const ReportFilter& filter) {
    const LedgerToRead ledger = OpenToRead(url);
    Database& db = *ledger.db;
    // Pools came with version 3, and ends' identities: an older ledger (read as it is, never
    // migrated by a report) holds neither.
    const bool pools = ledger.version >= 3;
    std::string columns = kAttemptColumns;
    // Swaps the last "identity" in the column list for an empty constant column, so AttemptFromRow
    // reads the same shape from an older ledger.
    if (!pools) columns.replace(columns.rfind("identity"), 8, "'' AS identity");
    std::string sql = "SELECT " + columns + " FROM attempts WHERE 1 = 1";
    std::vector<Value> params;
    if (!filter.job.empty()) {
        // The job filter matches a name, an exact lowercased digest, or a digest prefix. The LIKE
        // gets a wildcard only for at least 8 hex digits; otherwise it gets "-" with none.
        const bool digits =
            filter.job.size() >= 8 && std::all_of(filter.job.begin(), filter.job.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0;
            });
        const std::string prefix = AsciiLower(filter.job);
        sql += " AND (job_name = ? OR job_sha256 = ? OR job_sha256 LIKE ?)";
        params.insert(params.end(), {filter.job, prefix, digits ? prefix + "%" : std::string("-")});
    }
    if (!filter.station.empty()) {
        sql += " AND station = ?";
        params.push_back(filter.station);
    }
    if (!filter.csn.empty()) {
        sql += " AND csn = ?";
        params.push_back(filter.csn);
    }
    sql += " ORDER BY id";
    return AsLedgerError(RedactedUrl(url), "read", [&] {
        // A value lookup replaces the attempt report and fills only holdings, which stay empty on
        // a ledger older than version 3.
        if (!filter.value.empty()) {
            Report report;
            report.filter = filter;
            if (pools)
                for (PoolValue& value : FindValue(db, filter.value)) {
                    ValueHolding holding{std::move(value), std::nullopt};
                    // The newest attempt, by id, of the chip holding the value, for the value's
                    // own job.
                    const auto last = db.Query(
                        std::string("SELECT ") + kAttemptColumns +
                            " FROM attempts WHERE csn = ? AND job_sha256 = ? ORDER BY id DESC "
                            "LIMIT 1",
                        {holding.value.csn, holding.value.jobSha256});
                    // A value held by no chip (empty csn) keeps no last attempt.
                    if (!holding.value.csn.empty() && !last.empty())
                        holding.last = AttemptFromRow(last[0]);
                    report.holdings.push_back(std::move(holding));
                }
            return report;
        }
        std::vector<Attempt> attempts;
        for (const Row& row : db.Query(sql, params)) attempts.push_back(AttemptFromRow(row));
        Report report = BuildReport(attempts, filter);
        // The chip's pool values are added only on ledgers that have pools.
        if (pools && !filter.csn.empty()) report.values = ValuesOfChip(db, filter.csn);
        return report;
    });
}

}  // namespace ov::ledger
