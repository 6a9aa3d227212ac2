// The real ov58xx-gang started in the background, and what its tests read of its output.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/test_files.h"

namespace ov {

// Where the gang's stdout goes, and its temporary folder (empty: the test's own).
struct GangStart {
    enum class Stdout { File, Closed, Pipe } out = Stdout::File;
    std::string tmpdir;
};

// The gang started in the background, its stdout and stderr in files (stdout closed, or a pipe
// the test reads from, when `start` says so).
class GangProcess {
  public:
    GangProcess(const test::TempDir& dir, const std::vector<std::string>& args,
                const std::string& name = "gang", const std::string& home = "home",
                const GangStart& start = {})
        : out(dir.File(name + ".out")), err(dir.File(name + ".err")) {
        // Nothing of an earlier process may be taken for this one's output.
        ::unlink(out.c_str());
        ::unlink(err.c_str());
        int pipe[2] = {-1, -1};
        if (start.out == GangStart::Stdout::Pipe && ::pipe2(pipe, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ != 0) {
            if (pipe[1] >= 0) ::close(pipe[1]);
            pipe_ = pipe[0];
            return;
        }
        ::setenv("OV58XX_LOADER_HOME", dir.File(home).c_str(), 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        if (!start.tmpdir.empty()) ::setenv("TMPDIR", start.tmpdir.c_str(), 1);
        const int o = start.out == GangStart::Stdout::Pipe
                          ? pipe[1]
                          : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) _exit(127);
        if (start.out == GangStart::Stdout::Closed) ::close(1);
        const std::string gang = e2e::Bin("tools/gang/ov58xx-gang");
        std::vector<char*> argv{const_cast<char*>(gang.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(gang.c_str(), argv.data());
        _exit(127);
    }
    ~GangProcess() {
        if (pipe_ >= 0) ::close(pipe_);
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, or 128 + the signal; -1 when it has not ended within `seconds`.
    int Wait(double seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (status_ < 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                ::usleep(10000);
        }
        return status_;
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // Waits until stdout holds `text`.
    bool WaitForOutput(const std::string& text, double seconds = 30) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (test::ReadText(out).find(text) != std::string::npos) return true;
            ::usleep(10000);
        }
        return false;
    }
    // With a pipe for stdout: reads `lines` lines of it (fewer at its end), then closes it, as
    // `| head` does.
    std::string ReadLinesThenClose(int lines) {
        std::string text;
        char c = 0;
        while (lines > 0 && pipe_ >= 0 && ::read(pipe_, &c, 1) == 1) {
            text += c;
            lines -= c == '\n';
        }
        if (pipe_ >= 0) ::close(pipe_);
        pipe_ = -1;
        return text;
    }
    std::string out, err;

  private:
    int pipe_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Every line parsed as one JSON object; a line that is not one fails the test.
inline std::vector<QJsonObject> JsonLines(const std::string& text) {
    std::vector<QJsonObject> objects;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << "not JSON: " << line;
        EXPECT_TRUE(doc.isObject()) << line;
        objects.push_back(doc.object());
    }
    return objects;
}

inline std::string S(const QJsonObject& o, const char* key) {
    return o[key].toString().toStdString();
}

inline std::string Sha256Of(const std::string& path) {
    std::string out;
    test::RunCommand("sha256sum '" + path + "' | cut -d' ' -f1", &out);
    return out.substr(0, 64);
}

}  // namespace ov
