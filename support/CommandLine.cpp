#include "support/CommandLine.h"

#include "support/regexpclass.h"

#include <cstring>

namespace {

// True when word stands in the text on its own, between blanks or the ends.
// Unlike the other options these two end the run, so a word that only
// contains them (a file name, a typo) must not count.
bool HasWord(const char* text, const char* word)
{
    const std::size_t length = std::strlen(word);
    for (const char* at = std::strstr(text, word); at; at = std::strstr(at + 1, word)) {
        const bool startsWord = at == text || at[-1] == ' ' || at[-1] == '\t';
        const char after = at[length];
        if (startsWord && (after == '\0' || after == ' ' || after == '\t')) return true;
    }
    return false;
}

} // namespace

const char StartupHelpText[] = "Usage: hxr820b-gui [OPTION]...\n"
                               "Configuration tool for the Brimvale HXR820B USB temperature transmitter.\n"
                               "Options are found anywhere in the command line, the arguments joined by\n"
                               "blanks; --help and --version count only as words of their own.\n"
                               "\n"
                               "  -console          writes the diagnostic log to standard error (coloured on a\n"
                               "                    terminal unless NO_COLOR is set)\n"
                               "  -trace            the log on standard error as -console does, with every\n"
                               "                    report to and from the device in hex\n"
                               "  -currentcalib     shows the current-calibration button\n"
                               "  -trend            opens the trend window with the main window\n"
                               "  -burn PATH        burn mode: updates every sensor that shows up in bootloader\n"
                               "                    mode from the firmware file PATH, unasked. PATH is letters,\n"
                               "                    digits and :_\\./; it ends at any other character (a blank\n"
                               "                    included)\n"
                               "  -simulate[=LIST]  demo mode: the simulated bus instead of the system's HID\n"
                               "                    devices. Alone it attaches one sensor; LIST is sensor and\n"
                               "                    bootloader items, comma-separated, with serial numbers\n"
                               "                    SIM0001, SIM0002, ... in order (-simulate= attaches none).\n"
                               "                    A simulated bootloader holds no valid firmware until it is\n"
                               "                    burnt. LIST line[:N] alone is a production line: N units\n"
                               "                    (5; at most 9999), one at a time, sensors and bootloaders\n"
                               "                    in turn, each taken away 3 s after its last exchange that\n"
                               "                    is not a status request, the next 0.8 s later; hub[:N]\n"
                               "                    alone is a hub: N units (4; at most 64) at once, each\n"
                               "                    swapped for a new one once it is finished\n"
                               "  --help            prints this text and ends\n"
                               "  --version         prints the version and ends\n";

std::string JoinCommandLine(int argc, const char* const* argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return text;
}

StartupOptions ParseStartupOptions(const char* commandLine)
{
    StartupOptions options;
    if (!commandLine) return options;
    options.console = RegExp("-console").Match(commandLine) == 1;
    options.currentCalib = RegExp("-currentcalib").Match(commandLine) == 1;
    options.trace = RegExp("-trace").Match(commandLine) == 1;
    options.trend = RegExp("-trend").Match(commandLine) == 1;

    // The doubled backslash in the set is harmless: a set holds a character
    // once however often it is written.
    RegExp burn("-burn ([a-zA-Z0-9:_\\\\./]+)");
    if (burn.Match(commandLine)) {
        // The whole path: this system's paths may be longer than the 259
        // characters of the platform the option comes from.
        options.burnMode = true;
        options.burnFile.assign(burn.CaptureStart(1), burn.CaptureEnd(1));
    }

    // Found anywhere like the others; the list is what follows "=" up to
    // the first character that cannot be in it.
    RegExp simulate("-simulate(=([a-zA-Z0-9:,]*))?");
    if (simulate.Match(commandLine)) {
        options.simulate = true;
        char list[256];
        simulate.Substitute("\\2", list, sizeof list - 1);
        bool withList = simulate.CaptureStart(1) != simulate.CaptureEnd(1);
        options.simulateList = withList ? list : DefaultSimulateList;
    }

    options.help = HasWord(commandLine, "--help");
    options.version = HasWord(commandLine, "--version");
    return options;
}
