/*
 * Runs the ledger's Database calls over one libpq connection. Connect opens it with the URL, then
 * time-out, keepalive and statement bounds. Query numbers the "?" parameters, sends every value as
 * text through Send, and gives each column back as text, or as nothing for NULL. Send polls the
 * socket against a deadline; when that passes, Query closes the connection, and every later call
 * raises "not connected" until Reconnect opens it anew. BeginExclusive opens a transaction holding
 * an advisory lock on the key, and Commit or Rollback release the lock with it.
 */
#include "ledger/postgres_database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ledger/ledger_url.h"

namespace ov::ledger {

namespace {

// libpq's messages end in a newline and may run over several lines; a log line takes one.
std::string OneLine(const char* text) {
    std::string out;
    // A run of line breaks gives one space, so "a\n\nb\n" becomes "a b"; null or empty text
    // becomes "no reason given".
    for (const char* c = text; c && *c; ++c) {
        if (*c == '\n' || *c == '\r') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += *c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out.empty() ? "no reason given" : out;
}

// Parameters go to the server as text; "%.17g" keeps every digit a double needs, so 0.1 is sent as
// "0.10000000000000001". Query handles NULL before this is called.
std::string AsText(const Value& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    if (const auto* d = std::get_if<double>(&v)) {
        char buffer[40];
        std::snprintf(buffer, sizeof(buffer), "%.17g", *d);
        return buffer;
    }
    return std::get<std::string>(v);
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};

enum class Answer { Came, None };

// Sends one statement and waits for its result. The server's statement_timeout ends a slow
// statement; a server that answers nothing at all (its process stopped, on a Unix socket where
// no TCP time-out applies) is given up after that time and a margin, so no call waits for ever.
Answer Send(PGconn* conn, const std::string& sql, const std::vector<const char*>& params,
            std::unique_ptr<PGresult, ResultDeleter>& result) {
    // With no parameter types given, the server infers them from the statement; arguments and the
    // result are both text.
    if (PQsendQueryParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                          params.data(), nullptr, nullptr, 0) == 0)
        throw DatabaseError(OneLine(PQerrorMessage(conn)));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatementGiveUpMs);
    // PQisBusy stays true until the whole result has been read; each pass waits for the socket at
    // most the time left, then reads what came. A poll cut short by a signal just loops and
    // reckons the time again.
    while (PQisBusy(conn)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return Answer::None;
        pollfd p{PQsocket(conn), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            throw DatabaseError(std::string("poll: ") + std::strerror(errno));
        if (PQconsumeInput(conn) == 0) throw DatabaseError(OneLine(PQerrorMessage(conn)));
    }
    // One statement, one result; whatever follows it is read to free the connection.
    result.reset(PQgetResult(conn));
    while (PGresult* more = PQgetResult(conn)) PQclear(more);
    return Answer::Came;
}

}  // namespace

std::string NumberedParameters(const std::string& sql) {
    std::string out;
    int n = 0;
    for (const char c : sql) {
        if (c == '?') {
            // Appended in two steps: "$" + a temporary trips GCC 12's -Wrestrict at -O3.
            out += '$';
            out += std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

PostgresDatabase::PostgresDatabase(std::string url) : url_(std::move(url)) { Connect(); }

PostgresDatabase::~PostgresDatabase() { Close(); }

void PostgresDatabase::Connect() {
    // The URL comes first so that the bounds after it hold whatever it says.
    const std::string timeout = std::to_string(kConnectTimeoutSeconds);
    // statement_timeout and lock_timeout get the same bound, so a wait for a lock also ends then.
    const std::string options = "-c statement_timeout=" + std::to_string(kStatementTimeoutMs) +
                                " -c lock_timeout=" + std::to_string(kStatementTimeoutMs);
    const char* keys[] = {"dbname",           "connect_timeout",
                          "options",          "keepalives",
                          "keepalives_idle",  "keepalives_interval",
                          "keepalives_count", "tcp_user_timeout",
                          "application_name", nullptr};
    const char* values[] = {url_.c_str(), timeout.c_str(), options.c_str(), "1",    "5", "2",
                            "2",          "5000",          "ov58xx-ledger", nullptr};
    // The last argument, 1, lets the "dbname" value be read as a URL or connection string.
    conn_ = PQconnectdbParams(keys, values, 1);
    // A null connection comes back only when libpq could not allocate one.
    if (!conn_) throw DatabaseError(RedactedUrl(url_) + ": out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) {
        // libpq quotes a URL it cannot read, password and all.
        const std::string why = MaskedReason(OneLine(PQerrorMessage(conn_)), url_);
        // Closed before raising, so conn_ is null and the failed connection is freed.
        Close();
        throw DatabaseError(why);
    }
    // Server notices are dropped rather than printed by libpq's default processor.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

void PostgresDatabase::Close() noexcept {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

void PostgresDatabase::Exec(const std::string& sql, const std::vector<Value>& params) {
    Query(sql, params);
}

std::vector<Row> PostgresDatabase::Query(const std::string& sql, const std::vector<Value>& params) {
    if (!conn_) throw DatabaseError("not connected");
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
    // The reserve is needed: pointers holds c_str() of texts' elements, and a reallocation during
    // the pushes would leave those pointers dangling.
    texts.reserve(params.size());
    for (const Value& v : params) {
        if (std::holds_alternative<std::nullptr_t>(v)) {
            // An empty text keeps texts and pointers in step; the null pointer is what tells libpq
            // the value is NULL.
            texts.emplace_back();
            pointers.push_back(nullptr);
        } else {
            texts.push_back(AsText(v));
            pointers.push_back(texts.back().c_str());
        }
    }
    const std::string numbered = NumberedParameters(sql);
    std::unique_ptr<PGresult, ResultDeleter> result;
    if (Send(conn_, numbered, pointers, result) == Answer::None) {
        // The connection may still be delivering the lost answer, so it is dropped; Query then
        // raises "not connected" until Reconnect.
        Close();
        throw DatabaseError("the server did not answer within " +
                            std::to_string(kStatementGiveUpMs / 1000) + " s");
    }
    // A null result counts as a failure, and its reason is then read from the connection.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw DatabaseError(
            OneLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_)));
    std::vector<Row> rows;
    // A statement with no rows, such as the ones Exec runs, gives zero tuples and an empty vector.
    const int count = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    for (int r = 0; r < count; ++r) {
        // Columns not filled below stay NULL; PQgetlength keeps a value's bytes whole, zero bytes
        // included.
        Row row(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c)
            if (!PQgetisnull(result.get(), r, c))
                row[static_cast<std::size_t>(c)] =
                    std::string(PQgetvalue(result.get(), r, c),
                                static_cast<std::size_t>(PQgetlength(result.get(), r, c)));
        rows.push_back(std::move(row));
    }
    return rows;
}

void PostgresDatabase::BeginExclusive(std::int64_t key) {
    Exec("BEGIN");
    try {
        // The lock is held until the transaction ends, so two callers with the same key run their
        // transactions one after the other. If taking it fails, the transaction is rolled back
        // before the error is raised again.
        Exec("SELECT pg_advisory_xact_lock(?::bigint)", {key});
    } catch (...) {
        Rollback();
        throw;
    }
}

void PostgresDatabase::Commit() { Exec("COMMIT"); }

void PostgresDatabase::Rollback() noexcept {
    // Nothing is sent when there is no connection, a broken one, or no open transaction. PQexec is
    // used directly so that no error leaves this noexcept method.
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) == PQTRANS_IDLE)
        return;
    if (PGresult* r = PQexec(conn_, "ROLLBACK")) PQclear(r);
}

void PostgresDatabase::Reconnect() {
    // A transaction left open on the old connection ends with it; the new one starts outside any
    // transaction.
    Close();
    Connect();
}

}  // namespace ov::ledger
