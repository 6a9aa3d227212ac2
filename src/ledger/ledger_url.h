#pragma once

#include <string>

namespace ov::ledger {

enum class LedgerKind { Sqlite, Postgres, Unknown };

LedgerKind KindOf(const std::string& url);
// The file of a "sqlite:PATH" URL.
std::string SqlitePath(const std::string& url);
// The URL as a log line or an error may show it: a password ("user:secret@" or a "password="
// parameter) replaced by "***".
std::string RedactedUrl(const std::string& url);

}  // namespace ov::ledger
