// Start-up of the configuration tool: options, log, start-up lines.
#include "support/CommandLine.h"
#include "support/Log.h"
#include "support/Version.h"

#include <string>

int main(int argc, char** argv)
{
    const std::string commandLine = JoinCommandLine(argc, argv);
    const StartupOptions options = ParseStartupOptions(commandLine.c_str());

    if (options.console) LogOpenConsole();
    LOG_I("** Application started **\n");
    LOG_I("Version: %s\n", VersionText);
    LOG_I("CmdLine: %s\n", commandLine.c_str());

    if (options.burnMode) {
        LOG_I("--BURN MODE--\n");
        LOG_I("Burn file: %s\n", options.burnFile.c_str());
    }

    // The main window arrives with the window's issue; until then start-up
    // ends here, as the modal window's return would.
    return 0;
}
