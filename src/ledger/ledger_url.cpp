#include "ledger/ledger_url.h"

#include <regex>

namespace ov::ledger {

LedgerKind KindOf(const std::string& url) {
    if (url.rfind("sqlite:", 0) == 0 && url.size() > 7) return LedgerKind::Sqlite;
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        return LedgerKind::Postgres;
    return LedgerKind::Unknown;
}

std::string SqlitePath(const std::string& url) { return url.substr(7); }

std::string RedactedUrl(const std::string& url) {
    if (KindOf(url) != LedgerKind::Postgres) return url;
    static const std::regex userPassword(R"(^(postgres(?:ql)?://[^:@/?]*):[^@/?]*@)");
    static const std::regex passwordParameter(R"(([?&]password=)[^&]*)");
    std::string out = std::regex_replace(url, userPassword, "$1:***@");
    return std::regex_replace(out, passwordParameter, "$1***");
}

}  // namespace ov::ledger
