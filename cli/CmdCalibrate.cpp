// calibrate: the current output's calibration and its constant-current test
// mode, shown or changed as the window's current-calibration dialog does.
#include <cstddef>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/CliRecord.h"
#include "cli/CliSensor.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "form/CurrentCalibration.h"
#include "form/NumField.h"
#include "support/TextFormat.h"

namespace {

// The command-line option of each field, in the dialog's order.
const char* OptionOf(CurrentCalibField field)
{
    switch (field) {
    case CurrentCalibField::Offset:
        return "--offset";
    case CurrentCalibField::Factor:
        return "--factor";
    case CurrentCalibField::ConstantCurrent:
        return "--constant-current";
    }
    return "";
}

void Print(CliContext& context, const std::string& serial, const CurrentCalibParams& params, bool written)
{
    std::ostream& out = context.io.out;
    const int language = context.options.language;
    if (context.options.json) {
        JsonWriter json;
        json.BeginDocument().Key("serial").String(serial);
        json.Key("offset").Integer(params.offset);
        json.Key("factor").Number(params.factor / 100000.0, 5);
        json.Key("constantCurrent").Integer(params.constantCurrent).Key("currentUnit").String(MicroamperesUnit);
        json.Key("constantCurrentMode").Bool(params.constantCurrentMode != 0);
        json.Key("written").Bool(written).EndObject();
        out << json.Text() << '\n' << std::flush;
        return;
    }
    for (CurrentCalibField field : CurrentCalibFields) {
        out << Utf8(CurrentCalibLabel(field, language)) << ": "
            << CurrentCalibText(field, CurrentCalibValue(params, field));
        out << (field == CurrentCalibField::Factor ? "" : " uA") << '\n';
    }
    out << context.Text(CliText::ConstantCurrentMode) << ": "
        << context.Text(params.constantCurrentMode ? CliText::On : CliText::Off) << '\n';
    if (written) out << context.Text(CliText::Written) << '\n';
    out << std::flush;
}

// The names of what the sensor holds differently from what was sent, in
// the dialog's words where it has them (Latin-1).
std::string Differences(const SettingsRecord& sent, const SettingsRecord& held,
                        const CalibrationRecord& sentCalibration, const CalibrationRecord& heldCalibration,
                        int language)
{
    std::string names;
    auto add = [&names](bool differs, const char* name) {
        if (!differs) return;
        if (!names.empty()) names += ", ";
        names += name;
    };
    add(sentCalibration.CurrentOffset != heldCalibration.CurrentOffset,
        CurrentCalibLabel(CurrentCalibField::Offset, language));
    add(sentCalibration.CurrentFactor != heldCalibration.CurrentFactor,
        CurrentCalibLabel(CurrentCalibField::Factor, language));
    add(sent.ConstantCurrent != held.ConstantCurrent, CurrentCalibLabel(CurrentCalibField::ConstantCurrent, language));
    add(sent.Mode != held.Mode, "Mode");
    // The rest went out as it was read and must have stayed so.
    SettingsRecord rest = held;
    rest.ConstantCurrent = sent.ConstantCurrent;
    rest.Mode = sent.Mode;
    rest.Crc = sent.Crc;
    add(std::memcmp(&rest, &sent, sizeof rest) != 0, CliTextFor(CliText::OtherSettings, language));
    return names;
}

// The option's number rule: the dialog's range and decimals for the field.
NumberRule RuleOf(CurrentCalibField field)
{
    const FieldRange range = CurrentCalibRange(field);
    int decimals = 0;
    for (std::int32_t scale = range.scale; scale > 1; scale /= 10) ++decimals;
    return {range.minimum, range.maximum, decimals,
            field == CurrentCalibField::Factor ? CliText::Factor : CliText::Microamperes};
}

CliMessage FieldError(const CliContext& context, CurrentCalibField field)
{
    return context.Both(
        [field](const CliContext& in) { return Utf8(CurrentCalibFieldError(field, in.options.language)); });
}

// calibrate without its options: `row` gathers what the record keeps of the
// unit.
CliOutcome Calibrate(CliContext& context, const ParsedArgs& parsed, bool change, bool recording, RecordRow& row)
{
    const int language = context.options.language;
    CliSensor sensor(language);
    // No unit: the search said why, and there is no row.
    if (int found = ConnectSensor(context, sensor); found != CliDone) return {found, {}};
    const std::string serial = sensor.device->serial;
    row.serial = Utf8(serial);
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
    SettingsRecord& settings = sensor.form.settings;
    CalibrationRecord& calibration = sensor.calibration;
    if (!sensor.ReadSettings() || !GetCalibration(sensor, calibration))
        return failed(FailureCommunication, context.Both(FormMessage::CommunicationFailed));

    CurrentCalibParams params = CurrentCalibParamsFrom(settings, calibration, language);
    if (!change) {
        Print(context, serial, params, false);
        return {};
    }

    // As the dialog's OK: every field shows the sensor's value unless one is
    // given, and the first field it rejects ends the check.
    std::array<NumField, 3> inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const CurrentCalibField field = CurrentCalibFields[i];
        const FieldRange range = CurrentCalibRange(field);
        inputs[i].SetRange(range.minimum, range.maximum, range.scale);
        inputs[i].SetScaled(CurrentCalibValue(params, field));
        if (parsed.Has(OptionOf(field))) inputs[i].SetText(parsed.Value(OptionOf(field)));
    }
    if (const std::optional<CurrentCalibField> refused =
            AcceptCurrentCalibFields({&inputs[0], &inputs[1], &inputs[2]}, params))
        return failed(FailureCalibration, FieldError(context, *refused));
    if (parsed.Has("--constant-current")) params.constantCurrentMode = 1;
    if (parsed.Has("--no-constant-current")) params.constantCurrentMode = 0;

    // Calibration first, then the settings as read with only the mode and
    // the constant current changed. The second write is tried even when the
    // first failed, as the window's is, though the failure has ended the
    // connection then.
    ApplyCurrentCalibParams(params, sensor.form.view, settings, calibration);
    sensor.communicationFailed = false;
    SetCalibration(sensor, calibration);
    SetSettings(sensor, settings);
    // From here on the unit may hold what was sent.
    row.settingsWritten = WrittenUnknown;
    if (sensor.communicationFailed) return failed(FailureCommunication, context.Both(FormMessage::CommunicationFailed));

    const SettingsRecord sentSettings = settings;
    const CalibrationRecord sentCalibration = calibration;
    CalibrationRecord heldCalibration{};
    if (!sensor.ReadSettings() || !GetCalibration(sensor, heldCalibration))
        return failed(FailureCommunication, context.Both(FormMessage::CommunicationFailed));
    // Read back: the calibration the unit holds, whether or not it is what
    // was sent, and its settings where they are what was sent.
    RecordCalibration(row, heldCalibration);
    const bool settingsHeld = std::memcmp(&sentSettings, &settings, offsetof(SettingsRecord, Crc)) == 0;
    row.settingsWritten = settingsHeld ? WrittenYes : WrittenNo;
    if (settingsHeld) RecordSettings(row, settings);
    if (!Differences(sentSettings, settings, sentCalibration, heldCalibration, language).empty()) {
        return failed(FailureVerifyMismatch, context.Both([&](const CliContext& in) {
            const int said = in.options.language;
            return Format(in.Text(CliText::VerifyFailed),
                          Utf8(Differences(sentSettings, settings, sentCalibration, heldCalibration, said)));
        }));
    }
    Print(context, serial, params, true);
    return {};
}

} // namespace

int CmdCalibrate(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    std::vector<OptionRule> rules = {
        {"--offset", true}, {"--factor", true}, {"--constant-current", true}, {"--no-constant-current", false}};
    rules.insert(rules.end(), std::begin(RecordOptionRules), std::end(RecordOptionRules));
    if (!ParseArgs(args, rules, parsed, error)) return UsageError(context, "calibrate", error);
    if (!parsed.positional.empty()) return UsageError(context, "calibrate", "unexpected " + parsed.positional.front());
    if (parsed.Has("--constant-current") && parsed.Has("--no-constant-current"))
        return UsageError(context, "calibrate", "--constant-current and --no-constant-current exclude each other");
    if (std::string problem = RecordOptionsProblem(parsed); !problem.empty())
        return UsageError(context, "calibrate", problem);
    bool change = parsed.Has("--no-constant-current");
    // A value the dialog would refuse is refused before any unit is touched,
    // with nothing recorded, in the dialog's order.
    for (CurrentCalibField field : CurrentCalibFields) {
        std::int64_t value = 0;
        if (std::string reason; !ReadNumberOption(context, parsed, OptionOf(field), RuleOf(field), value, reason))
            return UsageError(context, "calibrate", reason);
        change = change || parsed.Has(OptionOf(field));
    }
    // Only a change is recorded: showing the calibration changes no unit.
    CommandRecord record(context, parsed, "calibrate", change);
    if (!record.Check()) return CliFailed;
    RecordRow row = record.Start();
    const CliOutcome outcome = Calibrate(context, parsed, change, record.Active(), row);
    if (record.Active() && !row.serial.empty() && !record.AppendOne(row, outcome)) return CliFailed;
    return outcome.code;
}
