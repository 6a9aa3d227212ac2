#pragma once

#include <string>

namespace ov::test {

// A real PostgreSQL server of its own for a test: a cluster made by initdb in a temporary
// folder, listening on a Unix socket in that folder (and, when asked, on 127.0.0.1), with one
// database. Run as
// root (initdb refuses root), its commands run as the postgres user. A server that cannot be
// made or started raises std::runtime_error with the commands' output and the server's log.
class PostgresServer {
  public:
    explicit PostgresServer(bool tcp = false);
    ~PostgresServer();  // stops the server and removes the folder
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // "postgresql:///ledger?host=DIR&port=N&user=ov58xx"
    std::string Url(const std::string& database = "ledger") const;
    // "postgresql://ov58xx@127.0.0.1:N/ledger": the same server over TCP (made with tcp = true).
    std::string TcpUrl(const std::string& database = "ledger") const;
    // Every process of the server stopped (SIGSTOP), or let go on (SIGCONT): a server that takes
    // connections and statements and answers nothing, as a hung host or a pulled cable does.
    void Freeze();
    void Thaw();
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
    bool tcp_ = false;
    bool running_ = false;

    // Runs a PostgreSQL program (as the postgres user when root); raises with its output and
    // the server's log when it fails.
    void Run(const std::string& program, const std::string& arguments);
    void Signal(int signal);
};

}  // namespace ov::test
