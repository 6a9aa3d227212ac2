#pragma once

#include <string>

namespace ov::ledger {

enum class LedgerKind { Sqlite, Postgres, Unknown };

LedgerKind KindOf(const std::string& url);
// The file of a "sqlite:PATH" URL.
std::string SqlitePath(const std::string& url);
// The URL as a log line or an error may show it: a password ("user:secret@" or a "password="
// parameter) replaced by "***". A URL too broken for the database to read is masked as widely
// as it could be meant: from the user's colon to the last "@".
std::string RedactedUrl(const std::string& url);
// A reason the database gave about `url` (libpq quotes the URL, or the piece of it it could not
// read) with the URL redacted and every password it holds, as written or decoded, masked.
std::string MaskedReason(const std::string& reason, const std::string& url);

}  // namespace ov::ledger
