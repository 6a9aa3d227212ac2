#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ledger/attempt.h"
#include "ledger/pools.h"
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

    // The values leased to the station, each given to one chip at most while the ledger is
    // away; a value stays here until the end of its chip is in the ledger.
    void AddLeased(const std::vector<PoolValue>& values);
    // The chip's leased value of the pool: the one it was given already, else an unused one
    // (now its). None when the lease has no more.
    std::optional<PoolValue> TakeLeased(const std::string& pool, const std::string& csn);
    // The chip's value is free for the next chip again (its attempt ended before step 6).
    void ReleaseLeased(const std::string& pool, const std::string& csn);
    // The value's end is in the ledger: it leaves the lease.
    void DropLeased(const std::string& pool, const std::string& value);
    // The values of the lease given to no chip; how many of the pool's.
    std::vector<PoolValue> UnusedLeased();
    int UnusedCount(const std::string& pool);
    // Some leased value went to a chip whose end is not in the ledger yet.
    bool LeaseInUse();
    // The lease is over: every value of it is in the ledger.
    void ClearLeased();

  private:
    std::string path_;
    SqliteDatabase db_;
};

}  // namespace ov::ledger
