#include "cli/CliRecord.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

#include "cli/PlantDatabase.h"
#include "cli/SettingsSteps.h"
#include "cli/StationConf.h"
#include "firmware/FirmwareImage.h"
#include "form/CurrentCalibration.h"
#include "support/Clock.h"
#include "support/Sha256.h"
#include "support/TextEncoding.h"
#include "support/TextFormat.h"
#include "support/Version.h"

std::string RecordOptionsProblem(const ParsedArgs& parsed)
{
    for (const char* name : {"--record", "--station"})
        if (parsed.Has(name) && parsed.Value(name).empty()) return std::string(name) + " needs a value";
    for (const char* name : {"--operator", "--station"})
        if (!OneLineText(parsed.Value(name))) return std::string(name) + " takes a name of one line of text (UTF-8)";
    return "";
}

CommandRecord::CommandRecord(CliContext& context, std::string path, const char* command, std::string operatorName,
                             std::string station)
    : context_(context), path_(std::move(path)), command_(command), operatorName_(std::move(operatorName)),
      station_(std::move(station))
{}

CommandRecord::CommandRecord(CliContext& context, const ParsedArgs& parsed, const char* command, bool active)
    : CommandRecord(context, "", command)
{
    // The station's file stands in for an option not given; a broken file
    // matters only to a command that would record.
    StationConf conf;
    if (active && !LoadStationConf(context, conf, confFailure_)) conf = {};
    auto chosen = [&](const char* option, const std::string& fallback) {
        return parsed.Has(option) ? parsed.Value(option) : fallback;
    };
    path_ = active ? chosen("--record", conf.record) : "";
    operatorName_ = chosen("--operator", conf.operatorName);
    station_ = chosen("--station", conf.station);
}

bool CommandRecord::Check()
{
    if (!confFailure_.Empty()) {
        static_cast<void>(context_.Fail(CliFailed, confFailure_));
        return false;
    }
    if (!Active()) return true;
    if (IsDatabaseAddress(path_)) {
        CliMessage reason;
        if (OpenDatabase(reason)) return true;
        static_cast<void>(context_.Fail(CliFailed, reason));
        return false;
    }
    std::string reason;
    if (CheckRecordFile(path_, reason)) return true;
    // Said here; the command then ends with CliFailed itself.
    static_cast<void>(context_.Fail(CliFailed, reason));
    return false;
}

RecordRow CommandRecord::Start()
{
    startMicros_ = CurrentClock().NowMicros();
    RecordRow row;
    row.command = command_;
    row.operatorName = operatorName_;
    row.toolVersion = VersionText;
    row.operatorUid = UserName();
    row.settingsWritten = WrittenNo;
    return row;
}

ReportStamp CommandRecord::Stamp() const
{
    ReportStamp stamp = context_.io.reportStamp(operatorName_);
    if (!station_.empty()) stamp.station = station_;
    return stamp;
}

bool CommandRecord::Append(RecordRow row, const CliOutcome& outcome)
{
    failure_.clear();
    if (!Active()) return true;
    const ReportStamp stamp = Stamp();
    row.utcSeconds = stamp.utcSeconds;
    row.station = stamp.station;
    row.ok = outcome.Done();
    row.failure = row.ok ? "" : outcome.reason.chosen;
    if (row.ok) row.failureCode.clear();
    row.durationSeconds = static_cast<double>(CurrentClock().NowMicros() - startMicros_) / 1e6;
    if (IsDatabaseAddress(path_)) {
        CliMessage reason;
        bool added = false;
        if (OpenDatabase(reason) && database_->Insert(NewRowId(), row, added, reason)) return true;
        failure_ = reason.chosen;
    } else if (AppendRecord(path_, row, failure_)) {
        return true;
    }
    context_.io.err << "hxr820b: " << NotRecordedText() << '\n' << std::flush;
    return false;
}

bool CommandRecord::OpenDatabase(CliMessage& reason)
{
    if (database_ && database_->Connected()) return true;
    database_ = std::make_shared<PlantDatabase>(context_.options.language);
    return database_->Open(path_, reason);
}

std::string CommandRecord::NotRecordedText(const CliContext& in) const
{
    return Format(in.Text(CliText::NotRecorded), failure_);
}

void RecordStatus(RecordRow& row, const StatusReply& status, bool after)
{
    row.deviceId = FormatArgument(Hex8{status.DeviceId});
    const std::string firmware = Utf8(std::string(status.FirmwareText, strnlen(status.FirmwareText, FirmwareTextSize)));
    (after ? row.firmwareAfter : row.firmwareBefore) = firmware;
    if (!after) row.firmwareAfter = firmware;
}

void RecordSettings(RecordRow& row, const SettingsRecord& settings)
{
    const std::vector<ShownValue> shown = ShownValues(settings, (settings.Flags & FlagFahrenheit) != 0);
    std::string* columns[] = {&row.unit, &row.mode, &row.jto, &row.jtf,       &row.tt1,
                              &row.tt2,  &row.st,   &row.ht,  &row.inversion, &row.name};
    // Fahrenheit, Mode, the six fields, SwitchInv, Name.
    for (std::size_t i = 0; i < shown.size() && i < std::size(columns); ++i) *columns[i] = Utf8(shown[i].text);
    row.unit = row.unit == "1" ? "F" : "C";
}

void RecordCalibration(RecordRow& row, const CalibrationRecord& calibration)
{
    row.calibrationOffset = CurrentCalibText(CurrentCalibField::Offset, calibration.CurrentOffset);
    row.calibrationFactor = CurrentCalibText(CurrentCalibField::Factor, calibration.CurrentFactor);
}

void RecordImage(RecordRow& row, const std::string& path, const std::vector<std::uint8_t>& image)
{
    row.imageFile = path;
    row.imageCrc32 = FormatArgument(Hex8{FirmwareImageCrc(image)});
    row.imageSha256 = Sha256Hex(Sha256(image.data(), image.size()));
}

void RecordSettingsFile(RecordRow& row, const std::string& path, const std::string& bytes)
{
    row.settingsFile = path;
    row.settingsSha256 = Sha256Hex(Sha256(bytes.data(), bytes.size()));
}

std::string UserName()
{
    const uid_t uid = ::geteuid();
    struct passwd entry = {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) return found->pw_name;
    return std::to_string(uid);
}
