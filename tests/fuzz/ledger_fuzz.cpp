// What a station and ov58xx-job read of the ledger from others: its URL (how libpq reads it,
// and that no form of it shows its password once redacted), the rows of a report (any text in
// any column, as another program may have written them), and the ends ov58xx-job load reads.
// The first byte picks which; the rest is the input.
#include <libpq-fe.h>

#include <cstdlib>
#include <sstream>

#include "fuzz_support.h"
#include "ledger/attempt.h"
#include "ledger/ledger_report.h"
#include "ledger/ledger_url.h"
#include "log/json.h"

namespace {

// The password libpq reads from a connection string or URL; none when it reads none.
std::string PasswordOf(const std::string& url) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    std::string password;
    if (options)
        for (PQconninfoOption* o = options; o->keyword; ++o)
            if (std::string(o->keyword) == "password" && o->val) password = o->val;
    PQconninfoFree(options);
    PQfreemem(error);
    return password;
}

void Url(const std::string& url) {
    (void)ov::ledger::KindOf(url);
    const std::string redacted = ov::ledger::RedactedUrl(url);
    const std::string password = PasswordOf(url);
    // Whatever password libpq reads from the URL, it reads none from the redacted one.
    if (ov::ledger::KindOf(url) == ov::ledger::LedgerKind::Postgres && !password.empty() &&
        password != "***") {
        const std::string left = PasswordOf(redacted);
        if (!left.empty() && left.find("***") == std::string::npos) std::abort();
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    PQconninfoFree(options);
    if (error) {
        (void)ov::ledger::MaskedReason(error, url);
        PQfreemem(error);
    }
}

// Lines of tab-separated fields, each line a row of the attempts' columns.
void Rows(const std::string& text, bool history) {
    std::vector<ov::ledger::Attempt> attempts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        ov::ledger::Row row;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            const std::string field = line.substr(start, tab - start);
            if (field == "\\N")
                row.emplace_back();
            else
                row.emplace_back(field);
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        try {
            attempts.push_back(ov::ledger::AttemptFromRow(row));
        } catch (const ov::ledger::DatabaseError&) {
        }
    }
    ov::ledger::ReportFilter filter;
    if (history && !attempts.empty()) filter.csn = attempts.front().csn;
    const ov::ledger::Report report = ov::ledger::BuildReport(attempts, filter);
    (void)ov::ledger::RenderText(report);
    (void)ov::ledger::RenderCsv(report);
    (void)ov::DumpJson(ov::ledger::RenderJson(report));
    for (const auto& a : attempts) (void)ov::DumpJson(ov::ledger::AttemptRecord(a));
}

void Record(const std::string& text) {
    try {
        const ov::ledger::Attempt a = ov::ledger::AttemptFromRecord(ov::Json::parse(text));
        // What was read is shown as it was read.
        if (ov::ledger::AttemptFromRecord(
                ov::Json::parse(ov::DumpJson(ov::ledger::AttemptRecord(a)))) != a &&
            a.seconds == a.seconds && a.bytesPerSecond == a.bytesPerSecond)
            std::abort();
    } catch (const std::invalid_argument&) {
    } catch (const ov::Json::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            Url(input);
            break;
        case 1:
        case 2:
            Rows(input, data[0] % 4 == 2);
            break;
        default:
            Record(input);
            break;
    }
    return 0;
}
