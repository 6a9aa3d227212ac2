#pragma once

#include <string>

namespace ov::test {

// A real PostgreSQL server of its own for a test: a cluster made by initdb in a temporary
// folder, listening on a Unix socket in that folder only (no TCP), with one database. Run as
// root (initdb refuses root), its commands run as the postgres user. A server that cannot be
// made or started raises std::runtime_error with the commands' output and the server's log.
class PostgresServer {
  public:
    PostgresServer();
    ~PostgresServer();  // stops the server and removes the folder
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // "postgresql:///ledger?host=DIR&port=N&user=ov58xx"
    std::string Url(const std::string& database = "ledger") const;
    // Makes another database on the server.
    void CreateDatabase(const std::string& name);
    void Stop();
    void Start();
    const std::string& SocketDirectory() const { return dir_; }
    int Port() const { return port_; }

  private:
    std::string dir_;
    int port_ = 0;
    bool asPostgres_ = false;
    bool running_ = false;

    // Runs a PostgreSQL program (as the postgres user when root); raises with its output and
    // the server's log when it fails.
    void Run(const std::string& program, const std::string& arguments);
};

}  // namespace ov::test
