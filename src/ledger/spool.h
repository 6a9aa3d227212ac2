#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ledger/attempt.h"
#include "ledger/sqlite_database.h"

namespace ov::ledger {

// The station's own SQLite file of ends the ledger has not taken yet, oldest first. An end is
// struck from it only after the ledger holds it.
class Spool {
  public:
    // Raises DatabaseError when the file cannot be opened or made.
    explicit Spool(const std::string& path);

    void Add(const Attempt& attempt);
    // The oldest end and its place in the spool.
    std::optional<std::pair<std::int64_t, Attempt>> Oldest();
    void Remove(std::int64_t sequence);
    std::size_t Count();
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    SqliteDatabase db_;
};

}  // namespace ov::ledger
