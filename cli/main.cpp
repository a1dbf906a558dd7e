// hxr820b: the command-line front end. Sets up the process (stop signals,
// terminals) and runs the tool.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "cli/Cli.h"

namespace {

std::atomic<bool> stopRequested{false};

void OnSignal(int)
{
    stopRequested = true;
}

} // namespace

int main(int argc, char** argv)
{
    // Ctrl+C and SIGTERM end loops (--watch, burn --all) at their next step,
    // so a unit being burnt is finished and the summary is printed.
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A closed pipe (| head) shows as a failed write, not a killed process.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + 1, argv + argc);
    CliIo io{std::cout, std::cerr, std::cin};
    io.outIsTerminal = ::isatty(STDOUT_FILENO) != 0;
    io.errIsTerminal = ::isatty(STDERR_FILENO) != 0;
    io.inIsTerminal = ::isatty(STDIN_FILENO) != 0;
    io.stopRequested = [] { return stopRequested.load(); };
    io.defaultLanguage = LanguageFromEnvironment();
    int result = RunCli(args, io);
    std::cout.flush();
    if (!std::cout) return result == 0 ? 1 : result;
    return result;
}
