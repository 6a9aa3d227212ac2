// Checks, under Wine, the serial calls the Windows loader is built on, against a Linux peer that
// echoes on the other end of a pseudo-terminal mapped as a COM port:
//   com_echo_check acp              the ANSI code page the locale gave (936 for Chinese)
//   com_echo_check list             the ports HARDWARE\DEVICEMAP\SERIALCOMM lists, one a line
//   com_echo_check echo COMn BYTES  sends BYTES bytes of the pattern and reads the echo back,
//                                   event-driven: WaitCommEvent(EV_RXCHAR), ClearCommError's
//                                   cbInQue, then an overlapped ReadFile of just that many
// Exit status: 0 all well; 1 usage or the port does not open; 2 the comm state is not as set;
// 3 WaitCommEvent failed; 4 the echo differs; 5 the modem lines are not a null-modem cable's.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The same formula is in the peer (tests/wine/pty_echo_peer.py). The shifted term makes the
// sequence change every 256 bytes, so a lost or repeated block shows as a difference.
unsigned char PatternByte(unsigned long i) {
    return static_cast<unsigned char>(i * 131 + (i >> 8));
}

constexpr DWORD kWaitMs = 10000;  // generous: CI machines are busy
constexpr unsigned long kChunk = 1024;

int Fail(int status, const char* what) {
    std::fprintf(stderr, "com_echo_check: %s (error %lu)\n", what, GetLastError());
    return status;
}

int ListPorts() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return Fail(1, "HARDWARE\\DEVICEMAP\\SERIALCOMM does not open");
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256], data[256];
        DWORD nameSize = 256, dataSize = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data),
                          &dataSize) != ERROR_SUCCESS) {
            break;
        }
        if (type == REG_SZ) std::printf("%ls\n", data);
    }
    RegCloseKey(key);
    return 0;
}

// Waits for an overlapped call to end; false when it failed or did not end in time (then it is
// cancelled, so the OVERLAPPED may go out of scope).
bool Finish(HANDLE port, OVERLAPPED& ov, DWORD& done) {
    if (WaitForSingleObject(ov.hEvent, kWaitMs) != WAIT_OBJECT_0) {
        CancelIo(port);
        GetOverlappedResult(port, &ov, &done, TRUE);
        SetLastError(WAIT_TIMEOUT);
        return false;
    }
    return GetOverlappedResult(port, &ov, &done, FALSE) != 0;
}

bool Start(BOOL ok) { return ok || GetLastError() == ERROR_IO_PENDING; }

int Echo(const std::wstring& com, unsigned long total) {
    const std::wstring path = L"\\\\.\\" + com;
    HANDLE port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) return Fail(1, "the port does not open");

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return Fail(2, "GetCommState failed");
    dcb.BaudRate = 921600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(port, &dcb)) return Fail(2, "SetCommState failed");
    DCB back{};
    back.DCBlength = sizeof back;
    if (!GetCommState(port, &back) || back.BaudRate != 921600 || back.ByteSize != 8 ||
        back.Parity != NOPARITY || back.StopBits != ONESTOPBIT) {
        return Fail(2, "the comm state reads back other than set");
    }
    COMMTIMEOUTS timeouts{0, 0, 1000, 0, 1000};  // a plain total time-out: Wine honours it
    if (!SetCommTimeouts(port, &timeouts) || !SetCommMask(port, EV_RXCHAR) ||
        !PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR)) {
        return Fail(2, "SetCommTimeouts, SetCommMask or PurgeComm failed");
    }

    OVERLAPPED waitOv{}, ioOv{};
    waitOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ioOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<unsigned char> out(kChunk), in(kChunk);
    unsigned long sent = 0, received = 0;
    while (received < total) {
        // The wait is in place before anything is sent, so the echo cannot already be queued
        // when it starts: it has to see the byte arrive.
        DWORD events = 0, done = 0;
        ResetEvent(waitOv.hEvent);
        if (!Start(WaitCommEvent(port, &events, &waitOv))) return Fail(3, "WaitCommEvent failed");
        const unsigned long n = total - sent < kChunk ? total - sent : kChunk;
        for (unsigned long i = 0; i < n; ++i) out[i] = PatternByte(sent + i);
        ResetEvent(ioOv.hEvent);
        if (!Start(WriteFile(port, out.data(), n, nullptr, &ioOv)) || !Finish(port, ioOv, done) ||
            done != n) {
            return Fail(1, "WriteFile failed");
        }
        sent += n;
        while (received < sent) {
            if (!Finish(port, waitOv, done)) return Fail(3, "WaitCommEvent failed");
            if (!(events & EV_RXCHAR)) return Fail(3, "WaitCommEvent ended without EV_RXCHAR");
            COMSTAT stat{};
            DWORD errors = 0;
            if (!ClearCommError(port, &errors, &stat)) return Fail(1, "ClearCommError failed");
            DWORD want = stat.cbInQue < kChunk ? stat.cbInQue : kChunk;
            if (want > 0) {
                ResetEvent(ioOv.hEvent);
                if (!Start(ReadFile(port, in.data(), want, nullptr, &ioOv)) ||
                    !Finish(port, ioOv, done)) {
                    return Fail(1, "ReadFile failed");
                }
                for (DWORD i = 0; i < done; ++i) {
                    if (in[i] != PatternByte(received + i)) {
                        std::fprintf(stderr, "com_echo_check: byte %lu of the echo differs\n",
                                     received + i);
                        return 4;
                    }
                }
                received += done;
            }
            if (received < sent) {
                ResetEvent(waitOv.hEvent);
                if (!Start(WaitCommEvent(port, &events, &waitOv))) {
                    return Fail(3, "WaitCommEvent failed");
                }
            }
        }
    }

    // A null-modem cable raises the peer's DSR, DCD and CTS; the lines we drive must take.
    DWORD lines = 0;
    if (!EscapeCommFunction(port, SETDTR) || !EscapeCommFunction(port, SETRTS) ||
        !EscapeCommFunction(port, CLRRTS) || !EscapeCommFunction(port, SETRTS)) {
        return Fail(5, "EscapeCommFunction failed");
    }
    if (!GetCommModemStatus(port, &lines)) return Fail(5, "GetCommModemStatus failed");
    if ((lines & (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON)) != (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON)) {
        std::fprintf(stderr, "com_echo_check: modem status %#lx lacks CTS, DSR or DCD\n", lines);
        return 5;
    }

    CloseHandle(waitOv.hEvent);
    CloseHandle(ioOv.hEvent);
    CloseHandle(port);
    std::printf("com_echo_check: %lu bytes echoed through %ls\n", received, com.c_str());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"acp") return std::printf("%u\n", GetACP()) < 0;
    if (argc == 2 && std::wstring(argv[1]) == L"list") return ListPorts();
    if (argc == 4 && std::wstring(argv[1]) == L"echo") {
        return Echo(argv[2], std::wcstoul(argv[3], nullptr, 10));
    }
    std::fprintf(stderr, "usage: com_echo_check acp | list | echo COMn BYTES\n");
    return 1;
}
