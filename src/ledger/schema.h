#pragma once

#include <string>

#include "ledger/database.h"

namespace ov::ledger {

// The version of the ledger's tables this program writes.
inline constexpr int kSchemaVersion = 3;

// A ledger whose tables this program does not know (made by a newer one).
class SchemaError : public DatabaseError {
  public:
    using DatabaseError::DatabaseError;
};

// Creates the ledger's tables, or brings those of an older version up to kSchemaVersion, one
// step at a time in one transaction, so two stations starting at once migrate it once.
// Raises SchemaError for a newer version, DatabaseError when a statement fails.
void EnsureSchema(Database& db);

// The version of the ledger's tables; DatabaseError when it has none.
int SchemaVersionOf(Database& db);

}  // namespace ov::ledger
