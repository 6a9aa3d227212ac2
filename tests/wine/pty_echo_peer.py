#!/usr/bin/env python3
"""The Linux end of a pseudo-terminal: writes the terminal's path to PATH_FILE, then echoes every
byte the Windows program sends, checking each against the pattern on its own. On SIGTERM (or
after LIMIT seconds) it prints how many bytes it echoed and exits 0, or 1 if a byte differed.
    pty_echo_peer.py PATH_FILE [LIMIT]"""
import os
import select
import signal
import sys
import time
import tty


def pattern_byte(i):
    # The same formula is in com_echo_check.cpp.
    return (i * 131 + (i >> 8)) & 0xFF


class Stop(Exception):
    pass


def main():
    path_file = sys.argv[1]
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0
    master, slave = os.openpty()
    # Raw from the start: a line discipline in cooked mode would echo on its own. The slave stays
    # open here so the master never reads EIO while the Windows side reopens the port.
    tty.setraw(slave)
    with open(path_file + ".tmp", "w") as f:
        f.write(os.ttyname(slave) + "\n")
    os.rename(path_file + ".tmp", path_file)

    # SIGTERM ends the peer even in a write the Windows side no longer reads.
    def stop(*_):
        raise Stop()

    signal.signal(signal.SIGTERM, stop)
    echoed, wrong = 0, None
    end = time.monotonic() + limit
    try:
        while time.monotonic() < end and wrong is None:
            if not select.select([master], [], [], 0.2)[0]:
                continue
            data = os.read(master, 65536)
            for k, b in enumerate(data):
                if b != pattern_byte(echoed + k):
                    wrong = echoed + k
                    break
            view = memoryview(data)
            while view:
                view = view[os.write(master, view):]
            echoed += len(data)
    except Stop:
        pass
    if wrong is not None:
        print(f"peer: byte {wrong} differs from the pattern", file=sys.stderr)
        return 1
    print(f"peer: {echoed} bytes echoed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
