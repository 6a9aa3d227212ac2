#pragma once

#include <string>

#include "ledger/database.h"

struct pg_conn;

namespace ov::ledger {

// A PostgreSQL connection through libpq. No call waits without bound: the connection gives up
// after kConnectTimeoutSeconds, a statement after kStatementTimeoutMs, a TCP peer that vanished
// is noticed by keepalives and by data left unacknowledged for 5 s, and a server that answers
// nothing at all (a stopped process, on any socket) is given up 2 s after the statement's time.
class PostgresDatabase : public Database {
  public:
    static constexpr int kConnectTimeoutSeconds = 3;
    static constexpr int kStatementTimeoutMs = ledger::kStatementTimeoutMs;

    explicit PostgresDatabase(std::string url);
    ~PostgresDatabase() override;

    void Exec(const std::string& sql, const std::vector<Value>& params = {}) override;
    std::vector<Row> Query(const std::string& sql, const std::vector<Value>& params = {}) override;
    void BeginExclusive(std::int64_t key) override;
    void Commit() override;
    void Rollback() noexcept override;
    void Reconnect() override;
    std::string AutoIdColumn() const override {
        return "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
    }
    std::string RealType() const override { return "DOUBLE PRECISION"; }
    std::string SkipLocked() const override { return " FOR UPDATE SKIP LOCKED"; }

  private:
    std::string url_;
    pg_conn* conn_ = nullptr;

    void Connect();
    void Close() noexcept;
};

// "?" parameters numbered as PostgreSQL wants them: "$1", "$2", …
std::string NumberedParameters(const std::string& sql);

}  // namespace ov::ledger
