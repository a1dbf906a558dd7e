// list and status.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/CliSensor.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/Progress.h"
#include "support/Clock.h"
#include "support/NumberText.h"
#include "support/TextColumns.h"
#include "support/UtcText.h"
#include "trend/TrendStore.h"

namespace {

struct Listed {
    const char* mode;
    std::string product;
    std::string serial;
    std::string path;
};

// The watch's numbers: a day's interval at most, and seconds to the
// millisecond of the readings' schedule.
constexpr NumberRule IntervalRule{200, 86400000, 0, CliText::Milliseconds};
constexpr NumberRule CountRule{1, 999999999999, 0, CliText::Readings};
constexpr NumberRule DurationRule{1, 1000000000000, 3, CliText::Seconds};

// What --watch says on standard error as a unit goes and comes back.
std::string WatchNote(const CliContext& context, bool back, const std::string& serial)
{
    const bool english = context.options.language == LanguageEnglish;
    const char* text = back ? (english ? "Connection back" : "Forbindelsen er tilbage")
                            : (english ? "Connection lost" : "Forbindelsen er tabt");
    return "hxr820b: " + std::string(text) + ": " + Utf8(serial) + "\n";
}

// The one sensor `filter` finds now, none when there are none or several
// (never two at once, as FindOne).
std::unique_ptr<UsbDevice> FindOnly(const DeviceFilter& filter)
{
    std::vector<std::unique_ptr<UsbDevice>> found = FindAll(filter);
    if (found.size() == 1) return std::move(found.front());
    for (auto& device : found) CloseDevice(device.get());
    return nullptr;
}

// Drops the TAB that centres a pane's text.
std::string Pane(const std::string& text)
{
    return !text.empty() && text[0] == '\t' ? text.substr(1) : text;
}

} // namespace

int CmdList(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {}, parsed, error)) return UsageError(context, "list", error);
    if (!parsed.positional.empty()) return UsageError(context, "list", "unexpected " + parsed.positional.front());

    std::vector<Listed> listed;
    std::vector<std::string> noAccess;
    std::vector<std::string> inUse;
    const struct {
        const char* mode;
        DeviceFilter filter;
    } kinds[] = {{"sensor", SensorFilter()}, {"bootloader", BootloaderFilter()}};
    for (const auto& kind : kinds) {
        for (auto& device : FindAll(WithSerial(kind.filter, context.options.serial))) {
            listed.push_back({kind.mode, device->product, device->serial, device->path});
            CloseDevice(device.get());
        }
        for (const std::string& path : AccessDeniedPaths()) noAccess.push_back(path);
        for (const std::string& path : InUsePaths()) inUse.push_back(path);
    }

    // Each search tells only of its own kind: the reason comes from both.
    CliMessage reason;
    if (listed.empty()) {
        reason = context.Both([&](const CliContext& in) {
            return !noAccess.empty() ? AccessDeniedText(in, noAccess.front())
                   : !inUse.empty()  ? InUseText(in, inUse.front())
                                     : in.Text(CliText::NoDevice);
        });
    }
    std::ostream& out = context.io.out;
    if (context.options.json) {
        JsonWriter json;
        json.BeginDocument().Key("devices").BeginArray();
        for (const Listed& device : listed) {
            json.BeginObject().Key("mode").String(device.mode).Key("product").String(device.product);
            json.Key("serial").String(device.serial).Key("path").String(device.path).EndObject();
        }
        json.EndArray().Key("noAccess").BeginArray();
        for (const std::string& path : noAccess) json.String(path);
        json.EndArray().Key("inUse").BeginArray();
        for (const std::string& path : inUse) json.String(path);
        json.EndArray();
        // The listing stands for the error object: a script gets one object.
        if (!reason.Empty()) ErrorMembers(json, reason, CliNotFound);
        json.EndObject();
        out << json.Text() << '\n';
    } else {
        for (const Listed& device : listed)
            out << PadToColumns(device.mode, 11) << ' ' << PadToColumns(Utf8(device.product), 18) << ' '
                << PadToColumns(Utf8(device.serial), 10) << ' ' << device.path << '\n';
        for (const std::string& path : noAccess) out << PadToColumns("no access", 11) << ' ' << path << '\n';
        for (const std::string& path : inUse) out << PadToColumns("in use", 11) << ' ' << path << '\n';
    }
    out << std::flush;
    if (reason.Empty()) return CliDone;
    return TellError(context.io, false, CliNotFound, "hxr820b", reason);
}

int CmdStatus(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionRule> rules = {{"--watch", false},   {"--fahrenheit", false}, {"--csv", false},
                                           {"--interval", true}, {"--count", true},       {"--duration", true},
                                           {"--any", false}};
    if (!ParseArgs(args, rules, parsed, error)) return UsageError(context, "status", error);
    if (!parsed.positional.empty()) return UsageError(context, "status", "unexpected " + parsed.positional.front());
    const bool watch = parsed.Has("--watch");
    const bool fahrenheit = parsed.Has("--fahrenheit");
    const bool csv = parsed.Has("--csv");
    if (csv && context.options.json) return UsageError(context, "status", "--csv and --json exclude each other");
    for (const char* name : {"--interval", "--count", "--duration", "--any"})
        if (parsed.Has(name) && !watch) return UsageError(context, "status", std::string(name) + " goes with --watch");
    std::int64_t interval = 200, readings = 0, durationMs = 0;
    if (std::string reason; !ReadNumberOption(context, parsed, "--interval", IntervalRule, interval, reason) ||
                            !ReadNumberOption(context, parsed, "--count", CountRule, readings, reason) ||
                            !ReadNumberOption(context, parsed, "--duration", DurationRule, durationMs, reason))
        return UsageError(context, "status", reason);
    const auto intervalMs = static_cast<std::uint64_t>(interval);
    const auto count = static_cast<std::uint64_t>(readings);
    const auto durationMicros = static_cast<std::uint64_t>(durationMs) * 1000;

    CliSensor sensor(context.options.language);
    if (int found = ConnectSensor(context, sensor); found != CliDone) return found;
    std::string serial = sensor.device->serial;
    // A lost unit is looked for again: the same one, or with --any whichever
    // one sensor (of --serial, when given) is there.
    const DeviceFilter again =
        parsed.Has("--any") ? WithSerial(SensorFilter(), context.options.serial) : WithSerial(SensorFilter(), serial);
    constexpr std::uint64_t LookAgainMicros = 200000; // as often as the window's supervision
    std::ostream& out = context.io.out;
    const bool inPlace = watch && context.io.outIsTerminal && !context.options.json && !csv;
    auto finish = [&] {
        if (inPlace) out << '\n' << std::flush;
        return CliDone;
    };
    // Readings keep to their schedule on the tool's clock, and their times
    // follow it from one look at the wall clock: a watch of hours neither
    // drifts nor jumps when the system's time is set meanwhile.
    Clock& clock = CurrentClock();
    const std::uint64_t startMicros = clock.NowMicros();
    const std::int64_t startUtcMillis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // One row (line, object) for a reading made at `askedMicros`; false
    // when nobody reads any more (| head): the sensor is let go.
    bool headerDone = false;
    auto Row = [&](std::uint64_t askedMicros, const StatusReply& status) {
        const auto utcMillis = startUtcMillis + static_cast<std::int64_t>((askedMicros - startMicros) / 1000);
        if (csv) {
            if (!headerDone) out << TrendCsvHeader();
            headerDone = true;
            out << TrendCsvRow(utcMillis, TrendReadingFrom(utcMillis, status), fahrenheit, serial);
        } else if (context.options.json) {
            const std::size_t length = strnlen(status.FirmwareText, FirmwareTextSize);
            char id[16];
            std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(status.DeviceId));
            // Stamped as the CSV's row of the same reading.
            JsonWriter json;
            json.BeginDocument().Key("timestamp").String(UtcText(utcMillis, true));
            json.Key("serial").String(serial).Key("deviceId").String(id);
            json.Key("firmware").String(std::string(status.FirmwareText, length));
            json.Key("sensorError").Bool(status.SensorError != 0).Key("temperature");
            if (status.SensorError != 0)
                json.Null();
            else
                json.Number(fahrenheit ? StatusFahrenheit(status.Temperature) : status.Temperature, 3);
            json.Key("unit").String(fahrenheit ? "F" : "C");
            json.Key("loopCurrent").Number(status.LoopCurrent / 1000.0, 3).Key("currentUnit").String(MilliamperesUnit);
            json.EndObject();
            out << json.Text() << '\n';
        } else {
            StatusTexts texts = StatusPaneTexts(status, fahrenheit);
            std::string line = Utf8(Pane(texts.identity) + "  " + Pane(texts.firmware) + "  " +
                                    Pane(texts.temperature) + "  " + Pane(texts.current));
            // In place on a terminal, cut to its width (a wrapped line would
            // scroll); one line per reading otherwise.
            if (inPlace)
                out << '\r' << FitToColumns(line, context.io.outColumns()) << "\x1B[K";
            else
                out << line << '\n';
        }
        out << std::flush;
        return !watch || !context.OutputFailed();
    };
    std::uint64_t due = startMicros;
    for (std::uint64_t taken = 0;;) {
        const std::uint64_t askedMicros = clock.NowMicros();
        StatusReply status;
        if (!sensor.device) {
            // Without a unit: no row, and a look for it every 200 ms until
            // it is back or the watch ends.
            if (std::unique_ptr<UsbDevice> device = FindOnly(again)) {
                sensor.device = std::move(device);
                sensor.communicationFailed = false;
                serial = sensor.device->serial;
                if (inPlace) out << '\n' << std::flush;
                context.io.err << WatchNote(context, true, serial) << std::flush;
                // Read at once; the schedule goes on from there.
                due = clock.NowMicros();
                continue;
            }
            due = std::max(due, askedMicros + LookAgainMicros);
        } else if (!GetStatus(sensor, status)) {
            if (inPlace) out << '\n' << std::flush;
            if (!watch) return context.Fail(CliFailed, context.Both(FormMessage::CommunicationFailed));
            // A watch goes on as the window's supervision does.
            sensor.Disconnect();
            context.io.err << WatchNote(context, false, serial) << std::flush;
            due = std::max(due, askedMicros + LookAgainMicros);
        } else {
            ++taken;
            if (!Row(askedMicros, status)) {
                // The reader of a watch took what it wanted (| head -n 3).
                if (watch && context.io.outReaderGone()) {
                    context.outputDoneWith = true;
                    return CliDone;
                }
                return context.FailOutput();
            }
            if (!watch) return CliDone;
            if (count != 0 && taken >= count) return finish();
            // A reading that took longer than the interval moves the schedule
            // on rather than making up for it with readings at once.
            due = std::max(due + intervalMs * 1000, clock.NowMicros());
        }
        if (durationMicros != 0 && due - startMicros >= durationMicros) return finish();
        // A stop is seen within 50 ms, and at least once per reading.
        while (true) {
            const std::uint64_t now = clock.NowMicros();
            if (now < due) clock.Wait(nullptr, 0, std::min(now + 50000, due));
            if (context.io.stopRequested()) return finish();
            if (clock.NowMicros() >= due) break;
        }
    }
}
