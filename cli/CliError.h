// Errors as the tool tells them: a message in two languages, on standard
// error and, with --json, as an object on standard output.
#pragma once

#include <string>

#include "cli/Cli.h"

class JsonWriter;
struct CliContext;

// A message twice, both UTF-8: in English, as scripts match it in JSON,
// and in the chosen language, as people read it.
struct CliMessage {
    std::string english;
    std::string chosen;
    bool Empty() const { return english.empty() && chosen.empty(); }
};
// A text that has no translation (usage errors, the system's reasons).
inline CliMessage Untranslated(const std::string& text)
{
    return {text, text};
}

// How a command, or its work on one unit, ended: its exit code and, when
// it failed, why. The reason travels with the result to whoever tells it
// (a unit's line) or keeps it (the production record's row).
struct [[nodiscard]] CliOutcome {
    int code = CliDone;
    // Empty when done; empty too after a failed search for the unit, which
    // said its reason itself and leaves no row.
    CliMessage reason;
    bool Done() const { return code == CliDone; }
};

// An error as the tool tells it: "PREFIX: reason" in the chosen language
// and `hint` (whole lines) on standard error, and with `json`
// {"schema": 1, "error": English, "message": chosen, "exit": code} on
// standard output, so that a script always gets an object and can match
// its error whatever the language. Gives back `code`.
[[nodiscard]] int TellError(CliIo& io, bool json, int code, const std::string& prefix, const CliMessage& reason,
                            const std::string& hint = "");
// The same for a reason that has no translation (UTF-8).
[[nodiscard]] inline int TellError(CliIo& io, bool json, int code, const std::string& prefix, const std::string& reason,
                                   const std::string& hint = "")
{
    return TellError(io, json, code, prefix, Untranslated(reason), hint);
}
// The members of that object but "schema", for a result object that stands
// for it.
void ErrorMembers(JsonWriter& json, const CliMessage& reason, int code);

// A subcommand's usage error: the reason and a pointer to its help.
[[nodiscard]] int UsageError(CliContext& context, const std::string& command, const std::string& reason);
