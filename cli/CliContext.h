// What every subcommand shares: the streams, the global options, the
// messages in the chosen language, machine-readable output and progress.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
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

// Texts of the tool's own, in Danish and English (Latin-1): the only place
// they choose a language. The system's messages and the calibration
// dialog's labels come from form/FormTexts.
enum class CliText {
    NoSensor,           // no sensor found
    NoDevice,           // neither a sensor nor a bootloader
    NoSensorWithSerial, // %1: the serial number --serial asked for
    OnlyBootloader,     // no sensor, but the bootloader %1 (its serial number), and how to burn it
    UseSerial,          // hint after "more than one"
    NotATerminal,       // a question without a terminal
    ConfirmWrite,       // the question before a write
    NothingToChange,
    Cancelled,
    Written,
    VerifyFailed, // %1: the fields that differ
    Saved,        // %1: the path
    DryRun,
    Stopping,     // Ctrl+C during a burn
    InUse,        // %1: the path of a device another program holds
    OutputFailed, // standard output takes no more (a closed pipe, a full disk)
    // Words of read, calibrate and doctor.
    Yes,
    No,
    Unknown,
    ModeLabel,           // "Tilstand" / "Mode", read's line of the mode
    ConstantCurrent,     // the mode's name
    ConstantCurrentMode, // calibrate's line of the mode
    On,
    Off,
    OtherSettings, // calibrate: settings it did not change differ
    BurnSummary,   // %1 units burnt, %2 failed
    // doctor's report and advice; %1, %2, %3 are filled in.
    Bus,
    Id,
    Manufacturer,
    Product,
    Serial,
    Interface,
    Matches,
    Access,
    HeldBy,
    Reports,
    Usable,
    Rule,
    Group,
    Sensor,
    Bootloader,
    Neither,
    AccessGranted,
    AccessDenied,
    NodeMissing,
    Nobody,
    HolderOpen,
    HolderLocked,
    UnknownProgram,
    Unnumbered,
    Numbered,
    Input,
    Output,
    None,
    Bytes,
    AsExpected,
    NotAsExpected,
    NoDescriptor,
    CannotBeRead,
    Empty,
    Truncated,
    Malformed,
    RuleMissing,
    Member,
    NotInSession,
    NotMember,
    NoGroup,
    NoNodes,
    NotListed,
    Advisory,
    Unreadable,
    AdviceHeading,
    Simulated,
    PlugIn,
    InstallRule,
    ReloadUdev,
    UseSeat,
    JoinGroup,
    LogInAgain,
    CreateGroup,
    CloseOpen,
    CloseLocked,
    LayoutDiffers,
    FoundNoAccess, // the last line when a unit is there that this user may not open
    // report
    ReportFailed, // drawing the PDF failed
    // provision
    WaitingForUnits,
    WritingSettings,
    Checking,
    WritingReport,
    FirmwareWord,
    Kept,
    SettingsWritten,
    SettingsUnchanged,
    UnitOk,
    UnitFailed,       // %1: the reason
    NotRecorded,      // %1: the reason
    ProvisionSummary, // %1 provisioned, %2 failed
    NoImageForBootloader,
    NotBackAsSensor,
    UnitGone,
    SensorBreak,
    ReportFolderUnusable, // %1: the folder
    UpdateAttempt,        // %1 of %2: the progress label from the second attempt on
    // What each failed update's result means (the worker's results).
    ResultNotStarted,      // 0
    ResultNoBootloader,    // 3
    ResultNoImage,         // 4
    ResultNoTargetInfo,    // 6
    ResultBurnFailed,      // 7
    ResultVerifyFailed,    // 8
    ResultUserNotValid,    // 9
    ResultStartUserFailed, // 10
    ResultBootFailed,      // 11
    ResultNoExitCode,      // 12
    ResultStopped,         // 13
    ImageVersionDiffers,   // %1 the image, %2 its version, %3 the expected one
    ProvisionSummaryLost,  // %1 provisioned, %2 failed, %3 not recorded
    BurnSummaryLost,       // %1 burnt, %2 failed, %3 not recorded
    StoppingNow,           // a second Ctrl+C during a unit
    UnitStopped,           // the failure of a unit ended by it
    // A number option's value refused: %1 the option, %2 what it counts,
    // %3 and %4 its range, %5 its decimals.
    NumberOptionRange,    // not a number, or out of the range
    NumberOptionWhole,    // a fraction for an option of whole numbers
    NumberOptionDecimals, // more decimals than the option takes
    NumberOptionComma,    // a decimal comma
    Milliseconds,         // what the number options count
    Readings,
    Seconds,
    Microamperes,
    Factor,
    PdfToTerminal, // report -o - with standard output on a terminal
    Count          // not a text: how many there are
};
// The text in `language`; the tool's default, English, for any other.
const char* CliTextFor(CliText text, int language);

// The version of the JSON the tool prints: every object it prints says it
// in "schema", and its members change only with it.
inline constexpr int JsonSchema = 1;
// The units of currents in "currentUnit" (Latin-1, as JsonWriter takes
// strings), as the report's numbers name them.
inline constexpr char MicroamperesUnit[] = "\xB5"
                                           "A";
inline constexpr char MilliamperesUnit[] = "mA";

// A JSON document written as it goes; strings are given in Latin-1.
class JsonWriter {
public:
    // The object of one printed line, its "schema" member written.
    JsonWriter& BeginDocument();
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(const char* key);
    JsonWriter& String(const std::string& latin1);
    // Text that is UTF-8 already (messages, paths); a byte that is not
    // UTF-8 becomes U+FFFD, so the document stays valid.
    JsonWriter& Utf8String(const std::string& utf8);
    JsonWriter& Number(double value, int decimals);
    // A number as the form or the page shows it ("-10.00", "12500"), with
    // as many decimals; null when the text is no number.
    JsonWriter& NumberText(const std::string& text);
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

// `line` (UTF-8) cut to fit a terminal `columns` wide, one column short of
// it, so the cursor never wraps; unchanged when `columns` is 0 (unknown).
std::string FitToColumns(const std::string& line, int columns);

// A progress bar on a terminal, fitted to its width; plain lines at every
// tenth otherwise.
class Progress {
public:
    Progress(std::ostream& out, bool terminal, std::string label, std::function<int()> columns = nullptr);
    ~Progress() { Finish(); }
    void Update(unsigned percent);
    // A new label (a retry), shown with the next update whatever its value.
    void SetLabel(std::string label);
    void Finish();

private:
    std::ostream& out_;
    bool terminal_;
    std::string label_;
    std::function<int()> columns_;
    int shown_ = -1;
    bool finished_ = false;
};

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
    int Fail(int code, const CliMessage& reason) const;
    // The same for a reason that has no translation.
    int Fail(int code, const std::string& reason) const { return Fail(code, Untranslated(reason)); }
    // The reason the last Fail gave (UTF-8), for the production record.
    mutable std::string lastFailure;
    // Ends a command whose standard output takes no more: CliFailed, said
    // on standard error. False while it is fine.
    // "Error reading file! PATH: REASON" for a settings file refused, the
    // reason the system's when it could not be read, else that it is none.
    std::string SettingsFileRefusal(const std::string& path) const;
    // "An error occurred, file not saved! PATH: REASON" after a failed save.
    std::string SaveRefusal(const std::string& path) const;
    bool OutputFailed() const { return !io.out; }
    int FailOutput() const { return Fail(CliFailed, Text(CliText::OutputFailed)); }
    // Set by a command for which a reader that has gone is a good end (a
    // watch under | head -n 3): its output that did not get out is no fault.
    bool outputDoneWith = false;
};

// After a loop that Ctrl+C ended between units, with nothing said of it:
// on a terminal, ends the line where the terminal echoed ^C, so that the
// summary starts a line of its own.
inline void EndEchoedInterrupt(CliContext& context)
{
    if (context.io.stopRequested() && context.io.errIsTerminal) context.io.err << '\n' << std::flush;
}

// An error as the tool tells it: "PREFIX: reason" in the chosen language
// and `hint` (whole lines) on standard error, and with `json`
// {"schema": 1, "error": English, "message": chosen, "exit": code} on
// standard output, so that a script always gets an object and can match
// its error whatever the language. Gives back `code`.
int TellError(CliIo& io, bool json, int code, const std::string& prefix, const CliMessage& reason,
              const std::string& hint = "");
// The same for a reason that has no translation (UTF-8).
inline int TellError(CliIo& io, bool json, int code, const std::string& prefix, const std::string& reason,
                     const std::string& hint = "")
{
    return TellError(io, json, code, prefix, Untranslated(reason), hint);
}
// The members of that object but "schema", for a result object that stands
// for it.
void ErrorMembers(JsonWriter& json, const CliMessage& reason, int code);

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
// False with `error` set for an unknown option or a missing value. After
// "--" every word is positional.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionRule>& rules, ParsedArgs& parsed,
               std::string& error);

// The rule of an option that takes a number: the one place such a value is
// read. Minimum and maximum are in units of its last decimal (80000 for
// 0.80000 with 5 decimals); a number is digits with an optional minus and at
// most one full stop, whatever the locale.
struct NumberRule {
    std::int64_t minimum;
    std::int64_t maximum;
    int decimals; // 0: whole numbers only
    CliText what; // what it counts, for the reason
};
// Option `name`'s value in units of the rule's last decimal into `value`,
// untouched when the option is not given. False with `reason` set (UTF-8,
// in the context's language) for a value the rule refuses: what it takes,
// and the value given.
bool ReadNumberOption(const CliContext& context, const ParsedArgs& parsed, const char* name, const NumberRule& rule,
                      std::int64_t& value, std::string& reason);

// The subcommands; `args` are those after the subcommand's name, global
// options taken out.
int CmdList(CliContext& context, const std::vector<std::string>& args);
int CmdStatus(CliContext& context, const std::vector<std::string>& args);
int CmdRead(CliContext& context, const std::vector<std::string>& args);
int CmdWrite(CliContext& context, const std::vector<std::string>& args);
int CmdCalibrate(CliContext& context, const std::vector<std::string>& args);
int CmdBurn(CliContext& context, const std::vector<std::string>& args);
int CmdDoctor(CliContext& context, const std::vector<std::string>& args);
int CmdReport(CliContext& context, const std::vector<std::string>& args);
int CmdProvision(CliContext& context, const std::vector<std::string>& args);

// True for text that fits on one line: UTF-8 without control characters
// (an operator's name).
bool OneLineText(const std::string& text);

// A subcommand's usage error: the reason and a pointer to its help.
int UsageError(CliContext& context, const std::string& command, const std::string& reason);
