// ov58xx-loader on Windows: without arguments, the operator's dialog; with arguments, one
// download from the command line, ending with the run's exit code (Windows keeps all 32 bits:
// 300 is 300). Built twice: ov58xx-loader.exe for the operator (no console window) and
// ov58xx-loader.com, its console twin, which cmd and PowerShell wait for and whose stdout and
// exit code a script reads; `ov58xx-loader` typed in cmd finds the .com first.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/terminal_output.h"
#include "app/win32/console_interrupts.h"
#include "app/win32/message_loop_host.h"
#include "app/win32/window_mode.h"
#include "common/process_start.h"
#include "control/command_line.h"
#include "control/loader_core.h"
#include "log/terminal_codeset.h"
#include "serial/serial_link.h"
#include "ui/controls_model.h"

namespace {

int RunHeadless(const std::vector<std::string>& args) {
    ov::win32::MessageLoopHost host;
    ov::ControlsModel controls;
    ov::SerialLinkFactory links;
    ov::TerminalOutput terminal;
    int exitCode = 0, signal = 0;
    {
        ov::LoaderCore loader(host, controls, terminal, links);
        ov::win32::ConsoleInterrupts interrupts(
            host, [&loader](int number) { loader.Interrupt(number); });
        loader.Open();
        loader.RunFromCommandLine(args);
        if (!host.QuitRequested()) host.Run();
        exitCode = loader.ExitStatus();
        signal = interrupts.Received();
    }
    terminal.ClearProgress();
    ov::win32::EndProcessByInterrupt(signal);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    ov::UseTerminalCodeset();
    const std::vector<std::string> args = ov::CommandLineArguments(argc, argv);
    if (args.size() == 1) return ov::win32::RunWindow();
    if (ov::ParseCommandLine(args).debug) return ov::win32::RunShown(args);
    return RunHeadless(args);
}
