#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace ov::ledger {

// A parameter of a statement: SQL NULL, an integer, a real or a text.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
// A row as text, one entry per column; nullopt for NULL.
using Row = std::vector<std::optional<std::string>>;

// A statement is ended by the server after kStatementTimeoutMs; one the server does not answer
// at all (its process stopped, a cable pulled) is given up kStatementGiveUpMs after it was sent.
inline constexpr int kStatementTimeoutMs = 5000;
inline constexpr int kStatementGiveUpMs = kStatementTimeoutMs + 2000;

// A statement or connection that failed, with the database's own words.
class DatabaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The little the ledger needs of an SQL database, so its logic is written once for SQLite and
// PostgreSQL. Statements use `?` for their parameters, numbered left to right; no statement of
// the ledger has a `?` inside a literal. One thread at a time.
class Database {
  public:
    virtual ~Database() = default;

    virtual void Exec(const std::string& sql, const std::vector<Value>& params = {}) = 0;
    virtual std::vector<Row> Query(const std::string& sql,
                                   const std::vector<Value>& params = {}) = 0;
    // Opens a write transaction that waits for, and then excludes, every other writer that
    // asks with the same key: SQLite takes the database's write lock at once (BEGIN IMMEDIATE),
    // PostgreSQL an advisory lock on the key, released with the transaction.
    virtual void BeginExclusive(std::int64_t key) = 0;
    virtual void Commit() = 0;
    virtual void Rollback() noexcept = 0;
    // Drops the connection and makes it again; raises DatabaseError when that fails.
    virtual void Reconnect() = 0;

    // The dialect's spelling of an auto-increment key column and of a floating-point column.
    virtual std::string AutoIdColumn() const = 0;
    virtual std::string RealType() const = 0;
    // What ends a SELECT that locks the rows it picks and passes over rows another transaction
    // holds (PostgreSQL's FOR UPDATE SKIP LOCKED); empty where the transaction's write lock
    // already excludes every other writer (SQLite).
    virtual std::string SkipLocked() const = 0;
};

// A transaction that rolls back unless committed.
class Transaction {
  public:
    Transaction(Database& db, std::int64_t key) : db_(db) { db_.BeginExclusive(key); }
    ~Transaction() {
        if (!done_) db_.Rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        db_.Commit();
        done_ = true;
    }

  private:
    Database& db_;
    bool done_ = false;
};

// A stable 64-bit key for a text (FNV-1a): the same in every process and build, as an advisory
// lock shared by stations must be.
std::int64_t LockKey(const std::string& text);

// Opens "sqlite:PATH", "postgresql://…" or "postgres://…"; raises DatabaseError with the
// reason when it cannot, std::invalid_argument for a URL of neither form. A reader's SQLite file
// is opened read-only: a mistyped path makes no new ledger.
std::unique_ptr<Database> OpenDatabase(const std::string& url, bool readOnly = false);

}  // namespace ov::ledger
