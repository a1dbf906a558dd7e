// provision: the production station. Every unit that shows up (a sensor or a
// bootloader) is taken once: its firmware updated, its settings written and
// verified, checked, reported and recorded, one line each, until Ctrl+C.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <ostream>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/CliRecord.h"
#include "cli/CliSensor.h"
#include "cli/CliUpdate.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/SettingsSteps.h"
#include "cli/StationLoop.h"
#include "firmware/FirmwareFile.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FwUpdate.h"
#include "form/SettingsFile.h"
#include "report/ReportContent.h"
#include "report/ReportPdf.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/NumberText.h"
#include "support/SaveFile.h"
#include "support/TextFormat.h"

namespace {

// How long a unit has to come back as a sensor after its firmware update.
constexpr std::uint32_t ReturnTimeoutMs = 15000;

struct ProvisionOptions {
    std::string image;
    std::string expectFirmware;
    std::string settings;
    std::string reportDir;
    bool once = false;
    bool bell = false;
};

// Where a unit's time went, in microseconds on the clock.
struct UnitTimes {
    std::uint64_t burn = 0;
    std::uint64_t pauses = 0; // the settle pause a unit that has just shown up in bootloader mode gets
    std::uint64_t settings = 0;
    std::uint64_t report = 0;
    std::uint64_t record = 0;
    std::uint64_t total = 0;
    std::uint64_t Rest() const
    {
        const std::uint64_t known = burn + pauses + settings + report + record;
        return total > known ? total - known : 0;
    }
};

enum class FirmwareStep { None, Updated, Kept };
enum class SettingsStep { None, Written, Unchanged };

struct UnitResult {
    std::string serial; // Latin-1, as discovery stores it
    bool bootloader = false;
    RecordRow row; // what is known of the unit, as the record keeps it
    FirmwareStep firmware = FirmwareStep::None;
    SettingsStep settings = SettingsStep::None;
    std::string reportPath;
    CliOutcome outcome; // told in the unit's line, kept in its row
    bool recorded = false;
    bool local = false;        // recorded in the station's journal only
    std::string recordFailure; // UTF-8
    UnitTimes times;
};

// A unit's failure, with its record's code in the row.
CliOutcome UnitFailure(RecordRow& row, const CliMessage& reason, const std::string& code)
{
    row.failureCode = code;
    return {CliFailed, reason};
}

// With --expect-firmware, the image's own version text must start with it:
// else the station would keep every unit that holds the expected version
// and burn the others with another one. Failed with the refusal.
CliOutcome ImageMatches(const CliContext& context, const ProvisionOptions& options,
                        const std::vector<std::uint8_t>& image)
{
    if (options.expectFirmware.empty()) return {};
    const std::string version = ImageVersionText(image);
    if (version.compare(0, options.expectFirmware.size(), options.expectFirmware) == 0) return {};
    // The path and the expected text are UTF-8 as given, the image's text is
    // the sensor's (Latin-1).
    return {CliFailed, context.Both([&](const CliContext& in) {
                return Format(in.Text(CliText::ImageVersionDiffers), options.image, Utf8(version),
                              options.expectFirmware);
            })};
}

CliMessage ImageRefusalMessage(const CliContext& context, const std::string& path, const FirmwareFileFault& fault)
{
    return context.Both([&](const CliContext& in) { return ImageRefusal(in, path, fault); });
}

class Station {
public:
    Station(CliContext& context, const ProvisionOptions& options, CommandRecord& record)
        : context_(context), options_(options), record_(record), loop_(context, LineUnits::SensorsAndBootloaders)
    {}
    int Run();

private:
    // A unit new on the line, provisioned, recorded and told; false when
    // the station ends after it.
    bool Take(const LineUnit& found);
    void Provision(UnitResult& unit);
    // The steps of a unit; the first that fails ends it.
    CliOutcome Firmware(UnitResult& unit, CliSensor& sensor);
    CliOutcome Settings(UnitResult& unit, CliSensor& sensor);
    CliOutcome Check(UnitResult& unit, CliSensor& sensor);
    CliOutcome Report(UnitResult& unit, CliSensor& sensor);
    void Record(UnitResult& unit);
    void Tell(const UnitResult& unit);
    void Progress(const UnitResult& unit, CliText step);
    // A stop asked for during a unit is said once; the unit is finished.
    void NoteStop();
    std::string Text(CliText text) const { return context_.Text(text); }
    CliMessage Both(CliText text) const { return context_.Both(text); }
    CliMessage Both(FormMessage message) const { return context_.Both(message); }

    CliContext& context_;
    const ProvisionOptions& options_;
    CommandRecord& record_;
    StationLoop loop_;
    int provisioned_ = 0;
    int failed_ = 0;
    int notRecorded_ = 0;
    int local_ = 0;
    bool recordStop_ = false; // ended for the record although the unit's row is kept
};

void Station::NoteStop()
{
    if (loop_.Stopping() || !context_.io.stopRequested()) return;
    loop_.Stopping() = true;
    // The terminal has echoed ^C where the cursor stood.
    if (context_.io.errIsTerminal) context_.io.err << '\n';
    context_.io.err << "hxr820b: " << Text(CliText::Stopping) << '\n' << std::flush;
}

void Station::Progress(const UnitResult& unit, CliText step)
{
    NoteStop();
    context_.io.err << Utf8(unit.serial) << ": " << Text(step) << '\n' << std::flush;
}

CliOutcome Station::Firmware(UnitResult& unit, CliSensor& sensor)
{
    if (options_.image.empty()) {
        if (unit.bootloader) return UnitFailure(unit.row, Both(CliText::NoImageForBootloader), FailureNoImage);
        return {};
    }
    if (!unit.bootloader && !options_.expectFirmware.empty() &&
        unit.row.firmwareBefore.compare(0, options_.expectFirmware.size(), options_.expectFirmware) == 0) {
        unit.firmware = FirmwareStep::Kept;
        return {};
    }
    // The image is read once for this unit and checked: the file may have
    // been replaced since the last one. These bytes are what it gets and
    // what its row names.
    std::vector<std::uint8_t> bytes;
    FirmwareFileFault fault;
    if (!LoadFirmwareFile(options_.image.c_str(), bytes, &fault))
        return UnitFailure(unit.row, ImageRefusalMessage(context_, options_.image, fault), ImageFailureCode(fault));
    if (const CliOutcome matches = ImageMatches(context_, options_, bytes); !matches.Done())
        return UnitFailure(unit.row, matches.reason, FailureImageVersion);
    const std::uint64_t start = CurrentClock().NowMicros();
    UpdateRequest request =
        CliUpdateRequest(context_, options_.image, WithSerial(BootloaderFilter(), unit.serial), HXR_LOG_NAME);
    request.image = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    if (unit.bootloader) {
        // As burn mode: a unit that has just shown up gets time to settle.
        request.settleMs = BurnModeSettleMs;
    } else {
        request.sensor = &sensor;
        request.startAtOnce = false;
        // The line waits: the bootloader is taken once it has settled.
        request.pollBootloader = true;
    }
    NoteStop();
    CliUpdate frontEnd(context_, Utf8(unit.serial) + ": " + context_.Text(FormMessage::UpdatingFirmware),
                       unit.bootloader ? nullptr : &sensor, false, loop_.Stopping());
    const UpdateReport report = RunUpdate(request, frontEnd);
    // The pauses the update takes by rule: a bootloader's settle pause, the
    // worker's wait for a sensor's restart.
    const std::uint64_t paused =
        unit.bootloader ? std::uint64_t{request.settleMs} * 1000 : std::uint64_t{report.startWaitMs} * 1000;
    unit.times.pauses += paused;
    if (report.outcome == UpdateOutcome::InvalidImage)
        return UnitFailure(unit.row, ImageRefusalMessage(context_, options_.image, report.imageFault),
                           ImageFailureCode(report.imageFault));
    if (report.outcome != UpdateOutcome::Finished)
        return UnitFailure(unit.row, Both(FormMessage::CommunicationFailed), FailureCommunication);
    // The burn ran: the unit's firmware is what it made of it, which only
    // the unit itself can tell afterwards.
    RecordImage(unit.row, options_.image, *request.image);
    unit.row.firmwareAfter.clear();
    if (report.result != ResultSuccess)
        return UnitFailure(unit.row,
                           context_.Both([&](const CliContext& in) { return UpdateResultText(in, report.result); }),
                           UpdateFailureCode(report.result));
    unit.firmware = FirmwareStep::Updated;
    // The unit restarts into the new firmware: back as a sensor.
    const bool back = AwaitSensor(context_, sensor, unit.serial, ReturnTimeoutMs);
    const std::uint64_t elapsed = CurrentClock().NowMicros() - start;
    unit.times.burn += elapsed > paused ? elapsed - paused : 0;
    if (!back && context_.io.stopNow()) return UnitFailure(unit.row, Both(CliText::UnitStopped), FailureStopped);
    if (!back) return UnitFailure(unit.row, NotBackReason(context_), FailureNotBack);
    StatusReply status;
    if (!GetStatus(sensor, status))
        return UnitFailure(unit.row, Both(FormMessage::CommunicationFailed), FailureCommunication);
    RecordStatus(unit.row, status, true);
    return {};
}

CliOutcome Station::Settings(UnitResult& unit, CliSensor& sensor)
{
    if (options_.settings.empty()) return {};
    Progress(unit, CliText::WritingSettings);
    const std::uint64_t start = CurrentClock().NowMicros();
    const int language = context_.options.language;
    auto done = [&](CliOutcome outcome) {
        unit.times.settings += CurrentClock().NowMicros() - start;
        return outcome;
    };
    auto failed = [&](const CliMessage& text, const char* code) { return done(UnitFailure(unit.row, text, code)); };
    auto fileRefused = [&] {
        return context_.Both([&](const CliContext& in) { return in.SettingsFileRefusal(options_.settings); });
    };
    // The file is read once for each unit, with the window's rules: it may
    // have been changed since the last one. These bytes are what the unit
    // is given and what its row names.
    std::string bytes;
    if (!ReadSettingsBytes(options_.settings.c_str(), bytes)) return failed(fileRefused(), FailureSettingsFile);
    RecordSettingsFile(unit.row, options_.settings, bytes);
    if (!sensor.ReadSettings()) return failed(Both(FormMessage::CommunicationFailed), FailureCommunication);
    const SettingsRecord held = sensor.form.settings;
    if (!ApplySettingsBuffer(bytes.data(), bytes.size(), sensor.form))
        return failed(fileRefused(), FailureSettingsFile);
    if (FormProblem problem = ValidateForm(sensor.form.view))
        return failed(FormProblemMessage(problem, language), FailureSettingsFile);
    SettingsRecord wanted = sensor.form.settings;
    WriteSettings(sensor.form.view, sensor.form.fahrenheit, wanted);
    wanted.Seal();
    if (SettingsDifferences(held, wanted, sensor.form.fahrenheit).empty()) {
        // Read and found the same: the unit holds the file's values.
        RecordSettings(unit.row, held);
        unit.settings = SettingsStep::Unchanged;
        return done({});
    }
    const WriteResult written = WriteVerified(sensor, wanted, language);
    switch (written.outcome) {
    case WriteOutcome::CommunicationFailed:
        // Sent, but whether the unit took it is not known.
        unit.row.settingsWritten = WrittenUnknown;
        return failed(written.failure, FailureCommunication);
    case WriteOutcome::Differs:
        return failed(written.failure, FailureVerifyMismatch);
    case WriteOutcome::Verified:
        break;
    }
    // Read back the same: what the unit now holds.
    unit.row.settingsWritten = WrittenYes;
    RecordSettings(unit.row, sensor.form.settings);
    unit.settings = SettingsStep::Written;
    return done({});
}

CliOutcome Station::Check(UnitResult& unit, CliSensor& sensor)
{
    Progress(unit, CliText::Checking);
    StatusReply status;
    CalibrationRecord calibration{};
    if (!GetStatus(sensor, status) || !GetCalibration(sensor, calibration))
        return UnitFailure(unit.row, Both(FormMessage::CommunicationFailed), FailureCommunication);
    RecordStatus(unit.row, status, true);
    RecordCalibration(unit.row, calibration);
    if (status.SensorError != 0) return UnitFailure(unit.row, Both(CliText::SensorBreak), FailureSensorBreak);
    return {};
}

CliOutcome Station::Report(UnitResult& unit, CliSensor& sensor)
{
    if (options_.reportDir.empty()) return {};
    Progress(unit, CliText::WritingReport);
    const std::uint64_t start = CurrentClock().NowMicros();
    auto done = [&](CliOutcome outcome) {
        unit.times.report += CurrentClock().NowMicros() - start;
        return outcome;
    };
    auto failed = [&](const CliMessage& text, const char* code) { return done(UnitFailure(unit.row, text, code)); };
    ReportSource source;
    if (!ReadReportSource(sensor, source)) return failed(Both(FormMessage::CommunicationFailed), FailureCommunication);
    const ConfigurationReport report = BuildReport(source, record_.Stamp(), context_.options.language);
    const std::string pdf = ReportPdf(report, LocalePaper());
    if (pdf.empty()) return failed(Both(CliText::ReportFailed), FailureReport);
    // A unit provisioned again keeps its earlier report: SERIAL-2.pdf, ...
    std::string path;
    if (!SaveNewFile(options_.reportDir, report.fileStem, ".pdf", pdf, path)) {
        const std::string file = options_.reportDir + "/" + report.fileStem + ".pdf";
        return failed(context_.Both([&file](const CliContext& in) { return in.SaveRefusal(file); }), FailureReport);
    }
    unit.reportPath = path;
    return done({});
}

void Station::Provision(UnitResult& unit)
{
    unit.row = record_.Start();
    const std::uint64_t start = CurrentClock().NowMicros();
    CliSensor sensor(context_.options.language);
    auto steps = [&]() -> CliOutcome {
        if (!unit.bootloader) {
            StatusReply status;
            if (!AwaitSensor(context_, sensor, unit.serial, 0))
                return UnitFailure(unit.row, Both(CliText::UnitGone), FailureUnitGone);
            if (!GetStatus(sensor, status))
                return UnitFailure(unit.row, Both(FormMessage::CommunicationFailed), FailureCommunication);
            RecordStatus(unit.row, status, false);
        }
        if (CliOutcome firmware = Firmware(unit, sensor); !firmware.Done()) return firmware;
        // A sensor all along, or one again after its update.
        if (!sensor.device && !AwaitSensor(context_, sensor, unit.serial, 0))
            return UnitFailure(unit.row, NotBackReason(context_), FailureNotBack);
        for (auto step : {&Station::Settings, &Station::Check, &Station::Report})
            if (CliOutcome outcome = (this->*step)(unit, sensor); !outcome.Done()) return outcome;
        return {};
    };
    unit.outcome = steps();
    sensor.Disconnect();
    unit.times.total = CurrentClock().NowMicros() - start;
}

void Station::Record(UnitResult& unit)
{
    if (!record_.Active()) return;
    const std::uint64_t start = CurrentClock().NowMicros();
    unit.row.serial = Utf8(unit.serial);
    unit.recorded = record_.Append(unit.row, unit.outcome);
    unit.local = unit.recorded && record_.Local();
    unit.times.record = CurrentClock().NowMicros() - start;
    if (unit.recorded) return;
    // A unit nobody can trace is no good unit.
    unit.recordFailure = record_.Failure();
    if (unit.outcome.Done())
        unit.outcome =
            UnitFailure(unit.row, context_.Both([this](const CliContext& in) { return record_.NotRecordedText(in); }),
                        FailureNotRecorded);
}

void Station::Tell(const UnitResult& unit)
{
    std::ostream& out = context_.io.out;
    const double seconds = static_cast<double>(unit.times.total) / 1e6;
    if (context_.options.json) {
        JsonWriter json;
        json.BeginDocument().Key("serial").String(unit.serial).Key("deviceId").String(unit.row.deviceId);
        json.Key("bootloader").Bool(unit.bootloader);
        json.Key("firmwareBefore").Utf8String(unit.row.firmwareBefore);
        json.Key("firmwareAfter").Utf8String(unit.row.firmwareAfter);
        const char* firmware[] = {"none", "updated", "kept"};
        json.Key("firmware").String(firmware[static_cast<int>(unit.firmware)]);
        const char* settings[] = {"none", "written", "unchanged"};
        json.Key("settings").String(settings[static_cast<int>(unit.settings)]);
        json.Key("report");
        if (unit.reportPath.empty())
            json.Null();
        else
            json.Utf8String(unit.reportPath);
        json.Key("recorded").Bool(unit.recorded);
        json.Key("recordedLocally").Bool(unit.local);
        json.Key("ok").Bool(unit.outcome.Done());
        if (!unit.outcome.Done()) {
            ErrorMembers(json, unit.outcome.reason, unit.outcome.code);
            json.Key("failureCode").String(unit.row.failureCode);
        }
        if (!unit.recordFailure.empty()) json.Key("recordFailure").Utf8String(unit.recordFailure);
        json.Key("seconds").Number(seconds, 1);
        const UnitTimes& t = unit.times;
        json.Key("timing").BeginObject();
        const std::pair<const char*, std::uint64_t> parts[] = {{"burn", t.burn},         {"pauses", t.pauses},
                                                               {"settings", t.settings}, {"report", t.report},
                                                               {"record", t.record},     {"rest", t.Rest()}};
        for (const auto& [name, micros] : parts) json.Key(name).Number(static_cast<double>(micros) / 1e6, 3);
        json.EndObject().EndObject();
        out << json.Text() << '\n' << std::flush;
    } else {
        std::string line = Utf8(unit.serial) + "  " + Text(CliText::FirmwareWord) + " ";
        // The version is the firmware text's first word.
        auto version = [](const std::string& text) { return text.substr(0, text.find(' ')); };
        const std::string before = unit.bootloader ? "bootloader" : version(unit.row.firmwareBefore);
        const std::string after = version(unit.row.firmwareAfter);
        switch (unit.firmware) {
        case FirmwareStep::Updated:
            line += before + " -> " + (after.empty() ? "?" : after);
            break;
        case FirmwareStep::Kept:
            line += before + " " + Text(CliText::Kept);
            break;
        case FirmwareStep::None:
            line += before.empty() ? "-" : before;
            break;
        }
        if (unit.settings != SettingsStep::None)
            line += "  " + Text(unit.settings == SettingsStep::Written ? CliText::SettingsWritten
                                                                       : CliText::SettingsUnchanged);
        line += "  " + (unit.outcome.Done() ? Text(CliText::UnitOk)
                                            : Format(Text(CliText::UnitFailed), unit.outcome.reason.chosen));
        line += "  " + FixedText(seconds, 1) + " s";
        // Said once: as the failure of a unit that was good otherwise.
        if (!unit.recordFailure.empty() && unit.row.failureCode != FailureNotRecorded)
            line += "  " + record_.NotRecordedText();
        if (unit.local) line += "  " + record_.LocalText();
        out << line << '\n' << std::flush;
    }
    if (options_.bell) context_.io.err << (unit.outcome.Done() ? "\a" : "\a\a\a") << std::flush;
}

bool Station::Take(const LineUnit& found)
{
    UnitResult unit;
    unit.serial = found.serial;
    unit.bootloader = found.bootloader;
    LOG_I("Provisioning %s\n", unit.serial.c_str());
    Provision(unit);
    NoteStop();
    Record(unit);
    const bool lost = record_.Active() && !unit.recorded;
    notRecorded_ += lost ? 1 : 0;
    local_ += unit.local ? 1 : 0;
    (unit.outcome.Done() ? provisioned_ : failed_)++;
    Tell(unit);
    // A line must not go on making units nobody can trace, nor, with
    // --require-db, units the database does not have; a unit ended by a
    // second stop ends the station.
    const bool stop = lost || (record_.Active() && record_.Stopping());
    if (!lost && stop) {
        record_.SayStop();
        recordStop_ = true;
    }
    return !options_.once && !stop && !context_.io.stopNow();
}

int Station::Run()
{
    context_.io.err << Text(CliText::WaitingForUnits) << '\n' << std::flush;
    if (loop_.Run([this](const LineUnit& unit) { return Take(unit); }) == StationEnd::OutputFailed)
        return context_.FailOutput();
    std::ostream& out = context_.io.out;
    if (context_.options.json) {
        JsonWriter json;
        json.BeginDocument().Key("provisioned").Integer(provisioned_).Key("failed").Integer(failed_);
        json.Key("notRecorded").Integer(notRecorded_).Key("recordedLocally").Integer(local_).EndObject();
        out << json.Text() << '\n';
    } else {
        const int language = context_.options.language;
        std::string text =
            notRecorded_ > 0
                ? Format(CliTextFor(CliText::ProvisionSummaryLost, language), provisioned_, failed_, notRecorded_)
                : Format(CliTextFor(CliText::ProvisionSummary, language), provisioned_, failed_);
        if (local_ > 0) text += Format(CliTextFor(CliText::SummaryLocal, language), local_);
        out << Utf8(text) << '\n';
    }
    out << std::flush;
    return failed_ == 0 && !recordStop_ ? CliDone : CliFailed;
}

// A folder the reports can be written to.
bool UsableFolder(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

} // namespace

int CmdProvision(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    std::vector<OptionRule> rules = {{"--image", true},      {"--expect-firmware", true}, {"--settings", true},
                                     {"--report-dir", true}, {"--once", false},           {"--bell", false}};
    rules.insert(rules.end(), std::begin(RecordOptionRules), std::end(RecordOptionRules));
    if (!ParseArgs(args, rules, parsed, error)) return UsageError(context, "provision", error);
    if (!parsed.positional.empty()) return UsageError(context, "provision", "unexpected " + parsed.positional.front());
    ProvisionOptions options;
    options.image = parsed.Value("--image");
    options.expectFirmware = parsed.Value("--expect-firmware");
    options.settings = parsed.Value("--settings");
    options.reportDir = parsed.Value("--report-dir");
    options.once = parsed.Has("--once");
    options.bell = parsed.Has("--bell");
    for (const char* name : {"--image", "--expect-firmware", "--settings", "--report-dir"})
        if (parsed.Has(name) && parsed.Value(name).empty())
            return UsageError(context, "provision", std::string(name) + " needs a value");
    if (std::string problem = RecordOptionsProblem(parsed); !problem.empty())
        return UsageError(context, "provision", problem);
    if (!options.expectFirmware.empty() && options.image.empty())
        return UsageError(context, "provision", "--expect-firmware goes with --image");
    if (!context.options.serial.empty())
        return UsageError(context, "provision", "provision takes every unit: it cannot go with --serial");

    // Everything given is checked before the first unit is touched.
    if (!options.image.empty()) {
        std::vector<std::uint8_t> image;
        FirmwareFileFault fault;
        if (!LoadFirmwareFile(options.image.c_str(), image, &fault))
            return context.Fail(CliFailed, ImageRefusalMessage(context, options.image, fault));
        if (const CliOutcome matches = ImageMatches(context, options, image); !matches.Done())
            return context.Fail(matches.code, matches.reason);
    }
    if (!options.settings.empty()) {
        std::string bytes;
        PlainSettingsForm form(context.options.language);
        if (!ReadSettingsBytes(options.settings.c_str(), bytes) ||
            !ApplySettingsBuffer(bytes.data(), bytes.size(), form))
            return context.Fail(CliFailed, context.Both([&](const CliContext& in) {
                return in.SettingsFileRefusal(options.settings);
            }));
        if (FormProblem problem = ValidateForm(form.view))
            return context.Fail(CliFailed, FormProblemMessage(problem, context.options.language));
    }
    CommandRecord record(context, parsed, "provision");
    if (!record.Check()) return CliFailed;
    if (!options.reportDir.empty() && !UsableFolder(options.reportDir))
        return context.Fail(CliFailed, context.Both([&](const CliContext& in) {
            return Format(in.Text(CliText::ReportFolderUnusable), options.reportDir);
        }));

    Station station(context, options, record);
    return station.Run();
}
