/*
 * Gives a test the far end of a serial line that the code under test opens by Path(). On Linux the
 * State holds the master of a raw pseudo-terminal, and Read, Write and Close use that descriptor
 * directly. On Windows it holds a TCP connection to a helper process, which the constructor starts
 * and accepts, and from which it reads the line's name; there Close both hangs up and waits for
 * the helper to end. ReadExactly is built only on Read, so it behaves alike on both.
 */
#include "support/peer_line.h"

#ifdef _WIN32
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>
#else
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <stdexcept>

namespace ov::test {

#ifdef _WIN32

// The helper is a program of the host, which Wine starts as a process of the host but hands none
// of our handles: it connects to a TCP port this side listens on, on 127.0.0.1.
struct PeerLine::State {
    HANDLE process = nullptr;
    SOCKET peer = INVALID_SOCKET;

    // Whether bytes (or the end) wait on the connection, waiting up to `timeoutMs` for them.
    bool Readable(int timeoutMs) const {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(peer, &readable);
        // Milliseconds are split into seconds and microseconds: 2500 ms gives {2, 500000}.
        timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        return ::select(0, &readable, nullptr, nullptr, &wait) > 0;
    }
};

PeerLine::PeerLine() : state_(std::make_unique<State>()) {
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("PeerLine: no Winsock");
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    // Small buffers (the connection's are the listener's): a test that reads nothing soon stops
    // the relay, and the terminal fills as a chip's line would that takes nothing.
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small),
                 sizeof(small));
    // The address was zeroed, so binding port 0 lets the system pick a free loopback port, and
    // getsockname reads the chosen one back for the helper's command line.
    if (listener == INVALID_SOCKET ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("PeerLine: no port to listen on");
    std::wstring command = L"Z:\\usr\\bin\\python3 -u \"" OV_SOURCE_DIR
                           "/tests/wine/pty_peer.py\" " +
                           std::to_wstring(ntohs(address.sin_port));
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &start, &process)) {
        ::closesocket(listener);
        throw std::runtime_error("PeerLine: tests/wine/pty_peer.py does not start");
    }
    ::CloseHandle(process.hThread);
    state_->process = process.hProcess;
    state_->peer = listener;
    // A listening socket turns readable when a connection is pending, so this waits up to 10 s for
    // the helper to call; the listener is closed after, as only one connection is taken.
    const bool called = state_->Readable(10000);
    state_->peer = called ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    ::closesocket(listener);
    if (state_->peer == INVALID_SOCKET)
        throw std::runtime_error("PeerLine: the helper never called");
    // Its first line names the port.
    for (char c = 0; c != '\n';) {
        // The name arrives one byte at a time up to the newline, each byte waited for up to 10 s;
        // the newline itself is not kept in path_.
        if (!state_->Readable(10000) || ::recv(state_->peer, &c, 1, 0) != 1)
            throw std::runtime_error("PeerLine: no port named");
        if (c != '\n') path_ += c;
    }
}

PeerLine::~PeerLine() {
    Close();
    ::WSACleanup();
}

bool PeerLine::Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (state_->peer != INVALID_SOCKET && done < bytes.size()) {
        const int n = ::send(state_->peer, reinterpret_cast<const char*>(bytes.data()) + done,
                             static_cast<int>(bytes.size() - done), 0);
        // A failed or zero send returns false at once, with the rest left unsent.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return state_->peer != INVALID_SOCKET;
}

std::vector<std::uint8_t> PeerLine::Read(std::size_t most, int timeoutMs) {
    std::vector<std::uint8_t> got;
    if (state_->peer == INVALID_SOCKET || !state_->Readable(timeoutMs)) return got;
    got.resize(most);
    const int n = ::recv(state_->peer, reinterpret_cast<char*>(got.data()),
                         static_cast<int>(std::min<std::size_t>(most, 1 << 20)), 0);
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return got;
}

void PeerLine::Close() {
    // The end of the connection ends the helper: it closes the master and removes the port.
    if (state_->peer != INVALID_SOCKET) ::closesocket(state_->peer);
    state_->peer = INVALID_SOCKET;
    if (state_->process != nullptr) {
        if (::WaitForSingleObject(state_->process, 10000) != WAIT_OBJECT_0)
            ::TerminateProcess(state_->process, 1);
        ::CloseHandle(state_->process);
        state_->process = nullptr;
    }
}

#else

struct PeerLine::State {
    int master = -1;
};

PeerLine::PeerLine() : state_(std::make_unique<State>()) {
    int slave = -1;
    char name[256];
    // The slave is set raw (no echo, no line editing or character translation) and then closed, so
    // only whoever opens the name later holds that side.
    if (::openpty(&state_->master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("PeerLine: openpty failed");
    termios t;
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::close(slave);
    path_ = name;
}

PeerLine::~PeerLine() { Close(); }

bool PeerLine::Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (state_->master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(state_->master, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return state_->master >= 0;
}

std::vector<std::uint8_t> PeerLine::Read(std::size_t most, int timeoutMs) {
    std::vector<std::uint8_t> got;
    pollfd p{state_->master, POLLIN, 0};
    // A time-out, a poll error or a closed master all give an empty result.
    if (state_->master < 0 || ::poll(&p, 1, timeoutMs) <= 0) return got;
    got.resize(most);
    const ssize_t n = ::read(state_->master, got.data(), most);
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return got;
}

void PeerLine::Close() {
    if (state_->master >= 0) ::close(state_->master);
    state_->master = -1;
}

#endif

std::vector<std::uint8_t> PeerLine::ReadExactly(std::size_t count, int timeoutMs) {
    std::vector<std::uint8_t> got;
    // Each Read asks only for the bytes still missing and starts its own wait, so the call can
    // outlast timeoutMs while bytes trickle in; the first empty Read ends it with what came.
    while (got.size() < count) {
        const std::vector<std::uint8_t> piece = Read(count - got.size(), timeoutMs);
        if (piece.empty()) break;
        got.insert(got.end(), piece.begin(), piece.end());
    }
    return got;
}

}  // namespace ov::test
