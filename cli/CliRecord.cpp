#include "cli/CliRecord.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli/SettingsSteps.h"
#include "form/CurrentCalibration.h"
#include "support/Clock.h"
#include "support/Crc32.h"
#include "support/TextEncoding.h"

namespace {

std::string Hex8(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

} // namespace

CommandRecord::CommandRecord(CliContext& context, std::string path, const char* command, std::string operatorName)
    : context_(context), path_(std::move(path)), command_(command), operatorName_(std::move(operatorName))
{}

bool CommandRecord::Check()
{
    if (!Active()) return true;
    std::string reason;
    if (CheckRecordFile(path_, reason)) return true;
    context_.Fail(CliFailed, reason);
    return false;
}

RecordRow CommandRecord::Start()
{
    startMicros_ = CurrentClock().NowMicros();
    RecordRow row;
    row.command = command_;
    row.operatorName = operatorName_;
    return row;
}

bool CommandRecord::Append(RecordRow row, bool ok, const std::string& failure)
{
    failure_.clear();
    if (!Active()) return true;
    const ReportStamp stamp = context_.io.reportStamp(operatorName_);
    row.utcSeconds = stamp.utcSeconds;
    row.station = stamp.station;
    row.ok = ok;
    row.failure = ok ? "" : failure;
    row.durationSeconds = static_cast<double>(CurrentClock().NowMicros() - startMicros_) / 1e6;
    if (AppendRecord(path_, row, failure_)) return true;
    std::string text = context_.Text(CliText::NotRecorded);
    if (std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, failure_);
    context_.io.err << "hxr820b: " << text << '\n' << std::flush;
    return false;
}

void RecordStatus(RecordRow& row, const StatusReply& status, bool after)
{
    row.deviceId = Hex8(status.DeviceId);
    const std::string firmware = Utf8(std::string(status.FirmwareText, strnlen(status.FirmwareText, FirmwareTextSize)));
    (after ? row.firmwareAfter : row.firmwareBefore) = firmware;
    if (!after && row.firmwareAfter.empty()) row.firmwareAfter = firmware;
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

std::string FileCrc32(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return "";
    std::uint32_t crc = 0;
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
        crc = Crc32(crc, buffer, static_cast<std::size_t>(file.gcount()));
    return file.bad() ? "" : Hex8(crc);
}
