#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ov::test {

// The far end of a serial line, played by a test as a chip would: what it writes the line
// receives, what the line sends it reads, and closing it is the line vanishing. Linux: the master
// side of a pseudo-terminal in raw mode. Windows (the tests run under Wine): a COM port mapped to
// a pseudo-terminal whose master a helper on the Linux side holds and relays over a connection
// on 127.0.0.1 (tests/wine/pty_peer.py).
class PeerLine {
  public:
    PeerLine();  // throws std::runtime_error when no line can be made
    ~PeerLine();
    PeerLine(const PeerLine&) = delete;
    PeerLine& operator=(const PeerLine&) = delete;

    // What the program under test opens: /dev/pts/N, or COMn.
    const std::string& Path() const { return path_; }
    // Writes all of it; false when the far end is closed.
    bool Write(const std::vector<std::uint8_t>& bytes);
    // What arrived, up to `most` bytes: waits up to `timeoutMs` for the first, then takes what is
    // there. Empty when nothing came.
    std::vector<std::uint8_t> Read(std::size_t most, int timeoutMs);
    // Reads until `count` bytes came or `timeoutMs` passed without any.
    std::vector<std::uint8_t> ReadExactly(std::size_t count, int timeoutMs);
    // Hangs up: the line's owner finds the far end gone.
    void Close();

  private:
    struct State;
    std::unique_ptr<State> state_;
    std::string path_;
};

}  // namespace ov::test
