// burn: the window's firmware update without a window, for one unit or, with
// --all, for every unit that shows up in bootloader mode (its burn mode).
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/CliRecord.h"
#include "cli/CliSensor.h"
#include "cli/CliUpdate.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/StationLoop.h"
#include "firmware/FirmwareFile.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FwUpdate.h"
#include "firmware/UpdateSequence.h"
#include "support/Log.h"
#include "support/TextFormat.h"

namespace {

std::string SummaryText(const CliContext& context, int burnt, int failed, int notRecorded, int local)
{
    const int language = context.options.language;
    std::string text = notRecorded > 0
                           ? Format(CliTextFor(CliText::BurnSummaryLost, language), burnt, failed, notRecorded)
                           : Format(CliTextFor(CliText::BurnSummary, language), burnt, failed);
    if (local > 0) text += Format(CliTextFor(CliText::SummaryLocal, language), local);
    return Utf8(text);
}

// With `error`, the unit failed and the object stands for the error object
// as well: a script gets one object. A unit whose image was refused before
// its update has no result (null).
std::string ResultJson(const std::string& serial, std::optional<int> result, const CliMessage& error = {})
{
    JsonWriter json;
    json.BeginDocument().Key("serial").String(serial).Key("result");
    if (result)
        json.Integer(*result);
    else
        json.Null();
    json.Key("success").Bool(error.Empty() && result == ResultSuccess);
    if (!error.Empty()) ErrorMembers(json, error, CliFailed);
    return json.EndObject().Text();
}

// What a failed update's result means, in both languages.
CliMessage ResultMessage(const CliContext& context, int result)
{
    return context.Both([result](const CliContext& in) { return UpdateResultText(in, result); });
}

using Image = std::shared_ptr<const std::vector<std::uint8_t>>;

// The image read once and checked; null (logged, `fault` saying why) when
// it is refused.
Image LoadImage(const std::string& path, FirmwareFileFault& fault)
{
    std::vector<std::uint8_t> bytes;
    if (!LoadFirmwareFile(path.c_str(), bytes, &fault)) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// After a good burn, with a record: the firmware the unit reports once it is
// back as a sensor, within the update's own wait for a restart. A unit that
// does not come back fails, and its row says why: a second stop ended the
// wait, or it is not back.
CliOutcome RecordReturn(CliContext& context, const std::string& serial, RecordRow& row)
{
    CliSensor sensor(context.options.language);
    StatusReply status;
    const bool back = AwaitSensor(context, sensor, serial, UpdateStartWaitSeconds * 1000);
    if (!back || !GetStatus(sensor, status)) {
        const bool stopped = context.io.stopNow();
        row.failureCode = stopped ? FailureStopped : FailureNotBack;
        if (stopped) return {CliFailed, context.Both(CliText::UnitStopped)};
        return {CliFailed, back ? context.Both(CliText::NotBackAsSensor) : NotBackReason(context)};
    }
    RecordStatus(row, status, true);
    return {};
}

// One unit: the sensor (sent into its bootloader) or else the bootloader.
CliOutcome BurnUnit(CliContext& context, const std::string& path, const Image& image, CommandRecord& record,
                    RecordRow& row)
{
    UpdateRequest request = CliUpdateRequest(context, path, BootloaderFilter(), HXR_LOG_NAME);
    request.image = image;
    std::string serial;
    CliSensor sensor(context.options.language);
    int found = FindOne(context, SensorFilter(), sensor.device, true);
    // Said by the search; no unit was taken, so no row.
    if (found == CliMoreThanOne) return {found, {}};
    row = record.Start();
    if (found == CliDone) {
        // The worker first waits for the sensor's restart into its bootloader.
        serial = sensor.device->serial;
        row.serial = Utf8(serial);
        StatusReply status;
        if (record.Active() && GetStatus(sensor, status)) RecordStatus(row, status, false);
        if (!sensor.device) {
            row.failureCode = FailureCommunication;
            return context.Failure(CliFailed, context.Both(FormMessage::CommunicationFailed));
        }
        request.sensor = &sensor;
        request.startAtOnce = false;
    } else {
        // A sensor this user may not open, or another program holds, must
        // not pass for "nothing there".
        const CliMessage sensorReason = context.Both(UnopenedReason);
        std::unique_ptr<UsbDevice> bootloader;
        found = FindOne(context, BootloaderFilter(), bootloader, true);
        if (found == CliMoreThanOne) return {found, {}};
        if (found == CliNotFound) {
            CliMessage reason = context.Both(UnopenedReason);
            if (reason.Empty()) reason = sensorReason.Empty() ? context.Both(CliText::NoDevice) : sensorReason;
            return context.Failure(CliNotFound, reason);
        }
        serial = bootloader->serial;
        row.serial = Utf8(serial);
        CloseDevice(bootloader.get());
        // The plain filter as the window's, unless a unit was chosen: then
        // the worker must not take another one.
        if (!context.options.serial.empty()) request.bootloaderFilter = WithSerial(BootloaderFilter(), serial);
    }

    bool stopping = false;
    CliUpdate frontEnd(context, context.Text(FormMessage::UpdatingFirmware), request.sensor ? &sensor : nullptr, false,
                       stopping);
    const UpdateReport report = RunUpdate(request, frontEnd);
    if (report.outcome == UpdateOutcome::EnterBootloaderFailed) {
        row.failureCode = FailureCommunication;
        return context.Failure(CliFailed, context.Both(FormMessage::CommunicationFailed));
    }
    // The burn ran: the unit's firmware is what it made of it, which only
    // the unit itself can tell afterwards.
    RecordImage(row, path, *image);
    row.firmwareAfter.clear();
    const int result = report.result;
    CliOutcome outcome;
    if (result != ResultSuccess) {
        outcome = {CliFailed, ResultMessage(context, result)};
        row.failureCode = UpdateFailureCode(result);
    } else if (record.Active()) {
        outcome = RecordReturn(context, serial, row);
    }
    if (context.options.json) context.io.out << ResultJson(serial, result, outcome.reason) << '\n' << std::flush;
    if (!context.options.json && result == ResultSuccess)
        context.io.out << UpdateResultText(context, result) << '\n' << std::flush;
    // The result object stands for the error object: said on standard error
    // only.
    if (!outcome.Done()) return {TellError(context.io, false, CliFailed, "hxr820b", outcome.reason), outcome.reason};
    return {};
}

int BurnOne(CliContext& context, const std::string& path, const Image& image, CommandRecord& record)
{
    RecordRow row;
    const CliOutcome outcome = BurnUnit(context, path, image, record, row);
    if (record.Active() && !row.serial.empty() && !record.AppendOne(row, outcome)) return CliFailed;
    return outcome.code;
}

// What burn mode has done, for its summary.
struct BurnCounts {
    int burnt = 0;
    int failed = 0;
    int notRecorded = 0;
    int local = 0;           // recorded in the station's journal only
    bool recordStop = false; // ended for the record although the unit's row is kept
};

// One unit of burn mode, new in bootloader mode: burnt with the image as it
// is now, its line printed and its row recorded. False when the station
// ends after it: a second stop ended it, its row could not be written (a
// line must not go on making units nobody can trace), or its update never
// finished (nothing is printed for it then).
bool BurnModeUnit(CliContext& context, const std::string& path, CommandRecord& record, const LineUnit& unit,
                  bool& stopping, BurnCounts& counts)
{
    const std::string& serial = unit.serial;
    LOG_I("Burnmode Firmware update\n");
    RecordRow row = record.Start();
    row.serial = Utf8(serial);
    // The image is read and checked for every unit, as the window does:
    // the file may have been replaced since the last one. Those bytes are
    // what this unit gets and what its row names.
    FirmwareFileFault fault;
    const Image image = LoadImage(path, fault);
    CliOutcome outcome;
    std::string line; // the unit's line
    if (!image) {
        outcome = {CliFailed, context.Both([&](const CliContext& in) { return ImageRefusal(in, path, fault); })};
        row.failureCode = ImageFailureCode(fault);
        line = context.options.json ? ResultJson(serial, std::nullopt, outcome.reason)
                                    : Utf8(serial) + ": " + outcome.reason.chosen;
    } else {
        UpdateRequest request = CliUpdateRequest(context, path, WithSerial(BootloaderFilter(), serial), HXR_LOG_NAME);
        request.image = image;
        request.settleMs = BurnModeSettleMs;
        CliUpdate frontEnd(context, Utf8(serial) + ": " + context.Text(FormMessage::UpdatingFirmware), nullptr, true,
                           stopping);
        const UpdateReport report = RunUpdate(request, frontEnd);
        if (report.outcome != UpdateOutcome::Finished) return false;
        RecordImage(row, path, *image);
        // "Update done", or the failed result in words.
        const CliMessage result = ResultMessage(context, report.result);
        if (report.result != ResultSuccess) {
            outcome = {CliFailed, result};
            row.failureCode = UpdateFailureCode(report.result);
        } else if (record.Active()) {
            outcome = RecordReturn(context, serial, row);
        }
        line = context.options.json ? ResultJson(serial, report.result, outcome.reason)
                                    : Utf8(serial) + ": " + (outcome.Done() ? result : outcome.reason).chosen;
    }
    const bool recorded = !record.Active() || record.Append(row, outcome);
    const bool local = recorded && record.Active() && record.Local();
    if (!recorded) {
        ++counts.notRecorded;
        if (!context.options.json) line += "  " + record.NotRecordedText();
    }
    if (local) {
        ++counts.local;
        if (!context.options.json) line += "  " + record.LocalText();
    }
    (recorded && outcome.Done() ? counts.burnt : counts.failed)++;
    context.io.out << line << '\n' << std::flush;
    const bool stop = recorded && record.Active() && record.Stopping();
    if (stop) {
        record.SayStop();
        counts.recordStop = true;
    }
    return recorded && !stop && !context.io.stopNow();
}

// --all: until a stop is asked for, every unit that newly shows up in
// bootloader mode is burnt once; it is taken again only after it has left
// bootloader mode, so a unit that failed is not burnt over and over.
int BurnAll(CliContext& context, const std::string& path, CommandRecord& record)
{
    StationLoop loop(context, LineUnits::Bootloaders);
    BurnCounts counts;
    const StationEnd end = loop.Run(
        [&](const LineUnit& unit) { return BurnModeUnit(context, path, record, unit, loop.Stopping(), counts); });
    if (end == StationEnd::OutputFailed) return context.FailOutput();
    std::ostream& out = context.io.out;
    if (context.options.json) {
        JsonWriter json;
        json.BeginDocument().Key("burnt").Integer(counts.burnt).Key("failed").Integer(counts.failed);
        json.Key("notRecorded").Integer(counts.notRecorded).Key("recordedLocally").Integer(counts.local).EndObject();
        out << json.Text() << '\n';
    } else {
        out << SummaryText(context, counts.burnt, counts.failed, counts.notRecorded, counts.local) << '\n';
    }
    out << std::flush;
    return counts.failed == 0 && !counts.recordStop ? CliDone : CliFailed;
}

} // namespace

int CmdBurn(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    std::vector<OptionRule> rules = {{"--all", false}};
    rules.insert(rules.end(), std::begin(RecordOptionRules), std::end(RecordOptionRules));
    if (!ParseArgs(args, rules, parsed, error)) return UsageError(context, "burn", error);
    if (std::string problem = RecordOptionsProblem(parsed); !problem.empty())
        return UsageError(context, "burn", problem);
    if (parsed.positional.empty()) return UsageError(context, "burn", "no firmware image given");
    if (parsed.positional.size() > 1) return UsageError(context, "burn", "unexpected " + parsed.positional[1]);
    const bool all = parsed.Has("--all");
    if (all && !context.options.serial.empty())
        return UsageError(context, "burn", "--all takes every unit: it cannot go with --serial");
    const std::string path = parsed.positional.front();

    // Nothing is touched for an image the bootloader would not take.
    FirmwareFileFault fault;
    const Image image = LoadImage(path, fault);
    if (!image)
        return context.Fail(CliFailed,
                            context.Both([&](const CliContext& in) { return ImageRefusal(in, path, fault); }));
    CommandRecord record(context, parsed, "burn");
    if (!record.Check()) return CliFailed;
    return all ? BurnAll(context, path, record) : BurnOne(context, path, image, record);
}
