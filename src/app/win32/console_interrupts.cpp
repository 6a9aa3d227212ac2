#include "app/win32/console_interrupts.h"

#include <windows.h>

#include <csignal>
#include <mutex>

namespace ov::win32 {

namespace {

// The console calls its handler on a thread of its own; the watch in place is reached under a
// lock, and what it is told goes to the event thread as a posted event.
std::mutex watchMutex;
EventChannel* watchChannel = nullptr;
std::atomic<int> interrupts{0};

BOOL WINAPI OnConsoleEvent(DWORD type) {
    int signal = 0;
    switch (type) {
        case CTRL_C_EVENT:
            signal = SIGINT;
            break;
        case CTRL_BREAK_EVENT:
            signal = SIGBREAK;
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            signal = SIGTERM;
            break;
        default:
            return FALSE;
    }
    if (signal == SIGINT && interrupts.fetch_add(1) > 0) return FALSE;  // the second one ends it
    std::lock_guard<std::mutex> lock(watchMutex);
    if (watchChannel == nullptr) return FALSE;
    watchChannel->Post({signal});
    // The close of the console ends the process when this returns: give the event thread the
    // moment it needs to close the port and save.
    if (signal == SIGTERM) ::Sleep(2000);
    return TRUE;
}

}  // namespace

ConsoleInterrupts::ConsoleInterrupts(EventHost& host, std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)), channel_(host.Connect(*this)) {
    {
        std::lock_guard<std::mutex> lock(watchMutex);
        watchChannel = channel_.get();
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ConsoleInterrupts::~ConsoleInterrupts() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    std::lock_guard<std::mutex> lock(watchMutex);
    watchChannel = nullptr;
}

void ConsoleInterrupts::OnEvent(const Event& event) {
    if (received_ == 0) received_ = event.id;
    onSignal_(event.id);
}

void EndProcessByInterrupt(int signal) {
    if (signal != 0) ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace ov::win32
