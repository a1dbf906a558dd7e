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
    return options;
}
