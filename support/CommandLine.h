// The start-up options, searched for anywhere in the command-line text.
#pragma once

#include <string>

struct StartupOptions {
    bool console = false;      // "-console": log to standard error
    bool currentCalib = false; // "-currentcalib": show the current-calibration button
    bool trace = false;        // "-trace": the console log with every report in it
    bool trend = false;        // "-trend": the trend window opens with the main window
    bool burnMode = false;     // "-burn PATH": update every bootloader unasked
    std::string burnFile;      // PATH, whole
    bool simulate = false;     // "-simulate[=LIST]": the simulated bus instead of hidraw
    std::string simulateList;  // LIST: "sensor" and "bootloader" items, comma-separated, or "line[:N]"
    bool help = false;         // "--help": print the options and end
    bool version = false;      // "--version": print the version and end
};

// Devices "-simulate" alone attaches.
inline constexpr char DefaultSimulateList[] = "sensor";

// Room the burn-file path had in its 260-byte buffer, NUL aside.

// The command-line text: the arguments after the program name, joined by
// single blanks (there is no quoting; options are found inside any text).
std::string JoinCommandLine(int argc, const char* const* argv);

StartupOptions ParseStartupOptions(const char* commandLine);

// What "--help" prints.
extern const char StartupHelpText[];
