/*
 * Runs the two windowed modes on a message-loop host: RunWindow shows the dialog until its loop
 * ends, and RunShown also runs the command line's download there, with console interrupts passed
 * to the window's core.
 */
#include "app/win32/window_mode.h"

#include "app/terminal_output.h"
#include "app/win32/console_interrupts.h"
#include "app/win32/message_loop_host.h"
#include "serial/serial_link.h"
#include "window/win32/loader_window.h"

namespace ov::win32 {

int RunWindow() {
    MessageLoopHost host;
    SerialLinkFactory links;
    LoaderWindow window(host, links);
    window.Show();
    host.Run(window.Handle());
    return 0;
}

int RunShown(const std::vector<std::string>& args) {
    MessageLoopHost host;
    SerialLinkFactory links;
    TerminalOutput terminal;
    int exitCode = 0, signal = 0;
    {
        LoaderWindow window(host, links, &terminal);
        ConsoleInterrupts interrupts(host,
                                     [&window](int number) { window.Core().Interrupt(number); });
        window.Show();
        window.Core().RunFromCommandLine(args);
        if (!host.QuitRequested()) host.Run(window.Handle());
        exitCode = window.Core().ExitStatus();
        signal = interrupts.Received();
    }
    terminal.ClearProgress();
    EndProcessByInterrupt(signal);
    return exitCode;
}

}  // namespace ov::win32
