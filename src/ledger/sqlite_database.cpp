/*
 * Implements the Database calls over one SQLite file. Connect opens it read-only or read-write and
 * sets a busy time-out; a writable file is switched to WAL with full sync. On its first open,
 * Connect records the file's device and inode, and every later Exec and reconnect checks that the
 * path still names that file before writing. Query prepares a statement, binds each Value by its
 * type, and returns each column as text, or as nothing for NULL. BeginExclusive ignores its key
 * and takes SQLite's write lock with BEGIN IMMEDIATE.
 */
#include "ledger/sqlite_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ov::ledger {

namespace {

// How long a writer waits for another station's transaction before it gives up.
constexpr int kBusyTimeoutMs = 10000;

// Finalizes its statement on destruction; a failed prepare leaves it null, which callers test
// through get(). Only the first statement of the text is prepared.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
            SQLITE_OK)
            stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

SqliteDatabase::SqliteDatabase(std::string path, bool readOnly)
    : path_(std::move(path)), readOnly_(readOnly) {
    Connect(!readOnly_);
}

SqliteDatabase::~SqliteDatabase() { Close(); }

void SqliteDatabase::Connect(bool create) {
    // Connected again: another file at the path is not even opened (SQLite would take the
    // journal the first file left under the path's name for its own).
    if (!create && !readOnly_) CheckSameFile();
    // Only the first open may create the file; a reconnect opens read-write without CREATE, so a
    // path whose file is gone is not made anew.
    const int flags = readOnly_ ? SQLITE_OPEN_READONLY
                      : create  ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                : SQLITE_OPEN_READWRITE;
    // NOMUTEX leaves the connection unserialized by SQLite, so one object is used by one thread at
    // a time. SQLite may set db_ even when the open fails, hence the Close.
    if (sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        Close();
        throw DatabaseError(path_ + ": " + why);
    }
    // A writer meeting another connection's lock retries for up to this time before the statement
    // fails as busy.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (readOnly_) return;
    try {
        Query("PRAGMA journal_mode=WAL");
        Query("PRAGMA synchronous=FULL");
        if (create) {
            // Device and inode identify the file itself, whatever name later points at it.
            struct stat opened {};
            if (::stat(path_.c_str(), &opened) != 0)
                throw DatabaseError(path_ + ": " + std::strerror(errno));
            device_ = opened.st_dev;
            inode_ = opened.st_ino;
        } else {
            CheckSameFile();  // connected again: to the file first opened, or to none
        }
    } catch (...) {
        Close();
        throw;
    }
}

void SqliteDatabase::CheckSameFile() const {
    struct stat now {};
    const bool gone = ::stat(path_.c_str(), &now) != 0;
    // errno is saved right after stat, before building the message can change it.
    const int error = errno;
    if (!gone && now.st_dev == device_ && now.st_ino == inode_) return;
    throw DatabaseError(path_ + ": the file is no longer the database this process opened (" +
                        (gone ? std::string(std::strerror(error)) : "another file is there now") +
                        "); nothing more is written into it");
}

void SqliteDatabase::Close() noexcept {
    // sqlite3_close_v2 defers the real close while statements are still unfinalized.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SqliteDatabase::Fail(const std::string& what) const {
    throw DatabaseError(path_ + ": " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "not open"));
}

void SqliteDatabase::Exec(const std::string& sql, const std::vector<Value>& params) {
    // Every write on a writable connection first checks the file; a read-only one never writes.
    if (!readOnly_ && db_) CheckSameFile();
    Query(sql, params);
}

std::vector<Row> SqliteDatabase::Query(const std::string& sql, const std::vector<Value>& params) {
    if (!db_) Fail("the database is not open");
    Statement stmt(db_, sql);
    if (!stmt.get()) Fail("cannot prepare \"" + sql + "\"");
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        const Value& v = params[i];
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(v))
            rc = sqlite3_bind_null(stmt.get(), at);
        else if (const auto* n = std::get_if<std::int64_t>(&v))
            rc = sqlite3_bind_int64(stmt.get(), at, *n);
        else if (const auto* d = std::get_if<double>(&v))
            rc = sqlite3_bind_double(stmt.get(), at, *d);
        else {
            const std::string& s = std::get<std::string>(v);
            // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string need not outlive
            // the bind.
            rc = sqlite3_bind_text(stmt.get(), at, s.data(), static_cast<int>(s.size()),
                                   SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) Fail("cannot bind parameter " + std::to_string(at));
    }
    std::vector<Row> rows;
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        // Any code other than a row or the end, a busy time-out or a broken constraint alike,
        // raises with SQLite's message.
        if (rc != SQLITE_ROW) Fail("\"" + sql + "\" failed");
        const int columns = sqlite3_column_count(stmt.get());
        Row row(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            if (sqlite3_column_type(stmt.get(), c) == SQLITE_NULL) continue;
            // Numbers are read as their text form too; column_text is called before column_bytes
            // so that the length is that of the text.
            const auto* text = sqlite3_column_text(stmt.get(), c);
            row[static_cast<std::size_t>(c)] =
                std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), c)));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Takes the write lock at once rather than at the first write, so a second writer waits here under
// the busy time-out.
void SqliteDatabase::BeginExclusive(std::int64_t) { Exec("BEGIN IMMEDIATE"); }

void SqliteDatabase::Commit() { Exec("COMMIT"); }

void SqliteDatabase::Rollback() noexcept {
    // sqlite3_get_autocommit is 0 only inside a transaction; any error from the ROLLBACK is
    // ignored to keep this noexcept.
    if (db_ && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteDatabase::Reconnect() {
    Close();
    // Connect(false) checks the file both before and after opening it, so only the file first
    // opened is used again.
    Connect(false);
}

}  // namespace ov::ledger
