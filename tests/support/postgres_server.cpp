/*
 * Builds a throwaway PostgreSQL cluster: the constructor makes a private folder, runs initdb,
 * starts the server and creates the ledger database, and the destructor stops it and deletes the
 * folder. Every PostgreSQL program goes through Run, which prefixes runuser when the process is
 * root and throws with the output and server log on failure. Freeze and Thaw signal the postmaster
 * and its direct children.
 */
#include "support/postgres_server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_files.h"

namespace ov::test {

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
// The superuser initdb creates, and the one every URL and command logs in as.
constexpr const char* kUser = "ov58xx";

}  // namespace

PostgresServer::PostgresServer(bool tcp) : tcp_(tcp) {
    // Not TMPDIR: the postgres user must reach the folder, and /tmp is open to it.
    std::string pattern = "/tmp/ov58xx-pg-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // The socket's name holds the port: one per process keeps two test processes apart.
    port_ = 20000 + static_cast<int>(::getpid() % 40000);
    asPostgres_ = ::geteuid() == 0;
    if (asPostgres_ && RunCommand("chown postgres: '" + dir_ + "' 2>&1") != 0)
        throw std::runtime_error("cannot give " + dir_ + " to the postgres user");
    // trust lets kUser connect without a password.
    Run("initdb", "-D '" + dir_ + "/data' -A trust -U " + std::string(kUser) +
                      " -E UTF8 --locale=C --no-sync --no-instructions");
    Start();
    CreateDatabase("ledger");
}

PostgresServer::~PostgresServer() {
    if (running_) {
        try {
            Thaw();  // a test that failed while the server was stopped leaves it so
            Run("pg_ctl", "-D '" + dir_ + "/data' -m immediate -w stop");
        } catch (const std::exception&) {
        }
    }
    // Runs whether or not the stop worked; its result is ignored.
    RunCommand("rm -rf '" + dir_ + "'");
}

std::string PostgresServer::Url(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + dir_ + "&port=" + std::to_string(port_) +
           "&user=" + kUser;
}

std::string PostgresServer::TcpUrl(const std::string& database) const {
    return "postgresql://" + std::string(kUser) + "@127.0.0.1:" + std::to_string(port_) + "/" +
           database;
}

void PostgresServer::Signal(int signal) {
    std::ifstream pidFile(dir_ + "/data/postmaster.pid");
    std::string postmaster;
    // The first line of postmaster.pid is the postmaster's pid; pgrep -P then lists its children.
    std::getline(pidFile, postmaster);
    if (postmaster.empty()) throw std::runtime_error("the PostgreSQL test server has no pid");
    std::string children;
    RunCommand("pgrep -P " + postmaster, &children);
    std::istringstream lines(postmaster + "\n" + children);
    for (std::string pid; std::getline(lines, pid);)
        if (!pid.empty()) ::kill(std::stoi(pid), signal);
}

void PostgresServer::Freeze() { Signal(SIGSTOP); }

void PostgresServer::Thaw() { Signal(SIGCONT); }

void PostgresServer::CreateDatabase(const std::string& name) {
    Run("createdb", "-h '" + dir_ + "' -p " + std::to_string(port_) + " -U " + kUser + " " + name);
}

void PostgresServer::Start() {
    // -k puts the Unix socket in dir_; an empty listen_addresses turns TCP off, so TcpUrl only
    // reaches a server made with tcp set. -w waits up to 60 s for the server to take connections.
    Run("pg_ctl", "-D '" + dir_ + "/data' -l '" + dir_ + "/server.log' -o \"-k '" + dir_ +
                      "' -c listen_addresses='" + (tcp_ ? "127.0.0.1" : "") + "' -p " +
                      std::to_string(port_) + " -c fsync=off\" -w -t 60 start");
    running_ = true;
}

void PostgresServer::Stop() {
    Run("pg_ctl", "-D '" + dir_ + "/data' -m fast -w -t 60 stop");
    running_ = false;
}

void PostgresServer::Run(const std::string& program, const std::string& arguments) {
    const std::string command = (asPostgres_ ? "runuser -u postgres -- " : "") + std::string(kBin) +
                                program + " " + arguments + " 2>&1";
    std::string output;
    if (RunCommand(command, &output) == 0) return;
    throw std::runtime_error("PostgreSQL test server: \"" + command + "\" failed:\n" + output +
                             "\nserver log:\n" + ReadText(dir_ + "/server.log"));
}

}  // namespace ov::test
