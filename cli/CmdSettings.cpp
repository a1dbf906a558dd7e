// read and write: the sensor's settings as the form shows them, to the
// terminal or a settings file, and a settings file to the sensor.
#include <cstddef>
#include <cstring>
#include <iomanip>
#include <istream>
#include <ostream>

#include "cli/CliContext.h"
#include "cli/CliSensor.h"
#include "form/SettingsFile.h"

namespace {

constexpr int Temperatures[] = {IdJto, IdTt1, IdTt2, IdSt, IdHt};

struct FieldRow {
    const char* key; // the settings file's element name
    int fieldId;     // 0: not a numeric field
    int labelId;
};
const FieldRow Rows[] = {
    {"Jto", IdJto, IdJtoLabel}, {"Jtf", IdJtf, IdJtfLabel}, {"Tt1", IdTt1, IdTt1Label},
    {"Tt2", IdTt2, IdTt2Label}, {"St", IdSt, IdStLabel},    {"Ht", IdHt, IdHtLabel},
};

const char* UnitText(bool fahrenheit)
{
    return fahrenheit ? "\xB0"
                        "F"
                      : "\xB0"
                        "C";
}

// Mode names are the same in both languages but for constant current;
// JSON always takes the English ones.
const char* ModeName(int mode, int language = LanguageEnglish)
{
    switch (mode) {
    case ModeTransmitter:
        return "transmitter";
    case ModeSwitch:
        return "switch";
    case ModeConstantCurrent:
        return CliTextFor(CliText::ConstantCurrent, language);
    }
    return CliTextFor(CliText::Unknown, language);
}

std::string NameOf(const SettingsRecord& record)
{
    return std::string(record.Name, strnlen(record.Name, sizeof record.Name));
}

// One value of the record as the form shows it.
struct Shown {
    const char* key;
    std::string text;
};

// The record as the form shows it in `fahrenheit`, element by element.
std::vector<Shown> ShownValues(const SettingsRecord& record, bool fahrenheit)
{
    PlainSettingsForm form;
    if (fahrenheit) form.ChangeUnit(true);
    FillForm(form.view, record, fahrenheit);
    std::vector<Shown> values;
    values.push_back({"Fahrenheit", (record.Flags & FlagFahrenheit) ? "1" : "0"});
    values.push_back({"Mode", ModeName(record.Mode)});
    for (const FieldRow& row : Rows) values.push_back({row.key, form.view.Field(row.fieldId).Text()});
    values.push_back({"SwitchInv", record.SwitchInv ? "1" : "0"});
    values.push_back({"Name", NameOf(record)});
    return values;
}

struct Change {
    const char* key;
    std::string from;
    std::string to;
};

// What differs between two records, shown in one unit.
std::vector<Change> Differences(const SettingsRecord& from, const SettingsRecord& to, bool fahrenheit)
{
    std::vector<Shown> before = ShownValues(from, fahrenheit);
    std::vector<Shown> after = ShownValues(to, fahrenheit);
    std::vector<Change> changes;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i].text != after[i].text) changes.push_back({before[i].key, before[i].text, after[i].text});
    // Values the form does not show, and differences its rounding hides.
    auto raw = [&](const char* key, bool differs, long a, long b) {
        bool listed = false;
        for (const Change& change : changes) listed = listed || std::strcmp(change.key, key) == 0;
        if (differs && !listed) changes.push_back({key, std::to_string(a), std::to_string(b)});
    };
    raw("Jto", from.Jto != to.Jto, from.Jto, to.Jto);
    raw("Jtf", from.Jtf != to.Jtf, from.Jtf, to.Jtf);
    raw("Tt1", from.Tt1 != to.Tt1, from.Tt1, to.Tt1);
    raw("Tt2", from.Tt2 != to.Tt2, from.Tt2, to.Tt2);
    raw("St", from.St != to.St, from.St, to.St);
    raw("Ht", from.Ht != to.Ht, from.Ht, to.Ht);
    const auto otherFlags = static_cast<std::uint16_t>(~FlagFahrenheit);
    raw("Flags", (from.Flags & otherFlags) != (to.Flags & otherFlags), from.Flags, to.Flags);
    raw("ConstantCurrent", from.ConstantCurrent != to.ConstantCurrent, from.ConstantCurrent, to.ConstantCurrent);
    return changes;
}

// The field's label, as the form in `language` shows it.
std::string LabelFor(PlainFormView& view, int labelId)
{
    std::string text;
    view.LabelText(labelId, text);
    return text;
}

void PrintChanges(CliContext& context, const std::vector<Change>& changes, bool fahrenheit)
{
    std::ostream& out = context.io.out;
    for (const Change& change : changes) {
        bool temperature = false;
        for (const FieldRow& row : Rows)
            if (std::strcmp(row.key, change.key) == 0 && row.fieldId != IdJtf) temperature = true;
        std::string unit = temperature ? std::string(" ") + UnitText(fahrenheit) : "";
        out << std::left << std::setw(11) << change.key << ' ' << Utf8(change.from) << " -> " << Utf8(change.to)
            << Utf8(unit) << '\n';
    }
}

void ChangesJson(JsonWriter& json, const std::vector<Change>& changes)
{
    json.Key("changes").BeginArray();
    for (const Change& change : changes)
        json.BeginObject()
            .Key("field")
            .String(change.key)
            .Key("from")
            .String(change.from)
            .Key("to")
            .String(change.to)
            .EndObject();
    json.EndArray();
}

// The form's check before a value leaves it; false with the form's message
// printed.
bool FormValid(CliContext& context, CliSensor& sensor)
{
    FormProblem problem = ValidateForm(sensor.form.view);
    if (!problem) return true;
    context.Fail(CliFailed, Utf8(ProblemText(sensor.form.view, problem, context.options.language)));
    return false;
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
    if (!sensor.ReadSettings()) return context.Fail(CliFailed, context.Text(FormMessage::CommunicationFailed));
    // Shown in the sensor's own unit unless Fahrenheit is asked for.
    if (parsed.Has("--fahrenheit") && !sensor.form.fahrenheit) {
        sensor.ApplyUnit(true);
        sensor.FillForm();
    }
    PlainSettingsForm& form = sensor.form;
    std::ostream& out = context.io.out;

    if (!output.empty()) {
        if (!FormValid(context, sensor)) return CliFailed;
        if (toStandardOutput) {
            out << SettingsFileText(form.view, form.fahrenheit) << std::flush;
            return out ? CliDone : context.Fail(CliFailed, context.Text(FormMessage::SaveFailed));
        }
        if (!SaveSettingsFile(output.c_str(), form.view, form.fahrenheit))
            return context.Fail(CliFailed, context.Text(FormMessage::SaveFailed));
        if (context.options.json) {
            JsonWriter json;
            // The path is UTF-8 as the command line gave it.
            json.BeginObject().Key("serial").String(sensor.device->serial).Key("saved").Utf8String(output).EndObject();
            out << json.Text() << '\n' << std::flush;
        } else {
            // The path goes in as it was given (UTF-8, any length).
            const std::string saved = context.Text(CliText::Saved);
            const std::size_t at = saved.find("%s");
            context.io.err << saved.substr(0, at) << output << saved.substr(at + 2) << '\n' << std::flush;
        }
        return CliDone;
    }

    const SettingsRecord& record = form.settings;
    if (context.options.json) {
        JsonWriter json;
        json.BeginObject().Key("serial").String(sensor.device->serial);
        json.Key("unit").String(form.fahrenheit ? "F" : "C").Key("mode").String(ModeName(record.Mode));
        for (const FieldRow& row : Rows) json.Key(row.key).String(form.view.Field(row.fieldId).Text());
        json.Key("SwitchInv").Bool(form.view.Checked(IdSwitchInv)).Key("Name").String(form.view.NameText());
        json.Key("ConstantCurrent").Integer(record.ConstantCurrent).EndObject();
        out << json.Text() << '\n' << std::flush;
        return CliDone;
    }
    auto line = [&](const std::string& label, const std::string& value) {
        out << std::left << std::setw(26) << Utf8(label) << ' ' << Utf8(value) << '\n';
    };
    const int language = context.options.language;
    line(LabelFor(form.view, IdUnitGroup), UnitText(form.fahrenheit));
    line(CliTextFor(CliText::ModeLabel, language), ModeName(record.Mode, language));
    for (const FieldRow& row : Rows) {
        std::string value = form.view.Field(row.fieldId).Text();
        for (int id : Temperatures)
            if (id == row.fieldId) value += std::string(" ") + UnitText(form.fahrenheit);
        line(LabelFor(form.view, row.labelId), value);
    }
    line(LabelFor(form.view, IdSwitchInvLabel),
         CliTextFor(form.view.Checked(IdSwitchInv) ? CliText::Yes : CliText::No, language));
    line(LabelFor(form.view, IdNameLabel), form.view.NameText());
    out << std::flush;
    return CliDone;
}

int CmdWrite(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {{"--dry-run", false}, {"--yes", false}}, parsed, error))
        return UsageError(context, "write", error);
    if (parsed.positional.size() != 1)
        return UsageError(context, "write",
                          parsed.positional.empty() ? "no settings file given" : "one settings file only");
    const std::string path = parsed.positional.front();

    CliSensor sensor(context.options.language);
    if (int found = ConnectSensor(context, sensor); found != CliDone) return found;
    if (!sensor.ReadSettings()) return context.Fail(CliFailed, context.Text(FormMessage::CommunicationFailed));
    const SettingsRecord held = sensor.form.settings;

    // The window's steps: the file into the form, the form's check, then
    // what Send writes into the record.
    // "-" is standard input, as a pipe gives it.
    const bool loaded =
        path == "-" ? ApplySettingsStream(context.io.in, sensor.form) : ApplySettingsFile(path.c_str(), sensor.form);
    if (!loaded) return context.Fail(CliFailed, context.Text(FormMessage::LoadFailed));
    if (!FormValid(context, sensor)) return CliFailed;
    SettingsRecord wanted = sensor.form.settings;
    WriteSettings(sensor.form.view, sensor.form.fahrenheit, wanted);
    wanted.Seal();

    const bool fahrenheit = sensor.form.fahrenheit;
    std::vector<Change> changes = Differences(held, wanted, fahrenheit);
    std::ostream& out = context.io.out;
    // One object whatever happens: a failed verification goes into it.
    auto report = [&](bool written, bool verified, const std::string& error = "") {
        if (context.options.json) {
            JsonWriter json;
            json.BeginObject().Key("serial").String(sensor.device ? sensor.device->serial : "");
            ChangesJson(json, changes);
            json.Key("written").Bool(written).Key("verified").Bool(verified);
            if (!error.empty()) ErrorMembers(json, error, CliFailed);
            json.EndObject();
            out << json.Text() << '\n';
        }
        out << std::flush;
    };
    if (!context.options.json) PrintChanges(context, changes, fahrenheit);
    if (changes.empty()) {
        report(false, false);
        context.io.err << context.Text(CliText::NothingToChange) << '\n' << std::flush;
        return CliDone;
    }
    if (parsed.Has("--dry-run")) {
        report(false, false);
        context.io.err << context.Text(CliText::DryRun) << '\n' << std::flush;
        return CliDone;
    }
    if (!parsed.Has("--yes")) {
        if (!context.io.inIsTerminal) return context.Fail(CliUsage, context.Text(CliText::NotATerminal));
        out << std::flush;
        if (!Confirmed(context)) return context.Fail(CliFailed, context.Text(CliText::Cancelled));
    }

    SetSettings(sensor, wanted);
    if (sensor.communicationFailed) return context.Fail(CliFailed, context.Text(FormMessage::CommunicationFailed));
    if (!sensor.ReadSettings()) return context.Fail(CliFailed, context.Text(FormMessage::CommunicationFailed));
    std::vector<Change> differing = Differences(wanted, sensor.form.settings, fahrenheit);
    // Whatever the form does not show counts as well (the CRC aside).
    if (differing.empty() && std::memcmp(&wanted, &sensor.form.settings, offsetof(SettingsRecord, Crc)) != 0)
        differing.push_back({"record", "", ""});
    if (!differing.empty()) {
        std::string fields;
        for (const Change& change : differing) fields += (fields.empty() ? "" : ", ") + std::string(change.key);
        char line[400];
        std::snprintf(line, sizeof line, CliTextFor(CliText::VerifyFailed, context.options.language), fields.c_str());
        report(true, false, Utf8(line));
        return TellError(context.io, false, CliFailed, "hxr820b", Utf8(line));
    }
    report(true, true);
    if (!context.options.json) context.io.err << context.Text(CliText::Written) << '\n' << std::flush;
    return CliDone;
}
