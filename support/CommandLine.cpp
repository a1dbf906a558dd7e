#include "support/CommandLine.h"

#include "support/regexpclass.h"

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

    // The doubled backslash in the set is harmless: a set holds a character
    // once however often it is written.
    RegExp burn("-burn ([a-zA-Z0-9:_\\\\./]+)");
    if (burn.Match(commandLine)) {
        // The cap keeps path and NUL inside the 260 bytes the path had.
        char path[BurnFileMax + 1];
        burn.Substitute("\\1", path, BurnFileMax);
        options.burnMode = true;
        options.burnFile = path;
    }

    // Found anywhere like the others; the list is what follows "=" up to
    // the first character that cannot be in it.
    RegExp simulate("-simulate(=([a-zA-Z,]*))?");
    if (simulate.Match(commandLine)) {
        options.simulate = true;
        char list[256];
        simulate.Substitute("\\2", list, sizeof list - 1);
        bool withList = simulate.CaptureStart(1) != simulate.CaptureEnd(1);
        options.simulateList = withList ? list : DefaultSimulateList;
    }
    return options;
}
