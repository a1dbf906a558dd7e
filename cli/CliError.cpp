// Telling an error.
#include "cli/CliError.h"

#include <ostream>

#include "cli/CliContext.h"
#include "cli/JsonWriter.h"

// The caller opens and closes the object, so it can put members of its own beside these.
void ErrorMembers(JsonWriter& json, const CliMessage& reason, int code)
{
    json.Key("error").Utf8String(reason.english).Key("message").Utf8String(reason.chosen);
    json.Key("exit").Integer(code);
}

int TellError(CliIo& io, bool json, int code, const std::string& prefix, const CliMessage& reason,
              const std::string& hint)
{
    // With neither a reason nor a hint, standard error stays quiet instead of showing a bare
    // prefix; the object below is still written.
    if (!reason.chosen.empty() || !hint.empty())
        io.err << prefix << ": " << reason.chosen << '\n' << hint << std::flush;
    if (json) {
        JsonWriter object;
        object.BeginDocument();
        ErrorMembers(object, reason, code);
        io.out << object.EndObject().Text() << '\n' << std::flush;
    }
    return code;
}

int UsageError(CliContext& context, const std::string& command, const std::string& reason)
{
    // The hint brings its own line break, since TellError adds none after it.
    return TellError(context.io, context.options.jsonErrors, CliUsage, "hxr820b " + command, reason,
                     "Try 'hxr820b " + command + " --help'.\n");
}
