#pragma once

#include <memory>
#include <string>

#include "ledger/database.h"

namespace ov::ledger {

// A ledger opened to be read: its database and the version of its tables.
struct LedgerToRead {
    std::unique_ptr<Database> db;
    int version = 0;
};

// Opens the ledger at `url` to read it, never making a SQLite file. Raises LoaderError (kind
// Settings) naming the ledger (its password hidden) when it cannot be opened, or when it answers
// but holds none of a ledger's tables ("… is not a ledger").
LedgerToRead OpenToRead(const std::string& url);

}  // namespace ov::ledger
