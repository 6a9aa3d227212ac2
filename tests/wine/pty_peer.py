#!/usr/bin/env python3
"""The far end of a COM port for a Windows test running under Wine (tests/support/peer_line.cpp
starts it, a program of the host: Wine hands such a program none of the Windows side's handles,
so the two talk over a TCP connection on 127.0.0.1 to the port the test listens on).
    pty_peer.py PORT
Makes a pseudo-terminal in raw mode, maps the first free COMn of the prefix
($WINEPREFIX/dosdevices/comN, n from 10) to it and sends "COMn\\n". Then it relays: what comes
from the connection goes to the terminal's master, what the master reads goes back. When the
connection ends it closes the master (the line vanishes for whoever has the port open), removes
the mapping and exits. The slave stays open here so that the master never reads EIO while the
port is closed and opened again."""
import os
import select
import socket
import sys
import tty


def map_port(prefix, device):
    folder = os.path.join(prefix, "dosdevices")
    for n in range(10, 256):
        link = os.path.join(folder, "com%d" % n)
        try:
            os.symlink(device, link)
        except FileExistsError:
            continue
        return n, link
    raise SystemExit("pty_peer: no free COM number in " + folder)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def main():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        raise SystemExit("pty_peer: WINEPREFIX is not set")
    test = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
    test.settimeout(None)
    # Small buffers: a test that reads nothing soon stops the relay, and the terminal fills as a
    # chip's line would that takes nothing.
    test.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    master, slave = os.openpty()
    tty.setraw(slave)
    number, link = map_port(prefix, os.ttyname(slave))
    try:
        test.sendall(b"COM%d\n" % number)
        while True:
            ready = select.select([test, master], [], [])[0]
            if test in ready:
                data = test.recv(65536)
                if not data:
                    break
                write_all(master, data)
            if master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if data:
                    test.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass
    finally:
        os.close(master)
        os.unlink(link)
        os.close(slave)
        test.close()


if __name__ == "__main__":
    main()
