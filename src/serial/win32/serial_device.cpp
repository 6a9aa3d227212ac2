#include "serial/serial_device.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "common/win32/wide.h"

namespace ov {

namespace {

// What is read in one go at most; the rest is read on the loop's next turn.
constexpr DWORD kMostPerRead = 64 * 1024;
// How long a cancelled operation may take to end when the port closes.
constexpr DWORD kCancelBoundMs = 2000;

HANDLE NewEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

// The port's handle and its overlapped operations. The read side is a wait for received bytes
// (WaitCommEvent for EV_RXCHAR), whose event the loop watches; the bytes are then read as many
// as the driver holds, which completes at once. The write side is one overlapped write at a
// time, of bytes the device keeps until it finishes.
struct SerialDevice::State {
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE waitDone = nullptr;   // the wait for bytes finished (the loop's read handle)
    HANDLE writeDone = nullptr;  // the write finished (the loop's write handle)
    HANDLE readDone = nullptr;   // the read of queued bytes finished
    OVERLAPPED wait{};
    OVERLAPPED write{};
    DWORD waitMask = 0;
    bool waiting = false;
    bool writing = false;
    std::vector<std::uint8_t> inFlight;  // what the write in progress writes

    // Ends what is in progress; the handle is closed by the caller. True when it has ended;
    // false when the driver still holds an operation after the bound, whose OVERLAPPED and
    // buffer must then outlive this object (a driver that never completes a cancelled request
    // must not hold the program's end).
    bool Cancel() {
        if (!waiting && !writing) return true;
        // A new mask ends a pending WaitCommEvent at once; CancelIoEx ends the write.
        if (waiting) ::SetCommMask(port, 0);
        ::CancelIoEx(port, nullptr);
        const bool ended = (!waiting || Settled(wait)) & (!writing || Settled(write));
        waiting = writing = false;
        return ended;
    }

    bool Settled(OVERLAPPED& op) {
        if (::WaitForSingleObject(op.hEvent, kCancelBoundMs) == WAIT_TIMEOUT) return false;
        DWORD n = 0;
        return ::GetOverlappedResult(port, &op, &n, FALSE) ||
               ::GetLastError() != ERROR_IO_INCOMPLETE;
    }

    // Starts the wait for bytes; 0 or the cause.
    int Arm() {
        ::ResetEvent(waitDone);
        wait = OVERLAPPED{};
        wait.hEvent = waitDone;
        waitMask = 0;
        if (::WaitCommEvent(port, &waitMask, &wait)) {
            ::SetEvent(waitDone);  // already there: the next look takes it
            return 0;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) return static_cast<int>(error);
        waiting = true;
        return 0;
    }
};

SerialDevice::SerialDevice() : state_(std::make_unique<State>()) {}

SerialDevice::~SerialDevice() { Close(); }

bool SerialDevice::IsOpen() const { return state_->port != INVALID_HANDLE_VALUE; }

LineHandles SerialDevice::Handles() const {
    return {reinterpret_cast<std::intptr_t>(state_->waitDone),
            reinterpret_cast<std::intptr_t>(state_->writeDone)};
}

int SerialDevice::TimedOutCause() { return ERROR_TIMEOUT; }

std::string SerialDevice::CauseText(int cause) {
    return win32::Win32ErrorText(static_cast<DWORD>(cause));
}

bool SerialDevice::Open(const std::string& path, int baud) {
    if (IsOpen()) return true;
    if (baud <= 0) {
        errno = EINVAL;
        return false;
    }
    // "COM12" opens only as "\\.\COM12"; the long form opens every port.
    const std::string name = path.rfind("\\\\.\\", 0) == 0 ? path : "\\\\.\\" + path;
    State& s = *state_;
    s.port = ::CreateFileW(win32::Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (s.port == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Windows says "access denied" for a port another program has open.
        errno = error == ERROR_ACCESS_DENIED ? EBUSY : win32::ErrnoFromWin32(error);
        return false;
    }
    auto fail = [this](int cause) {
        Close();
        errno = cause;
        return false;
    };
    ::SetupComm(s.port, 64 * 1024, 64 * 1024);
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!::GetCommState(s.port, &dcb)) return fail(win32::ErrnoFromWin32(::GetLastError()));
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(s.port, &dcb)) return fail(EINVAL);
    // Reads ask only for what the driver holds, so they finish at once; the bound is a
    // safeguard. Writes have no bound of the driver's: the port's own bound watches them.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = 100;
    if (!::SetCommTimeouts(s.port, &timeouts) || !::SetCommMask(s.port, EV_RXCHAR | EV_ERR))
        return fail(win32::ErrnoFromWin32(::GetLastError()));
    ::PurgeComm(s.port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    s.waitDone = NewEvent();
    s.writeDone = NewEvent();
    s.readDone = NewEvent();
    if (!s.waitDone || !s.writeDone || !s.readDone) return fail(ENOMEM);
    if (const int cause = s.Arm(); cause != 0) return fail(win32::ErrnoFromWin32(cause));
    return true;
}

void SerialDevice::Close() {
    State& s = *state_;
    if (s.port != INVALID_HANDLE_VALUE) {
        const bool ended = s.Cancel();
        ::CloseHandle(s.port);
        s.port = INVALID_HANDLE_VALUE;
        if (!ended) {
            // The driver may still write into the state's OVERLAPPED, its buffer and events:
            // they are left to it, and the device starts afresh.
            static_cast<void>(state_.release());
            state_ = std::make_unique<State>();
            return;
        }
    }
    for (HANDLE* h : {&s.waitDone, &s.writeDone, &s.readDone}) {
        if (*h != nullptr) ::CloseHandle(*h);
        *h = nullptr;
    }
    s.inFlight.clear();
}

int SerialDevice::ReadNow(std::vector<std::uint8_t>& into, std::size_t most) {
    State& s = *state_;
    ::ResetEvent(s.waitDone);  // anything that comes after this look sets it again
    if (s.waiting) {
        DWORD n = 0;
        if (::GetOverlappedResult(s.port, &s.wait, &n, FALSE)) {
            s.waiting = false;
        } else if (const DWORD error = ::GetLastError(); error != ERROR_IO_INCOMPLETE) {
            s.waiting = false;
            return static_cast<int>(error);  // the port went away under the wait
        }
    }
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(s.port, &errors, &status)) return static_cast<int>(::GetLastError());
    const DWORD asked = std::min<DWORD>(
        {status.cbInQue, kMostPerRead, static_cast<DWORD>(std::min<std::size_t>(most, MAXDWORD))});
    if (asked > 0) {
        const std::size_t at = into.size();
        into.resize(at + asked);
        OVERLAPPED read{};
        read.hEvent = s.readDone;
        DWORD n = 0;
        if (!::ReadFile(s.port, into.data() + at, asked, &n, &read)) {
            const DWORD error = ::GetLastError();
            // The bytes are in the driver already: the read finishes without waiting on the line.
            if (error != ERROR_IO_PENDING || !::GetOverlappedResult(s.port, &read, &n, TRUE)) {
                into.resize(at);
                return static_cast<int>(error != ERROR_IO_PENDING ? error : ::GetLastError());
            }
        }
        into.resize(at + n);
    }
    if (!s.waiting)
        if (const int cause = s.Arm(); cause != 0) return cause;
    // Bytes that came between the look and the new wait would wake nobody: look again.
    if (::ClearCommError(s.port, &errors, &status) && status.cbInQue > 0) ::SetEvent(s.waitDone);
    return 0;
}

SerialDevice::Written SerialDevice::WriteNow(const std::uint8_t* bytes, std::size_t length) {
    State& s = *state_;
    Written written;
    if (s.writing) {
        DWORD n = 0;
        if (!::GetOverlappedResult(s.port, &s.write, &n, FALSE)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_INCOMPLETE) return written;  // the device has not finished
            s.writing = false;
            written.cause = static_cast<int>(error);
            return written;
        }
        s.writing = false;
        if (n != s.inFlight.size()) {
            written.cause = ERROR_WRITE_FAULT;
            return written;
        }
    }
    if (length == 0) return written;
    s.inFlight.assign(bytes, bytes + length);
    s.write = OVERLAPPED{};
    s.write.hEvent = s.writeDone;
    DWORD n = 0;
    if (!::WriteFile(s.port, s.inFlight.data(), static_cast<DWORD>(length), &n, &s.write)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            written.cause = static_cast<int>(error);
            return written;
        }
        s.writing = true;
    }
    // Taken: the device finishes it on its own, and the next write waits until it has.
    written.count = length;
    return written;
}

}  // namespace ov
