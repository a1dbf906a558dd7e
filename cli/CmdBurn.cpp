// burn: the window's firmware update without a window, for one unit or, with
// --all, for every unit that shows up in bootloader mode (its burn mode).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

#include "cli/CliContext.h"
#include "cli/CliSensor.h"
#include "firmware/FirmwareFile.h"
#include "firmware/FwUpdate.h"
#include "support/Clock.h"
#include "support/Log.h"

namespace {

// How often --all looks for new bootloaders, as the window's supervision.
constexpr std::uint32_t ScanPeriodMs = 200;
// The window's pause in burn mode before the worker starts: the unit that
// just showed up gets time to settle.
constexpr std::uint32_t BurnModeSettleMs = 2000;
// How often a stop is looked for during that pause.
constexpr std::uint32_t StopCheckMs = 50;

std::string ResultText(const CliContext& context, int result)
{
    if (result == ResultSuccess) return context.Text(FormMessage::UpdateDone);
    char text[160];
    std::snprintf(text, sizeof text, FormMessageText(FormMessage::UpdateFailed, context.options.language),
                  static_cast<unsigned>(result));
    return Utf8(text);
}

std::string SummaryText(const CliContext& context, int burnt, int failed)
{
    char text[160];
    if (context.options.language == LanguageDanish)
        std::snprintf(text, sizeof text, "Br\xE6ndt %d, fejlet %d", burnt, failed);
    else
        std::snprintf(text, sizeof text, "Burnt %d, failed %d", burnt, failed);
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

// One update as the window runs it: the transport belongs to the worker's
// thread until the worker has finished. Gives the worker's result, or
// nothing when a stop came during the settle pause: the worker has not
// started then, and the unit is left as it was. `stopping` is set (and said
// once) when a stop is asked for once it runs: a burn is never cut short.
// How the worker starts: after the window's long wait for a sensor that is
// restarting into its bootloader, at once for a bootloader already there,
// or after burn mode's short pause for a unit that has just shown up.
enum class Start { AfterRestart, AtOnce, AfterSettling };

std::optional<int> Update(CliContext& context, const std::string& image, const DeviceFilter& filter,
                          const std::string& label, Start start, bool& stopping)
{
    if (start == Start::AfterSettling) {
        for (std::uint32_t slept = 0; slept < BurnModeSettleMs; slept += StopCheckMs) {
            if (context.io.stopRequested()) return std::nullopt;
            SleepMs(StopCheckMs);
        }
        if (context.io.stopRequested()) return std::nullopt;
    }
    ShutdownTransport();
    FwUpdate worker;
    worker.Init();
    worker.SetTransport(image.c_str(), TransportUsbHid, 2);
    worker.SetFilter(filter);
    // Burn mode is what leaves out the worker's start wait.
    worker.burnMode = start != Start::AfterRestart;
    {
        Progress progress(context.io.err, context.io.errIsTerminal, label, context.io.errColumns);
        if (worker.StartUpdate()) {
            LOG_I("Fw update start\n");
            // Real time here: the worker's thread alone moves the clock (a
            // virtual one in tests) while it runs.
            while (worker.IsRunning()) {
                progress.Update(worker.GetPercentage());
                if (!stopping && context.io.stopRequested()) {
                    stopping = true;
                    if (context.io.errIsTerminal) context.io.err << '\n';
                    context.io.err << "hxr820b: " << context.Text(CliText::Stopping) << '\n' << std::flush;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            progress.Update(worker.GetPercentage()); // where it ended
        } else {
            LOG_W("Fw update start failed\n");
        }
    }
    int result = worker.GetResult();
    LOG_I("Result: %u\n", static_cast<unsigned>(result));
    InitTransport();
    return result;
}

// One unit: the sensor (sent into its bootloader) or else the bootloader.
int BurnOne(CliContext& context, const std::string& image)
{
    DeviceFilter filter = BootloaderFilter();
    std::string serial;
    CliSensor sensor(context.options.language);
    int found = FindOne(context, SensorFilter(), sensor.device, true);
    if (found == CliMoreThanOne) return found;
    const bool restarting = found == CliDone;
    if (restarting) {
        // Only this sensor's bootloader: it keeps the sensor's serial number.
        serial = sensor.device->serial;
        filter = WithSerial(BootloaderFilter(), serial);
        LOG_I("Enter bootloader\n");
        CommandFrame frame = CommandFrame::For(CmdEnterBootloader);
        if (!SendReceive(sensor, frame)) {
            LOG_W("Enter bootloader failed\n");
            return context.Fail(CliFailed, context.Text(FormMessage::CommunicationFailed));
        }
        sensor.Disconnect();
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
        CloseDevice(bootloader.get());
        // The plain filter as the window's, unless a unit was chosen: then
        // the worker must not take another one.
        if (!context.options.serial.empty()) filter = WithSerial(BootloaderFilter(), serial);
    }

    bool stopping = false;
    const int result = *Update(context, image, filter, context.Text(FormMessage::UpdatingFirmware),
                               restarting ? Start::AfterRestart : Start::AtOnce, stopping);
    const std::string failure = result == ResultSuccess ? "" : ResultText(context, result);
    if (context.options.json) context.io.out << ResultJson(serial, result, failure) << '\n' << std::flush;
    if (!failure.empty()) return TellError(context.io, false, CliFailed, "hxr820b", failure);
    if (!context.options.json) context.io.out << ResultText(context, result) << '\n' << std::flush;
    return CliDone;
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
int BurnAll(CliContext& context, const std::string& image)
{
    std::ostream& out = context.io.out;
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
        // Checked for every unit, as the window does: the file may have been
        // replaced since the last one.
        if (!CheckFirmwareFile(image.c_str())) {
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
            continue;
        }
        const std::optional<int> result = Update(context, image, WithSerial(BootloaderFilter(), serial),
                                                 Utf8(serial) + ": " + context.Text(FormMessage::UpdatingFirmware),
                                                 Start::AfterSettling, stopping);
        if (!result) break;
        (*result == ResultSuccess ? burnt : failed)++;
        if (context.options.json)
            out << ResultJson(serial, *result) << '\n';
        else
            out << Utf8(serial) << ": " << ResultText(context, *result) << '\n';
        out << std::flush;
    }
    if (context.options.json) {
        JsonWriter json;
        json.BeginObject().Key("burnt").Integer(burnt).Key("failed").Integer(failed).EndObject();
        out << json.Text() << '\n';
    } else {
        out << SummaryText(context, burnt, failed) << '\n';
    }
    out << std::flush;
    return failed == 0 ? CliDone : CliFailed;
}

} // namespace

int CmdBurn(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {{"--all", false}}, parsed, error)) return UsageError(context, "burn", error);
    if (parsed.positional.empty()) return UsageError(context, "burn", "no firmware image given");
    if (parsed.positional.size() > 1) return UsageError(context, "burn", "unexpected " + parsed.positional[1]);
    const bool all = parsed.Has("--all");
    if (all && !context.options.serial.empty())
        return UsageError(context, "burn", "--all takes every unit: it cannot go with --serial");
    const std::string image = parsed.positional.front();

    // Nothing is touched for an image the bootloader would not take.
    if (!CheckFirmwareFile(image.c_str()))
        return context.Fail(CliFailed, context.Text(FormMessage::InvalidFirmwareFile));
    return all ? BurnAll(context, image) : BurnOne(context, image);
}
