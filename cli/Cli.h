// The command-line tool: subcommands over the same core as the window, with
// exit codes and output a script can read. RunCli is the whole program but
// for the process's own set-up (signals, streams), so tests run it in place.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "form/FormTexts.h"       // LanguageFromEnvironment
#include "report/ReportContent.h" // ReportStamp

// Exit codes.
enum CliExit : int {
    CliDone = 0,
    CliFailed = 1,
    CliUsage = 2,
    CliNotFound = 3,
    CliMoreThanOne = 4,
};

// Where the program talks to.
struct CliIo {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    bool outIsTerminal = false; // progress bars and in-place updates
    bool errIsTerminal = false;
    bool inIsTerminal = false; // questions can be asked
    // The terminal's width in columns (0: unknown), asked at each in-place
    // update, so that a line is cut to fit rather than wrapped; the window
    // may be resized meanwhile.
    std::function<int()> outColumns = [] { return 0; };
    std::function<int()> errColumns = [] { return 0; };
    // True once the user asked to stop (Ctrl+C, SIGTERM, SIGHUP); loops end
    // at their next step.
    std::function<bool()> stopRequested = [] { return false; };
    // True once the user asked to stop a second time (Ctrl+C twice, or
    // SIGTERM after it): the unit under way is not finished but ended at
    // the update's next step, and recorded as stopped. Asked from the
    // update's own thread as well.
    std::function<bool()> stopNow = [] { return false; };
    // True when standard output is a pipe or socket whose reader has gone
    // (| head -n 3): a watch has then given all that was wanted and ends
    // quietly. A full disk is no reader gone; it stays a failure.
    std::function<bool()> outReaderGone = [] { return false; };
    // The language when no --lang is given (from the environment).
    int defaultLanguage = 1;
    // When, where and by whom a report is made (tests fix the time and host).
    std::function<ReportStamp(const std::string& operatorName)> reportStamp = StampNow;
};

// `args` without the program's name.
[[nodiscard]] int RunCli(const std::vector<std::string>& args, CliIo& io);

// Makes SIGINT, SIGTERM and SIGHUP (a closed terminal, a dropped SSH
// session) ask for a stop instead of ending the process, so a unit being
// burnt is finished; a closed pipe shows as a failed write, not a killed
// process. StopSignalled tells whether one came, StopNowSignalled whether a
// second one did.
void InstallStopSignals();
bool StopSignalled();
bool StopNowSignalled();
