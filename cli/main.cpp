// hxr820b: the command-line front end. Sets up the process (stop signals,
// terminals) and runs the tool.
#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

#include "cli/Cli.h"

namespace {

// The width of the terminal behind `fd`; 0 when it is none.
int Columns(int fd)
{
    struct winsize size = {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

} // namespace

int main(int argc, char** argv)
{
    InstallStopSignals();

    std::vector<std::string> args(argv + 1, argv + argc);
    CliIo io{std::cout, std::cerr, std::cin};
    io.outIsTerminal = ::isatty(STDOUT_FILENO) != 0;
    io.errIsTerminal = ::isatty(STDERR_FILENO) != 0;
    io.inIsTerminal = ::isatty(STDIN_FILENO) != 0;
    io.outColumns = [] { return Columns(STDOUT_FILENO); };
    io.errColumns = [] { return Columns(STDERR_FILENO); };
    io.stopRequested = StopSignalled;
    io.stopNow = StopNowSignalled;
    io.defaultLanguage = LanguageFromEnvironment();
    return RunCli(args, io);
}
