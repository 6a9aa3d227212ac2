/*
 * Keeps pools in the ledger's pools table and their values in pool_values, moving each value
 * through its states: free, leased to a station, reserved for a chip, written, accepted. Sequence
 * and MAC pools draw from a counter held in the pool's row and create a value's row only when the
 * value is first given out. Imported pools have every row from the start and never use the
 * counter. TakeValue and LeaseValues both draw through NextOf, which takes the lowest free row
 * before the counter. The binding, returning, giving back and marking calls are single conditional
 * UPDATEs that report whether a row matched, so a value in the wrong state is left unchanged.
 */
#include "ledger/pools.h"

#include <algorithm>

#include "common/enum_names.h"
#include "ledger/row_fields.h"

namespace ov::ledger {

namespace {

// The order matches PoolFromRow's indexes and the INSERT in AddPool; changing it means changing
// both.
constexpr const char* kPoolColumns =
    "name, kind, format, first_value, last_value, per_chip, value_bytes, next_value, created, "
    "retired";
// A value's row with its pool's kind and addresses per chip, `v` the values and `p` the pools.
constexpr const char* kValueColumns =
    "v.pool, p.kind, p.per_chip, v.value, v.ordinal, v.state, v.csn, v.station, v.job_sha256, "
    "v.run, v.attempt, v.reserved, v.written, v.accepted";
// An inner join that adds the pool's kind and per_chip to each value; a value whose pool row is
// missing is not returned.
constexpr const char* kValuesJoined = " FROM pool_values v JOIN pools p ON p.name = v.pool";
// Imported values written in one statement each, so a file of many thousands goes in quickly.
constexpr std::size_t kRowsPerInsert = 200;
// The names stored in pool_values.state, which the SQL below also uses as literals such as 'free'.
constexpr EnumName<ValueState> kValueStates[] = {{ValueState::Free, "free"},
                                                 {ValueState::Leased, "leased"},
                                                 {ValueState::Reserved, "reserved"},
                                                 {ValueState::Written, "written"},
                                                 {ValueState::Accepted, "accepted"}};

PoolKind KindIn(const Row& row, std::size_t at) {
    const auto kind = PoolKindNamed(TextAt(row, at));
    // A kind the code does not know is a DatabaseError, never a default.
    if (!kind) throw DatabaseError("\"" + TextAt(row, at) + "\" is no kind of pool");
    return *kind;
}

Pool PoolFromRow(const Row& row) {
    Pool p;
    p.name = TextAt(row, 0);
    p.kind = KindIn(row, 1);
    p.format = TextAt(row, 2);
    p.first = CountAt(row, 3);
    p.last = CountAt(row, 4);
    // A stored per_chip below 1 is read as 1, so Size and the counter's arithmetic never divide by
    // zero.
    p.perChip = static_cast<int>(std::max<std::uint64_t>(1, CountAt(row, 5)));
    p.valueBytes = CountAt(row, 6);
    p.next = CountAt(row, 7);
    p.created = TextAt(row, 8);
    p.retired = TextAt(row, 9);
    return p;
}

PoolValue ValueFromRow(const Row& row) {
    PoolValue v;
    v.pool = TextAt(row, 0);
    v.kind = KindIn(row, 1);
    v.perChip = static_cast<int>(std::max<std::uint64_t>(1, CountAt(row, 2)));
    v.value = TextAt(row, 3);
    v.ordinal = CountAt(row, 4);
    const auto state = ValueStateNamed(TextAt(row, 5));
    if (!state) throw DatabaseError("\"" + TextAt(row, 5) + "\" is no value's state");
    v.state = *state;
    v.csn = TextAt(row, 6);
    v.station = TextAt(row, 7);
    v.jobSha256 = TextAt(row, 8);
    // run and attempt are narrowed to int.
    v.run = static_cast<int>(CountAt(row, 9));
    v.attempt = static_cast<int>(CountAt(row, 10));
    v.reserved = TextAt(row, 11);
    v.written = TextAt(row, 12);
    v.accepted = TextAt(row, 13);
    return v;
}

std::vector<PoolValue> ValuesWhere(Database& db, const std::string& where,
                                   const std::vector<Value>& params) {
    std::vector<PoolValue> values;
    // Ordered by pool and then ordinal, so a caller's front() is the lowest ordinal.
    for (const Row& row : db.Query(std::string("SELECT ") + kValueColumns + kValuesJoined +
                                       " WHERE " + where + " ORDER BY v.pool, v.ordinal",
                                   params))
        values.push_back(ValueFromRow(row));
    return values;
}

// The value the pool's counter gives next, or none when the range's end is reached. One
// statement: two stations never get the same counter, and a block never crosses the range's
// end.
std::optional<std::uint64_t> NextFromCounter(Database& db, const Pool& pool) {
    // The guard refuses a block that would pass last_value, and RETURNING gives the block's first
    // value, taken before the increment. With next 10, per_chip 4 and last 15, it returns 10 and
    // leaves next at 14; the next call needs 14 + 3 = 17 ≤ 15, matches no row, and 14 and 15 are
    // never given.
    const auto rows = db.Query(
        "UPDATE pools SET next_value = next_value + per_chip WHERE name = ? AND "
        "next_value + per_chip - 1 <= last_value RETURNING next_value - per_chip",
        {pool.name});
    // No row changed means the range is used up.
    if (rows.empty()) return std::nullopt;
    return CountAt(rows[0], 0);
}

// The value a pool gives next: the lowest free one (given back, or returned from a lease)
// first, one another station is taking (its row locked by an open transaction) passed over,
// not waited for; else the counter's next, which has no row yet (`ordinal` set). None when the
// pool has no more.
struct NextValue {
    std::string value;
    std::optional<std::uint64_t> ordinal;
};

std::optional<NextValue> NextOf(Database& db, const Pool& pool) {
    const auto free = db.Query(
        "SELECT value FROM pool_values WHERE pool = ? AND state = 'free' ORDER BY ordinal "
        "LIMIT 1" +
            db.SkipLocked(),
        {pool.name});
    // A free row comes first; having no ordinal marks it as an existing row to UPDATE rather than
    // INSERT.
    if (!free.empty()) return NextValue{TextAt(free[0], 0), std::nullopt};
    // Imported pools never use the counter, because all their values already exist as rows.
    const auto ordinal = pool.kind == PoolKind::Imported ? std::nullopt : NextFromCounter(db, pool);
    if (!ordinal) return std::nullopt;
    // The ordinal is rendered as text: a MAC block's first address, or the sequence format applied
    // to the counter.
    return NextValue{pool.CounterValue(*ordinal), ordinal};
}

// An UPDATE of one value's row: whether a row was there to change.
bool Changed(Database& db, const std::string& update, const std::vector<Value>& params) {
    // RETURNING makes the UPDATE yield its changed rows, so a match can be seen.
    return !db.Query(update + " RETURNING value", params).empty();
}

std::vector<Value> HolderValues(const ValueHolder& h) {
    // These six fill the csn through reserved placeholders, in that order, of the reserving
    // UPDATEs and the INSERT below.
    return {h.csn, h.station, h.jobSha256, std::int64_t{h.run}, std::int64_t{h.attempt}, h.time};
}

}  // namespace

const char* ValueStateName(ValueState state) { return NameOf(kValueStates, state); }

std::optional<ValueState> ValueStateNamed(const std::string& name) {
    return ValueNamed(kValueStates, name);
}

std::uint64_t Pool::Size() const {
    // For an imported pool, last holds the number of values.
    if (kind == PoolKind::Imported) return last;
    return (last - first + 1) / static_cast<std::uint64_t>(perChip);
}

std::string Pool::CounterValue(std::uint64_t ordinal) const {
    // A MAC value's text is the first address of its block only.
    return kind == PoolKind::Mac ? MacText(ordinal) : SequenceFormat(format).Render(ordinal);
}

std::string Pool::Describe() const {
    switch (kind) {
        case PoolKind::Sequence:
            return "sequence " + std::to_string(first) + "-" + std::to_string(last) + ", " + format;
        case PoolKind::Mac:
            return "mac " + MacText(first) + "-" + MacText(last) + ", " + std::to_string(perChip) +
                   " per chip";
        case PoolKind::Imported:
            break;
    }
    return "imported, " + std::to_string(last) + (last == 1 ? " value" : " values");
}

std::vector<std::uint64_t> PoolValue::Addresses() const {
    std::vector<std::uint64_t> addresses;
    if (kind == PoolKind::Mac)
        for (int i = 0; i < perChip; ++i) addresses.push_back(ordinal + static_cast<unsigned>(i));
    return addresses;
}

std::uint64_t PoolFigures::Used() const {
    std::uint64_t used = 0;
    // The total of every state counted in used, which holds no free or leased values.
    for (const auto& [state, count] : this->used) used += count;
    return used;
}

// Low when under a tenth of the size is free or leased: with size 1000 and 99 left, 990 < 1000 is
// low.
bool PoolFigures::Low() const { return (free + leased) * 10 < size; }

Taken TakeValue(Database& db, const std::string& name, const ValueHolder& holder) {
    const std::optional<Pool> pool = FindPool(db, name);
    if (!pool) return {TakeVerdict::NoPool, {}, "the ledger has no pool " + name};
    // Checked before retirement, so a chip that already holds a value from a retired pool still
    // gets it again.
    const auto held = ValuesWhere(db, "v.pool = ? AND v.csn = ?", {name, holder.csn});
    if (!held.empty()) return {TakeVerdict::Held, held.front(), {}};
    // An empty retired time means the pool is still in use.
    if (!pool->retired.empty())
        return {TakeVerdict::Retired, {}, "pool " + name + " is retired since " + pool->retired};
    const std::optional<NextValue> next = NextOf(db, *pool);
    if (!next) return {TakeVerdict::Dry, {}, "pool " + name + " has no free value"};
    std::vector<Value> params = HolderValues(holder);
    // A free row is reserved only if it is still free when the UPDATE runs.
    if (!next->ordinal) {
        // The pool and value follow the holder's six in the WHERE clause.
        params.insert(params.end(), {name, next->value});
        db.Exec(
            "UPDATE pool_values SET state = 'reserved', csn = ?, station = ?, job_sha256 = ?, "
            "run = ?, attempt = ?, reserved = ?, written = NULL, accepted = NULL "
            "WHERE pool = ? AND value = ? AND state = 'free'",
            params);
    } else {
        // The pool, value and ordinal come first, as the INSERT's first three columns.
        params.insert(params.begin(),
                      {name, next->value, static_cast<std::int64_t>(*next->ordinal)});
        db.Exec(
            "INSERT INTO pool_values (pool, value, ordinal, state, csn, station, job_sha256, run, "
            "attempt, reserved) VALUES (?, ?, ?, 'reserved', ?, ?, ?, ?, ?, ?)",
            params);
    }
    // Read back by chip: if the UPDATE matched no row, the chip holds nothing and this throws.
    const auto taken = ValuesWhere(db, "v.pool = ? AND v.csn = ?", {name, holder.csn});
    if (taken.empty()) throw DatabaseError("the value taken from pool " + name + " is not there");
    return {TakeVerdict::Taken, taken.front(), {}};
}

std::vector<PoolValue> LeaseValues(Database& db, const std::string& name,
                                   const std::string& station, int count) {
    std::vector<PoolValue> leased;
    const std::optional<Pool> pool = FindPool(db, name);
    // A missing or retired pool gives an empty list, not an error.
    if (!pool || !pool->retired.empty()) return leased;
    // Stops early when the pool runs dry, so fewer than count values may come back.
    for (int i = 0; i < count; ++i) {
        const std::optional<NextValue> next = NextOf(db, *pool);
        if (!next) break;
        const std::string& value = next->value;
        if (!next->ordinal)
            db.Exec(
                "UPDATE pool_values SET state = 'leased', station = ? WHERE pool = ? AND "
                "value = ? AND state = 'free'",
                {station, name, value});
        else
            db.Exec(
                "INSERT INTO pool_values (pool, value, ordinal, state, station) VALUES (?, ?, ?, "
                "'leased', ?)",
                {name, value, static_cast<std::int64_t>(*next->ordinal), station});
        // Read back so the caller gets the full row, with its pool's kind and per_chip.
        const auto row = ValuesWhere(db, "v.pool = ? AND v.value = ?", {name, value});
        if (!row.empty()) leased.push_back(row.front());
    }
    return leased;
}

bool BindLeased(Database& db, const std::string& pool, const std::string& value,
                const ValueHolder& holder) {
    std::vector<Value> params = HolderValues(holder);
    params.insert(params.end(), {pool, value});
    params.insert(params.end(), {pool, holder.csn});
    // Binds only a leased value, and only to a chip that holds no value of this pool yet, so a
    // chip never ends up with two values from one pool.
    return Changed(db,
                   "UPDATE pool_values SET state = 'reserved', csn = ?, station = ?, "
                   "job_sha256 = ?, run = ?, attempt = ?, reserved = ? WHERE pool = ? AND "
                   "value = ? AND state = 'leased' AND NOT EXISTS (SELECT 1 FROM pool_values WHERE "
                   "pool = ? AND csn = ?)",
                   params);
}

bool ReturnLeased(Database& db, const std::string& pool, const std::string& value) {
    // Only a leased value is freed; a reserved, written or accepted one is left as it is.
    return Changed(db,
                   "UPDATE pool_values SET state = 'free', station = NULL WHERE pool = ? AND value "
                   "= ? AND state = 'leased'",
                   {pool, value});
}

// Frees this station's leases in every pool; the result counts the rows freed.
int ReturnAllLeased(Database& db, const std::string& station) {
    return static_cast<int>(
        db.Query("UPDATE pool_values SET state = 'free', station = NULL WHERE state = 'leased' "
                 "AND station = ? RETURNING value",
                 {station})
            .size());
}

bool SetAside(Database& db, const std::string& pool, const std::string& value) {
    // The value stays leased but has no station, so ReturnAllLeased for that station leaves it
    // alone.
    return Changed(
        db,
        "UPDATE pool_values SET station = NULL WHERE pool = ? AND value = ? AND state = 'leased'",
        {pool, value});
}

bool GiveBack(Database& db, const std::string& pool, const std::string& csn,
              const std::string& value) {
    // An empty value frees whatever the chip has reserved in this pool; otherwise only that value.
    // Only reserved values come back, never written or accepted ones.
    return Changed(db,
                   "UPDATE pool_values SET state = 'free', csn = NULL, station = NULL, "
                   "job_sha256 = NULL, run = NULL, attempt = NULL, reserved = NULL "
                   "WHERE pool = ? AND csn = ? AND state = 'reserved' AND (? = '' OR value = ?)",
                   {pool, csn, value, value});
}

bool MarkWritten(Database& db, const std::string& pool, const std::string& csn,
                 const std::string& time) {
    // Only a reserved value becomes written.
    return Changed(db,
                   "UPDATE pool_values SET state = 'written', written = ? WHERE pool = ? AND csn = "
                   "? AND state = 'reserved'",
                   {time, pool, csn});
}

bool MarkAccepted(Database& db, const std::string& pool, const std::string& csn,
                  const std::string& time) {
    // A reserved value may be accepted without being written first; written then takes the
    // accepted time, while an earlier written time is kept.
    return Changed(db,
                   "UPDATE pool_values SET state = 'accepted', accepted = ?, "
                   "written = COALESCE(written, ?) WHERE pool = ? AND csn = ? AND state IN "
                   "('reserved', 'written')",
                   {time, time, pool, csn});
}

std::optional<Pool> FindPool(Database& db, const std::string& name) {
    const auto rows =
        db.Query(std::string("SELECT ") + kPoolColumns + " FROM pools WHERE name = ?", {name});
    if (rows.empty()) return std::nullopt;
    return PoolFromRow(rows[0]);
}

std::vector<Pool> AllPools(Database& db) {
    std::vector<Pool> pools;
    for (const Row& row :
         db.Query(std::string("SELECT ") + kPoolColumns + " FROM pools ORDER BY name"))
        pools.push_back(PoolFromRow(row));
    return pools;
}

void AddPool(Database& db, const PoolSpec& spec, const std::string& time) {
    // The lock key is named after the pool, so adding and retiring the same pool run one at a
    // time.
    Transaction transaction(db, LockKey("ov58xx pool " + spec.name));
    // The check for a name already in use runs under that lock.
    if (FindPool(db, spec.name)) throw PoolError("it has a pool " + spec.name + " already");
    const bool imported = spec.kind == PoolKind::Imported;
    // An imported pool stores its value count as last_value and one past it as next_value, so its
    // counter starts beyond its range.
    db.Exec(std::string("INSERT INTO pools (") + kPoolColumns +
                ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)",
            {spec.name, std::string(PoolKindName(spec.kind)), spec.format,
             static_cast<std::int64_t>(spec.first),
             static_cast<std::int64_t>(imported ? spec.imported.size() : spec.last),
             std::int64_t{spec.perChip}, static_cast<std::int64_t>(spec.ValueBytes()),
             static_cast<std::int64_t>(imported ? spec.imported.size() + 1 : spec.first), time});
    // Up to kRowsPerInsert rows go in each statement: 450 values take statements of 200, 200 and
    // 50, each with its line number i + 1 as ordinal.
    for (std::size_t start = 0; start < spec.imported.size(); start += kRowsPerInsert) {
        const std::size_t end = std::min(spec.imported.size(), start + kRowsPerInsert);
        std::string sql = "INSERT INTO pool_values (pool, value, ordinal, state) VALUES ";
        std::vector<Value> params;
        for (std::size_t i = start; i < end; ++i) {
            sql += i == start ? "(?, ?, ?, 'free')" : ", (?, ?, ?, 'free')";
            params.insert(params.end(),
                          {spec.name, spec.imported[i], static_cast<std::int64_t>(i + 1)});
        }
        db.Exec(sql, params);
    }
    transaction.Commit();
}

void RetirePool(Database& db, const std::string& name, const std::string& time) {
    Transaction transaction(db, LockKey("ov58xx pool " + name));
    if (!FindPool(db, name)) throw PoolError("it has no pool " + name);
    // "retired IS NULL" keeps the first retirement's time; retiring again raises no error and
    // changes nothing.
    db.Exec("UPDATE pools SET retired = ? WHERE name = ? AND retired IS NULL", {time, name});
    transaction.Commit();
}

PoolFigures CountPool(Database& db, const Pool& pool) {
    PoolFigures f;
    f.pool = pool;
    f.size = pool.Size();
    // The counter adds the whole blocks left between next and last: next 14, last 15 and 4 per
    // chip adds none. An imported pool's free values come only from its rows.
    if (pool.kind != PoolKind::Imported && pool.next + pool.perChip - 1 <= pool.last)
        f.free = (pool.last - pool.next + 1) / static_cast<std::uint64_t>(pool.perChip);
    // Grouped by station as well, so the per-station counts can be kept.
    for (const Row& row : db.Query("SELECT state, station, COUNT(*) FROM pool_values "
                                   "WHERE pool = ? GROUP BY state, station",
                                   {pool.name})) {
        const auto state = ValueStateNamed(TextAt(row, 0));
        if (!state) throw DatabaseError("\"" + TextAt(row, 0) + "\" is no value's state");
        const std::uint64_t count = CountAt(row, 2);
        if (*state == ValueState::Free) {
            f.free += count;
        } else if (*state == ValueState::Leased) {
            f.leased += count;
            // Counted under the row's station text.
            f.stations[TextAt(row, 1)].leased += count;
        } else {
            // Reserved, written and accepted values are counted by state.
            f.used[*state] += count;
            f.stations[TextAt(row, 1)].used += count;
        }
    }
    return f;
}

std::vector<PoolValue> ValuesOfChip(Database& db, const std::string& csn) {
    return ValuesWhere(db, "v.csn = ?", {csn});
}

std::vector<PoolValue> FindValue(Database& db, const std::string& text) {
    // Text that reads as a MAC address also finds the value whose block holds it, where ordinal ≤
    // address < ordinal + per_chip: a block at 0x3000 with 4 per chip is found by 0x3002.
    if (const auto address = ParseMac(text))
        return ValuesWhere(
            db,
            "v.value = ? OR (p.kind = 'mac' AND v.ordinal <= ? AND "
            "v.ordinal + p.per_chip > ?)",
            {text, static_cast<std::int64_t>(*address), static_cast<std::int64_t>(*address)});
    // Any other text must match a value's text exactly.
    return ValuesWhere(db, "v.value = ?", {text});
}

}  // namespace ov::ledger
