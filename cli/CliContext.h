// What every subcommand shares: the streams, the global options, the
// messages in the chosen language, and how a failure is told.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "cli/Cli.h"
#include "cli/CliError.h"
#include "cli/CliText.h"
#include "form/FormTexts.h"
#include "support/TextEncoding.h"

struct GlobalOptions {
    bool simulate = false;
    std::string simulateList;
    std::string serial;        // Latin-1, as discovery stores serial numbers; empty: any
    std::string serialAsGiven; // the same as typed (UTF-8), for messages
    bool log = false;
    bool trace = false; // every report in the log
    int language = LanguageEnglish;
    bool json = false;
    // Errors as JSON objects on standard output as well: with --json, unless
    // standard output carries a file (read -o -).
    bool jsonErrors = false;
};

struct CliContext {
    CliIo& io;
    GlobalOptions options;

    std::string Text(CliText text) const { return Utf8(CliTextFor(text, options.language)); }
    std::string Text(FormMessage message) const { return Utf8(FormMessageText(message, options.language)); }
    // `say` made in English and in the chosen language: it is given a
    // context in each.
    CliMessage Both(const std::function<std::string(const CliContext&)>& say) const;
    CliMessage Both(CliText text) const;
    CliMessage Both(FormMessage message) const;
    // Prints the reason on standard error in the chosen language (and, with
    // --json, the error object on standard output) and gives back `code`.
    [[nodiscard]] int Fail(int code, const CliMessage& reason) const;
    // The same for a reason that has no translation.
    [[nodiscard]] int Fail(int code, const std::string& reason) const { return Fail(code, Untranslated(reason)); }
    // Says the reason as Fail does and gives it back with `code`, for the
    // production record.
    CliOutcome Failure(int code, const CliMessage& reason) const { return {Fail(code, reason), reason}; }
    // "Error reading file! PATH: REASON" for a settings file refused, the
    // reason the system's when it could not be read, else that it is none.
    std::string SettingsFileRefusal(const std::string& path) const;
    // "An error occurred, file not saved! PATH: REASON" after a failed save.
    std::string SaveRefusal(const std::string& path) const;
    // True once standard output takes no more; FailOutput then ends the
    // command: CliFailed, said on standard error.
    [[nodiscard]] bool OutputFailed() const { return !io.out; }
    [[nodiscard]] int FailOutput() const { return Fail(CliFailed, Text(CliText::OutputFailed)); }
    // Set by a command for which a reader that has gone is a good end (a
    // watch under | head -n 3): its output that did not get out is no fault.
    bool outputDoneWith = false;
};
