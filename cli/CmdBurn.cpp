// burn: the window's firmware update without a window, for one unit or, with
// --all, for every unit that shows up in bootloader mode (its burn mode).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>

#include "cli/CliContext.h"
#include "cli/CliRecord.h"
#include "cli/CliSensor.h"
#include "cli/CliUpdate.h"
#include "firmware/FirmwareFile.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FwUpdate.h"
#include "firmware/UpdateSequence.h"
#include "support/Clock.h"
#include "support/Log.h"

namespace {

// How often --all looks for new bootloaders, as the window's supervision.
constexpr std::uint32_t ScanPeriodMs = 200;

std::string SummaryText(const CliContext& context, int burnt, int failed)
{
    char text[160];
    std::snprintf(text, sizeof text, CliTextFor(CliText::BurnSummary, context.options.language), burnt, failed);
    return Utf8(text);
}

// With `error`, the object stands for the error object as well: a script
// gets one object.
std::string ResultJson(const std::string& serial, int result, const std::string& error = "")
{
    JsonWriter json;
    json.BeginObject().Key("serial").String(serial).Key("result").Integer(result);
    json.Key("success").Bool(result == ResultSuccess);
    if (!error.empty()) ErrorMembers(json, error, CliFailed);
    return json.EndObject().Text();
}

// The version text the image carries: what a unit holds after it is burnt.
std::string ImageVersion(const std::string& image)
{
    std::ifstream file(image, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    return Utf8(ImageVersionText(bytes));
}

// The row of a unit burnt from `image`.
RecordRow BurnRow(CommandRecord& record, const std::string& serial, const std::string& image,
                  const std::string& imageCrc)
{
    RecordRow row = record.Start();
    row.serial = Utf8(serial);
    row.imageFile = image;
    row.imageCrc32 = imageCrc;
    return row;
}

// One unit: the sensor (sent into its bootloader) or else the bootloader.
int BurnUnit(CliContext& context, const std::string& image, CommandRecord& record, RecordRow& row)
{
    UpdateRequest request = CliUpdateRequest(image, BootloaderFilter(), HXR_LOG_NAME);
    std::string serial;
    CliSensor sensor(context.options.language);
    int found = FindOne(context, SensorFilter(), sensor.device, true);
    if (found == CliMoreThanOne) return found;
    if (found == CliDone) {
        // The worker first waits for the sensor's restart into its bootloader.
        serial = sensor.device->serial;
        row = BurnRow(record, serial, image, FileCrc32(image));
        StatusReply status;
        if (record.Active() && GetStatus(sensor, status)) RecordStatus(row, status, false);
        if (!sensor.device) return context.Fail(CliFailed, context.Text(FormMessage::CommunicationFailed));
        request.sensor = &sensor;
        request.startAtOnce = false;
    } else {
        // A sensor this user may not open, or another program holds, must
        // not pass for "nothing there".
        const std::string sensorReason = UnopenedReason(context);
        std::unique_ptr<UsbDevice> bootloader;
        found = FindOne(context, BootloaderFilter(), bootloader, true);
        if (found == CliMoreThanOne) return found;
        if (found == CliNotFound) {
            std::string reason = UnopenedReason(context);
            if (reason.empty()) reason = sensorReason.empty() ? context.Text(CliText::NoDevice) : sensorReason;
            return context.Fail(CliNotFound, reason);
        }
        serial = bootloader->serial;
        row = BurnRow(record, serial, image, FileCrc32(image));
        CloseDevice(bootloader.get());
        // The plain filter as the window's, unless a unit was chosen: then
        // the worker must not take another one.
        if (!context.options.serial.empty()) request.bootloaderFilter = WithSerial(BootloaderFilter(), serial);
    }

    bool stopping = false;
    CliUpdate frontEnd(context, context.Text(FormMessage::UpdatingFirmware), request.sensor ? &sensor : nullptr, false,
                       stopping);
    const UpdateReport report = RunUpdate(request, frontEnd);
    if (report.outcome == UpdateOutcome::InvalidImage)
        return context.Fail(CliFailed, context.Text(FormMessage::InvalidFirmwareFile));
    if (report.outcome == UpdateOutcome::EnterBootloaderFailed)
        return context.Fail(CliFailed, context.Text(FormMessage::CommunicationFailed));
    const int result = report.result;
    const std::string failure = result == ResultSuccess ? "" : UpdateResultText(context, result);
    if (context.options.json) context.io.out << ResultJson(serial, result, failure) << '\n' << std::flush;
    if (!failure.empty()) {
        context.lastFailure = failure;
        return TellError(context.io, false, CliFailed, "hxr820b", failure);
    }
    if (!context.options.json) context.io.out << UpdateResultText(context, result) << '\n' << std::flush;
    row.firmwareAfter = ImageVersion(image);
    return CliDone;
}

int BurnOne(CliContext& context, const std::string& image, CommandRecord& record)
{
    RecordRow row;
    int code = BurnUnit(context, image, record, row);
    if (record.Active() && !row.serial.empty() && !record.Append(row, code == CliDone, context.lastFailure))
        code = CliFailed;
    return code;
}

// The serial numbers of the bootloaders attached now, in the order found.
std::vector<std::string> Bootloaders()
{
    std::vector<std::string> serials;
    for (auto& device : FindAll(BootloaderFilter())) {
        serials.push_back(device->serial);
        CloseDevice(device.get());
    }
    return serials;
}

// --all: until a stop is asked for, every unit that newly shows up in
// bootloader mode is burnt once; it is taken again only after it has left
// bootloader mode, so a unit that failed is not burnt over and over.
int BurnAll(CliContext& context, const std::string& image, CommandRecord& record)
{
    std::ostream& out = context.io.out;
    const std::string imageCrc = record.Active() ? FileCrc32(image) : "";
    bool recordLost = false;
    // Each unit's row, good or bad.
    auto keep = [&](RecordRow row, bool ok, const std::string& failure) {
        if (record.Active() && !record.Append(std::move(row), ok, failure)) recordLost = true;
    };
    std::set<std::string> handled;
    std::set<std::string> accessTold;
    int burnt = 0;
    int failed = 0;
    bool stopping = false;
    while (!stopping && !context.io.stopRequested()) {
        // Nobody reads the results any more: no further unit is taken.
        if (context.OutputFailed()) return context.FailOutput();
        const std::vector<std::string> present = Bootloaders();
        // As the window: each device it may not open is told about once.
        for (const std::string& path : AccessDeniedPaths()) {
            if (accessTold.insert(path).second)
                context.io.err << "hxr820b: " << AccessDeniedText(context, path) << '\n' << std::flush;
        }
        for (auto it = handled.begin(); it != handled.end();) {
            bool there = false;
            for (const std::string& serial : present) there = there || serial == *it;
            it = there ? std::next(it) : handled.erase(it);
        }
        const std::string* next = nullptr;
        for (const std::string& serial : present) {
            if (!handled.count(serial)) {
                next = &serial;
                break;
            }
        }
        if (!next) {
            SleepMs(ScanPeriodMs);
            continue;
        }
        const std::string serial = *next;
        handled.insert(serial);
        LOG_I("Burnmode Firmware update\n");
        // The image is checked for every unit, as the window does: the file
        // may have been replaced since the last one.
        RecordRow row = BurnRow(record, serial, image, imageCrc);
        UpdateRequest request = CliUpdateRequest(image, WithSerial(BootloaderFilter(), serial), HXR_LOG_NAME);
        request.settleMs = BurnModeSettleMs;
        CliUpdate frontEnd(context, Utf8(serial) + ": " + context.Text(FormMessage::UpdatingFirmware), nullptr, true,
                           stopping);
        const UpdateReport report = RunUpdate(request, frontEnd);
        if (report.outcome == UpdateOutcome::InvalidImage) {
            ++failed;
            if (context.options.json) {
                JsonWriter json;
                json.BeginObject().Key("serial").String(serial).Key("result").Null();
                json.Key("success").Bool(false).EndObject();
                out << json.Text() << '\n';
            } else {
                out << Utf8(serial) << ": " << context.Text(FormMessage::InvalidFirmwareFile) << '\n';
            }
            out << std::flush;
            keep(row, false, context.Text(FormMessage::InvalidFirmwareFile));
            continue;
        }
        if (report.outcome != UpdateOutcome::Finished) break;
        (report.result == ResultSuccess ? burnt : failed)++;
        if (report.result == ResultSuccess) row.firmwareAfter = ImageVersion(image);
        keep(row, report.result == ResultSuccess, UpdateResultText(context, report.result));
        if (context.options.json)
            out << ResultJson(serial, report.result) << '\n';
        else
            out << Utf8(serial) << ": " << UpdateResultText(context, report.result) << '\n';
        out << std::flush;
    }
    if (!stopping) EndEchoedInterrupt(context);
    if (context.options.json) {
        JsonWriter json;
        json.BeginObject().Key("burnt").Integer(burnt).Key("failed").Integer(failed).EndObject();
        out << json.Text() << '\n';
    } else {
        out << SummaryText(context, burnt, failed) << '\n';
    }
    out << std::flush;
    return failed == 0 && !recordLost ? CliDone : CliFailed;
}

} // namespace

int CmdBurn(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {{"--all", false}, {"--record", true}}, parsed, error))
        return UsageError(context, "burn", error);
    if (parsed.Has("--record") && parsed.Value("--record").empty())
        return UsageError(context, "burn", "--record needs a file name");
    if (parsed.positional.empty()) return UsageError(context, "burn", "no firmware image given");
    if (parsed.positional.size() > 1) return UsageError(context, "burn", "unexpected " + parsed.positional[1]);
    const bool all = parsed.Has("--all");
    if (all && !context.options.serial.empty())
        return UsageError(context, "burn", "--all takes every unit: it cannot go with --serial");
    const std::string image = parsed.positional.front();

    // Nothing is touched for an image the bootloader would not take.
    if (!CheckFirmwareFile(image.c_str()))
        return context.Fail(CliFailed, context.Text(FormMessage::InvalidFirmwareFile));
    CommandRecord record(context, parsed.Value("--record"), "burn");
    if (!record.Check()) return CliFailed;
    return all ? BurnAll(context, image, record) : BurnOne(context, image, record);
}
