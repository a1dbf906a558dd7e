// What every subcommand shares: the streams, the global options, the
// messages in the chosen language, machine-readable output and progress.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "form/FormTexts.h"

struct GlobalOptions {
    bool simulate = false;
    std::string simulateList;
    std::string serial; // Latin-1, as discovery stores serial numbers; empty: any
    bool log = false;
    int language = LanguageEnglish;
    bool json = false;
};

// Texts of the tool's own; the system's messages come from FormMessageText.
enum class CliText {
    NoSensor,          // no sensor found
    NoDevice,          // neither a sensor nor a bootloader
    UseSerial,         // hint after "more than one"
    NotATerminal,      // a question without a terminal
    ConfirmWrite,      // the question before a write
    NothingToChange,
    Cancelled,
    Written,
    VerifyFailed,      // %s: the fields that differ
    Saved,             // %s: the path
    DryRun,
    Stopping,          // Ctrl+C during a burn
};
const char* CliTextFor(CliText text, int language);

// Latin-1 bytes (the system's texts) as UTF-8, for terminals and JSON.
std::string Utf8(const std::string& latin1);
// UTF-8 from the command line to Latin-1; false when a character has no
// Latin-1 form.
bool Latin1FromUtf8(const std::string& utf8, std::string& latin1);

// A JSON document written as it goes; strings are given in Latin-1.
class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(const char* key);
    JsonWriter& String(const std::string& latin1);
    JsonWriter& Number(double value, int decimals);
    JsonWriter& Integer(std::int64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    const std::string& Text() const { return text_; }

private:
    void Separate();
    std::string text_;
    std::vector<bool> first_; // per open container: nothing written in it yet
    bool afterKey_ = false;
};

// A progress bar on a terminal; plain lines at every tenth otherwise.
class Progress {
public:
    Progress(std::ostream& out, bool terminal, std::string label);
    ~Progress() { Finish(); }
    void Update(unsigned percent);
    void Finish();

private:
    std::ostream& out_;
    bool terminal_;
    std::string label_;
    int shown_ = -1;
    bool finished_ = false;
};

struct CliContext {
    CliIo& io;
    GlobalOptions options;

    std::string Text(CliText text) const { return Utf8(CliTextFor(text, options.language)); }
    std::string Text(FormMessage message) const { return Utf8(FormMessageText(message, options.language)); }
    // Prints the reason on standard error and gives back `code`.
    int Fail(int code, const std::string& reason) const;
};

// Options of a subcommand: "--name value", "--name=value" or a flag.
struct OptionRule {
    const char* name; // with its dashes, e.g. "--offset" or "-o"
    bool takesValue;
};
struct ParsedArgs {
    std::map<std::string, std::string> values; // by the option's name as listed; "" for flags
    std::vector<std::string> positional;
    bool Has(const char* name) const { return values.count(name) != 0; }
    std::string Value(const char* name) const
    {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};
// False with `error` set for an unknown option or a missing value.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionRule>& rules, ParsedArgs& parsed,
               std::string& error);

// The subcommands; `args` are those after the subcommand's name, global
// options taken out.
int CmdList(CliContext& context, const std::vector<std::string>& args);
int CmdStatus(CliContext& context, const std::vector<std::string>& args);
int CmdRead(CliContext& context, const std::vector<std::string>& args);
int CmdWrite(CliContext& context, const std::vector<std::string>& args);
int CmdCalibrate(CliContext& context, const std::vector<std::string>& args);
int CmdBurn(CliContext& context, const std::vector<std::string>& args);

// A subcommand's usage error: the reason and a pointer to its help.
int UsageError(CliContext& context, const std::string& command, const std::string& reason);
