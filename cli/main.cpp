// hxr820b: the command-line front end. Sets up the process (stop signals,
// terminals) and runs the tool.
#include <poll.h>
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

// A pipe whose read end is closed polls as an error, a socket whose peer
// has gone as hung up; a file never does, even on a full disk.
bool ReaderGone(int fd)
{
    struct pollfd state = {fd, 0, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLERR | POLLHUP)) != 0;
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
    io.outReaderGone = [] { return ReaderGone(STDOUT_FILENO); };
    io.defaultLanguage = LanguageFromEnvironment();
    return RunCli(args, io);
}
