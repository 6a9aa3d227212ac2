#pragma once

#include <string>

#include "ledger/database.h"

struct sqlite3;

namespace ov::ledger {

// A SQLite file in WAL mode: stations on one machine (or one file system that locks) share it,
// a writer waits up to the busy time-out for another, and every commit is synced. Before each
// write the path must still name the file that was opened: a ledger deleted or replaced under
// an open connection would take every later write into a file nobody reads. Connected again,
// it is that file or none: another file at the path is opened (and checked) by a new process.
class SqliteDatabase : public Database {
  public:
    // A read-only one neither creates the file nor changes its journal.
    explicit SqliteDatabase(std::string path, bool readOnly = false);
    ~SqliteDatabase() override;

    void Exec(const std::string& sql, const std::vector<Value>& params = {}) override;
    std::vector<Row> Query(const std::string& sql, const std::vector<Value>& params = {}) override;
    void BeginExclusive(std::int64_t key) override;
    void Commit() override;
    void Rollback() noexcept override;
    void Reconnect() override;
    std::string AutoIdColumn() const override { return "INTEGER PRIMARY KEY AUTOINCREMENT"; }
    std::string RealType() const override { return "REAL"; }
    std::string SkipLocked() const override { return ""; }

  private:
    std::string path_;
    bool readOnly_;
    sqlite3* db_ = nullptr;
    // The opened file's device and inode.
    unsigned long long device_ = 0, inode_ = 0;

    // `create`: make the file when it is not there (the first connection only: one made again
    // after the file went must not make an empty one in its place).
    void Connect(bool create);
    void Close() noexcept;
    // Raises DatabaseError when the path no longer names the opened file.
    void CheckSameFile() const;
    [[noreturn]] void Fail(const std::string& what) const;
};

}  // namespace ov::ledger
