#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ledger/database.h"
#include "ledger/pool_spec.h"

namespace ov::ledger {

// A pool as the ledger keeps it (table `pools`). A sequence or MAC pool gives its values from a
// counter, `next`, and writes a row for a value only when it is first given: the rows hold the
// values bound to chips and those given back, never the millions a range may hold. An imported
// pool has a row for each of its lines from the start.
struct Pool {
    std::string name;
    PoolKind kind = PoolKind::Sequence;
    std::string format;
    std::uint64_t first = 0, last = 0;
    int perChip = 1;
    std::uint64_t valueBytes = 0;  // the longest value's text, or a chip's addresses' bytes
    std::uint64_t next = 0;        // the counter: the first value (block) never given
    std::string created;
    std::string retired;  // when it was retired; empty while it gives values

    std::uint64_t Size() const;
    // The value a counter gives (sequence, MAC).
    std::string CounterValue(std::uint64_t ordinal) const;
    // "sequence 1-5000, OV58-{:08}", "mac 70:B3:D5:12:30:00-70:B3:D5:12:3F:FF, 2 per chip",
    // "imported, 300 values".
    std::string Describe() const;
};

// A value's state: free (to be given), leased to a station that gives it while the ledger is
// away, reserved for a chip by its claim, written into it, accepted by the job's check.
enum class ValueState { Free, Leased, Reserved, Written, Accepted };
const char* ValueStateName(ValueState state);
std::optional<ValueState> ValueStateNamed(const std::string& name);

// Who takes a value: the chip, the station and run writing it, the job and when.
struct ValueHolder {
    std::string csn, station, jobSha256;
    int run = 0, attempt = 0;
    std::string time;  // RFC 3339 UTC, ms
};

// A value and where it is (table `pool_values`).
struct PoolValue {
    std::string pool;
    PoolKind kind = PoolKind::Sequence;
    int perChip = 1;
    std::string value;          // its text; a MAC block's first address
    std::uint64_t ordinal = 0;  // the counter, the first address, the imported line
    ValueState state = ValueState::Free;
    std::string csn, station, jobSha256;
    int run = 0, attempt = 0;
    std::string reserved, written, accepted;  // times, empty until then

    // A MAC block's addresses, first to last; empty for other kinds.
    std::vector<std::uint64_t> Addresses() const;
};

enum class TakeVerdict {
    Held,     // the chip holds a value of the pool already: the same one again
    Taken,    // a value was bound to the chip now
    Dry,      // no free value left
    Retired,  // the pool gives no new value
    NoPool,   // the ledger has no pool of that name
};

struct Taken {
    TakeVerdict verdict = TakeVerdict::Taken;
    PoolValue value;  // with Held and Taken
    std::string why;  // otherwise: "pool serials has no free value", …
    bool Ok() const { return verdict == TakeVerdict::Held || verdict == TakeVerdict::Taken; }
};

// The operations below run inside the caller's transaction, opened with BeginExclusive: each is
// exact under concurrency with its write lock (SQLite) or with row locks taken as it goes
// (PostgreSQL: a given-back value is picked with FOR UPDATE SKIP LOCKED, so two stations never
// wait for each other's pick; the counter moves in one conditional UPDATE, whose row lock the
// other stations of the pool wait for until this transaction ends). Nothing is committed here;
// a refused take leaves the transaction for the caller to roll back.

// The chip's value of the pool: the one it holds, else the lowest free one (a value given back
// goes out again before the counter moves), else the counter's next value or block. A retired
// pool gives only values its chips hold already.
Taken TakeValue(Database& db, const std::string& pool, const ValueHolder& holder);
// An attempt that ended before its value was sent: reserved → free. False when the chip holds
// no reserved value of the pool (written, accepted and leased values are kept), or, with
// `value`, not that one.
bool GiveBack(Database& db, const std::string& pool, const std::string& csn,
              const std::string& value = {});
// The chip took the value (reserved → written), and its application showed it (→ accepted).
bool MarkWritten(Database& db, const std::string& pool, const std::string& csn,
                 const std::string& time);
bool MarkAccepted(Database& db, const std::string& pool, const std::string& csn,
                  const std::string& time);

// Up to `count` values of the pool leased to `station` (free → leased, no chip yet), for it to
// give while the ledger is away; fewer when the pool has no more.
std::vector<PoolValue> LeaseValues(Database& db, const std::string& pool,
                                   const std::string& station, int count);
// A leased value given to a chip while the ledger was away, bound to it now (leased →
// reserved); false when the value is not leased (bound already: an end written twice), or the
// chip holds another value of the pool (given while the ledger was away too).
bool BindLeased(Database& db, const std::string& pool, const std::string& value,
                const ValueHolder& holder);
// A leased value the station did not give: free again.
bool ReturnLeased(Database& db, const std::string& pool, const std::string& value);
// Every value leased to the station free again (its lease ended, none given meanwhile); how many.
int ReturnAllLeased(Database& db, const std::string& station);
// A leased value that cannot be bound to the chip it went to: leased to no station, so that it
// is never given again nor returned. False when it is not leased.
bool SetAside(Database& db, const std::string& pool, const std::string& value);

std::optional<Pool> FindPool(Database& db, const std::string& name);
std::vector<Pool> AllPools(Database& db);
// Raises PoolError when a pool of the name exists. Its own transaction: a pool is made whole or
// not at all.
void AddPool(Database& db, const PoolSpec& spec, const std::string& time);
// Raises PoolError when there is no such pool. A pool retired already keeps its first time.
void RetirePool(Database& db, const std::string& name, const std::string& time);

// What `pool show` says: the pool's size and where its values are.
struct PoolFigures {
    Pool pool;
    std::uint64_t size = 0, free = 0, leased = 0;
    std::map<ValueState, std::uint64_t> used;  // reserved, written, accepted
    struct StationUse {
        std::uint64_t used = 0, leased = 0;
    };
    std::map<std::string, StationUse> stations;

    std::uint64_t Used() const;
    // Under 10 % of the pool left (free, leases included).
    bool Low() const;
};
PoolFigures CountPool(Database& db, const Pool& pool);

// The values a chip holds, by pool.
std::vector<PoolValue> ValuesOfChip(Database& db, const std::string& csn);
// The rows holding a value written as `text`: its exact text in any pool, or a MAC address
// within a chip's block (written in either letter case).
std::vector<PoolValue> FindValue(Database& db, const std::string& text);

// A pool operation the ledger refused: a pool that exists already, or one that is not there.
class PoolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace ov::ledger
