/*
 * Derives advisory-lock keys from text with 64-bit FNV-1a and opens the Database implementation
 * that a ledger URL names.
 */
#include "ledger/database.h"

#include "ledger/ledger_url.h"
#include "ledger/postgres_database.h"
#include "ledger/sqlite_database.h"

namespace ov::ledger {

std::int64_t LockKey(const std::string& text) {
    // The 64-bit FNV-1a offset basis. Each byte is XORed in and then multiplied by the prime
    // modulo 2^64. The cast to unsigned char makes bytes of 0x80 and up hash the same whether char
    // is signed or not.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return static_cast<std::int64_t>(hash);
}

std::unique_ptr<Database> OpenDatabase(const std::string& url, bool readOnly) {
    // readOnly reaches only the SQLite database; PostgreSQL is opened the same way either way.
    switch (KindOf(url)) {
        case LedgerKind::Sqlite:
            return std::make_unique<SqliteDatabase>(SqlitePath(url), readOnly);
        case LedgerKind::Postgres:
            return std::make_unique<PostgresDatabase>(url);
        case LedgerKind::Unknown:
            break;
    }
    // The URL is echoed only as RedactedUrl renders it.
    throw std::invalid_argument("a ledger is \"sqlite:PATH\" or \"postgresql://…\", not \"" +
                                RedactedUrl(url) + "\"");
}

}  // namespace ov::ledger
