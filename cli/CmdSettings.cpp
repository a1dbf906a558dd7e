// read and write: the sensor's settings as the form shows them, to the
// terminal or a settings file, and a settings file to the sensor.
#include <cstddef>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/CliRecord.h"
#include "cli/CliSensor.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/SettingsSteps.h"
#include "form/SettingsFile.h"
#include "support/NumberText.h"
#include "support/TextColumns.h"
#include "support/TextFormat.h"

namespace {

// The field's label, as the form in `language` shows it.
std::string LabelFor(PlainFormView& view, int labelId)
{
    std::string text;
    // Every id asked for is a label of the form: none is missing.
    if (!view.LabelText(labelId, text)) return {};
    return text;
}

// One of the form's numeric fields (Jto ... Ht).
bool IsField(const std::string& key)
{
    for (const FieldRow& row : FieldRows)
        if (key == row.key) return true;
    return false;
}

// A field's value the form's rounding hides, from the record's own number
// (hundredths of a degree Celsius, of the factor's 100000) to the unit the
// others are shown in; empty when it is no number.
std::string RawFieldText(const SettingsChange& change, const std::string& text, bool fahrenheit)
{
    const std::string key = change.key;
    double value = 0;
    if (!ParseDecimal(text, value)) return {};
    if (key == "Jtf") return FixedText(value / 100000, 5);
    if (!fahrenheit) return FixedText(value / 100, 2);
    const bool difference = key == "Jto" || key == "Ht";
    return FixedText(value / 100 * 1.8 + (difference ? 0 : 32), 3);
}

// One side of a change as read's member of that name has it: a number of
// the fields in `fahrenheit`, a boolean, the unit's letter or a text.
void ChangedValue(JsonWriter& json, const SettingsChange& change, const std::string& text, bool fahrenheit)
{
    const std::string key = change.key;
    if (key == "Fahrenheit") {
        json.String(text == "1" ? "F" : "C");
    } else if (key == "SwitchInv") {
        json.Bool(text == "1");
    } else if (key == "Mode" || key == "Name") {
        json.String(text);
    } else if (!change.raw || !IsField(key)) {
        // As the form shows it, or a whole number the form does not show.
        json.NumberText(text);
    } else if (const std::string shown = RawFieldText(change, text, fahrenheit); shown.empty()) {
        json.Null();
    } else {
        json.NumberText(shown);
    }
}

void PrintChanges(CliContext& context, const std::vector<SettingsChange>& changes, bool fahrenheit)
{
    std::ostream& out = context.io.out;
    for (const SettingsChange& change : changes) {
        bool temperature = false;
        for (const FieldRow& row : FieldRows)
            if (std::strcmp(row.key, change.key) == 0 && row.fieldId != IdJtf) temperature = true;
        std::string unit = temperature ? std::string(" ") + UnitText(fahrenheit) : "";
        // A difference the rounding hides is shown finer, in the same unit.
        const bool raw = change.raw && IsField(change.key);
        const std::string from = raw ? RawFieldText(change, change.from, fahrenheit) : change.from;
        const std::string to = raw ? RawFieldText(change, change.to, fahrenheit) : change.to;
        out << PadToColumns(change.key, 11) << ' ' << Utf8(from) << " -> " << Utf8(to) << Utf8(unit) << '\n';
    }
}

// The changes under the names and in the types of read's members.
void ChangesJson(JsonWriter& json, const std::vector<SettingsChange>& changes, bool fahrenheit)
{
    json.Key("unit").String(fahrenheit ? "F" : "C").Key("currentUnit").String(MicroamperesUnit);
    json.Key("changes").BeginArray();
    for (const SettingsChange& change : changes) {
        json.BeginObject().Key("field").String(JsonName(change.key)).Key("from");
        ChangedValue(json, change, change.from, fahrenheit);
        ChangedValue(json.Key("to"), change, change.to, fahrenheit);
        json.EndObject();
    }
    json.EndArray();
}

bool Confirmed(CliContext& context)
{
    context.io.err << context.Text(CliText::ConfirmWrite) << std::flush;
    std::string answer;
    if (!std::getline(context.io.in, answer)) return false;
    for (char& c : answer)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return answer == "y" || answer == "yes" || answer == "j" || answer == "ja";
}

} // namespace

int CmdRead(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {{"-o", true}, {"--output", true}, {"--fahrenheit", false}}, parsed, error))
        return UsageError(context, "read", error);
    if (!parsed.positional.empty()) return UsageError(context, "read", "unexpected " + parsed.positional.front());
    const std::string output = parsed.Has("-o") ? parsed.Value("-o") : parsed.Value("--output");
    if ((parsed.Has("-o") || parsed.Has("--output")) && output.empty())
        return UsageError(context, "read", "-o needs a file name");
    // Standard output then holds the file and nothing else.
    const bool toStandardOutput = output == "-";
    if (toStandardOutput && context.options.json)
        return UsageError(context, "read", "-o - writes the file to standard output: it cannot go with --json");

    CliSensor sensor(context.options.language);
    if (int found = ConnectSensor(context, sensor); found != CliDone) return found;
    if (!sensor.ReadSettings()) return context.Fail(CliFailed, context.Both(FormMessage::CommunicationFailed));
    // Shown in the sensor's own unit unless Fahrenheit is asked for.
    if (parsed.Has("--fahrenheit") && !sensor.form.fahrenheit) {
        sensor.ApplyUnit(true);
        sensor.FillForm();
    }
    PlainSettingsForm& form = sensor.form;
    std::ostream& out = context.io.out;

    if (!output.empty()) {
        // The form's check before a value leaves it.
        if (FormProblem problem = ValidateForm(form.view))
            return context.Fail(CliFailed, FormProblemMessage(problem, context.options.language));
        if (toStandardOutput) {
            out << SettingsFileText(form.view, form.fahrenheit) << std::flush;
            return out ? CliDone : context.Fail(CliFailed, context.Both(FormMessage::SaveFailed));
        }
        if (!SaveSettingsFile(output.c_str(), form.view, form.fahrenheit))
            return context.Fail(CliFailed,
                                context.Both([&output](const CliContext& in) { return in.SaveRefusal(output); }));
        if (context.options.json) {
            JsonWriter json;
            // The path is UTF-8 as the command line gave it.
            json.BeginDocument().Key("serial").String(sensor.device->serial);
            json.Key("saved").Utf8String(output).EndObject();
            out << json.Text() << '\n' << std::flush;
        } else {
            // The path goes in as it was given (UTF-8, any length).
            context.io.err << Format(context.Text(CliText::Saved), output) << '\n' << std::flush;
        }
        return CliDone;
    }

    const SettingsRecord& record = form.settings;
    if (context.options.json) {
        // The fields' numbers as the form shows them, the temperatures in
        // "unit"; the constant current, which the form does not show, in
        // microamperes.
        JsonWriter json;
        json.BeginDocument().Key("serial").String(sensor.device->serial);
        json.Key("unit").String(form.fahrenheit ? "F" : "C").Key("mode").String(ModeName(record.Mode));
        for (const FieldRow& row : FieldRows)
            json.Key(JsonName(row.key)).NumberText(form.view.Field(row.fieldId).Text());
        json.Key("switchInv").Bool(form.view.Checked(IdSwitchInv)).Key("name").String(form.view.NameText());
        json.Key("constantCurrent").Integer(record.ConstantCurrent).Key("currentUnit").String(MicroamperesUnit);
        json.EndObject();
        out << json.Text() << '\n' << std::flush;
        return CliDone;
    }
    auto line = [&](const std::string& label, const std::string& value) {
        out << PadToColumns(Utf8(label), 26) << ' ' << Utf8(value) << '\n';
    };
    const int language = context.options.language;
    line(LabelFor(form.view, IdUnitGroup), UnitText(form.fahrenheit));
    line(CliTextFor(CliText::ModeLabel, language), ModeName(record.Mode, language));
    for (const FieldRow& row : FieldRows) {
        std::string value = form.view.Field(row.fieldId).Text();
        for (int id : TemperatureFields)
            if (id == row.fieldId) value += std::string(" ") + UnitText(form.fahrenheit);
        line(LabelFor(form.view, row.labelId), value);
    }
    line(LabelFor(form.view, IdSwitchInvLabel),
         CliTextFor(form.view.Checked(IdSwitchInv) ? CliText::Yes : CliText::No, language));
    line(LabelFor(form.view, IdNameLabel), form.view.NameText());
    out << std::flush;
    return CliDone;
}

namespace {

// write without its options, the file's bytes read and checked: `row`
// gathers what the record keeps of the unit.
CliOutcome Write(CliContext& context, const ParsedArgs& parsed, const std::string& bytes, bool recording,
                 RecordRow& row)
{
    const std::string path = parsed.positional.front();
    CliSensor sensor(context.options.language);
    // No unit: the search said why, and there is no row.
    if (int found = ConnectSensor(context, sensor); found != CliDone) return {found, {}};
    row.serial = Utf8(sensor.device->serial);
    RecordSettingsFile(row, path, bytes);
    auto failed = [&](const char* code, const CliMessage& reason) {
        row.failureCode = code;
        return context.Failure(CliFailed, reason);
    };
    if (recording) {
        StatusReply status;
        if (!GetStatus(sensor, status))
            return failed(FailureCommunication, context.Both(FormMessage::CommunicationFailed));
        RecordStatus(row, status, false);
    }
    if (!sensor.ReadSettings()) return failed(FailureCommunication, context.Both(FormMessage::CommunicationFailed));
    const SettingsRecord held = sensor.form.settings;

    // The window's steps: the file into the form, the form's check, then
    // what Send writes into the record. The bytes passed both before the
    // unit was touched; the form's check is the form's all the same.
    if (!ApplySettingsBuffer(bytes.data(), bytes.size(), sensor.form))
        return failed(FailureSettingsFile,
                      context.Both([&path](const CliContext& in) { return in.SettingsFileRefusal(path); }));
    if (FormProblem problem = ValidateForm(sensor.form.view))
        return failed(FailureSettingsFile, FormProblemMessage(problem, context.options.language));
    SettingsRecord wanted = sensor.form.settings;
    WriteSettings(sensor.form.view, sensor.form.fahrenheit, wanted);
    wanted.Seal();

    const bool fahrenheit = sensor.form.fahrenheit;
    std::vector<SettingsChange> changes = SettingsDifferences(held, wanted, fahrenheit);
    std::ostream& out = context.io.out;
    // One object whatever happens: a failed verification goes into it.
    auto report = [&](bool written, bool verified, const CliMessage& error = {}) {
        if (context.options.json) {
            JsonWriter json;
            json.BeginDocument().Key("serial").String(sensor.device ? sensor.device->serial : "");
            ChangesJson(json, changes, fahrenheit);
            json.Key("written").Bool(written).Key("verified").Bool(verified);
            if (!error.Empty()) ErrorMembers(json, error, CliFailed);
            json.EndObject();
            out << json.Text() << '\n';
        }
        out << std::flush;
    };
    if (!context.options.json) PrintChanges(context, changes, fahrenheit);
    if (changes.empty()) {
        // Read and found the same: the unit holds the file's values.
        RecordSettings(row, held);
        report(false, false);
        context.io.err << context.Text(CliText::NothingToChange) << '\n' << std::flush;
        return {};
    }
    if (parsed.Has("--dry-run")) {
        report(false, false);
        context.io.err << context.Text(CliText::DryRun) << '\n' << std::flush;
        return {};
    }
    if (!parsed.Has("--yes")) {
        if (!context.io.inIsTerminal) return context.Failure(CliUsage, context.Both(CliText::NotATerminal));
        out << std::flush;
        if (!Confirmed(context)) return failed(FailureCancelled, context.Both(CliText::Cancelled));
    }

    const WriteResult written = WriteVerified(sensor, wanted, context.options.language);
    if (written.outcome == WriteOutcome::CommunicationFailed) {
        // Sent, but whether the unit took it is not known.
        row.settingsWritten = WrittenUnknown;
        return failed(FailureCommunication, written.failure);
    }
    if (written.outcome == WriteOutcome::Differs) {
        report(true, false, written.failure);
        row.failureCode = FailureVerifyMismatch;
        // The object above stands for the error object: said on standard
        // error only.
        return {TellError(context.io, false, CliFailed, "hxr820b", written.failure), written.failure};
    }
    // Read back the same: what the unit now holds.
    row.settingsWritten = WrittenYes;
    RecordSettings(row, sensor.form.settings);
    CalibrationRecord calibration{};
    if (recording && GetCalibration(sensor, calibration)) RecordCalibration(row, calibration);
    report(true, true);
    if (!context.options.json) context.io.err << context.Text(CliText::Written) << '\n' << std::flush;
    return {};
}

} // namespace

int CmdWrite(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    std::vector<OptionRule> rules = {{"--dry-run", false}, {"--yes", false}};
    rules.insert(rules.end(), std::begin(RecordOptionRules), std::end(RecordOptionRules));
    if (!ParseArgs(args, rules, parsed, error)) return UsageError(context, "write", error);
    if (parsed.positional.size() != 1)
        return UsageError(context, "write",
                          parsed.positional.empty() ? "no settings file given" : "one settings file only");
    if (std::string problem = RecordOptionsProblem(parsed); !problem.empty())
        return UsageError(context, "write", problem);
    // The file is read once ("-" is standard input, as a pipe gives it),
    // and a file the form refuses is refused before any unit is touched,
    // with nothing recorded: no unit had anything to do with it.
    const std::string path = parsed.positional.front();
    std::string bytes;
    const bool read = path == "-" ? ReadSettingsBytes(context.io.in, bytes) : ReadSettingsBytes(path.c_str(), bytes);
    PlainSettingsForm checked(context.options.language);
    if (!read || !ApplySettingsBuffer(bytes.data(), bytes.size(), checked))
        return context.Fail(CliFailed,
                            context.Both([&path](const CliContext& in) { return in.SettingsFileRefusal(path); }));
    if (FormProblem problem = ValidateForm(checked.view))
        return context.Fail(CliFailed, FormProblemMessage(problem, context.options.language));
    // A dry run changes no unit: nothing to record.
    CommandRecord record(context, parsed, "write", !parsed.Has("--dry-run"));
    if (!record.Check()) return CliFailed;

    RecordRow row = record.Start();
    const CliOutcome outcome = Write(context, parsed, bytes, record.Active(), row);
    // A unit was there: its row, good or bad.
    if (record.Active() && !row.serial.empty() && outcome.code != CliUsage && !record.AppendOne(row, outcome))
        return CliFailed;
    return outcome.code;
}
