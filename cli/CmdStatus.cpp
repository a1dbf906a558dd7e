// list and status.
#include <cstring>
#include <iomanip>
#include <ostream>

#include "cli/CliContext.h"
#include "cli/CliSensor.h"
#include "support/Clock.h"

namespace {

struct Listed {
    const char* mode;
    std::string product;
    std::string serial;
    std::string path;
};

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
    std::string reason;
    if (listed.empty()) {
        reason = !noAccess.empty() ? AccessDeniedText(context, noAccess.front())
                 : !inUse.empty()  ? InUseText(context, inUse.front())
                                   : context.Text(CliText::NoDevice);
    }
    std::ostream& out = context.io.out;
    if (context.options.json) {
        JsonWriter json;
        json.BeginObject().Key("devices").BeginArray();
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
        if (!reason.empty()) ErrorMembers(json, reason, CliNotFound);
        json.EndObject();
        out << json.Text() << '\n';
    } else {
        for (const Listed& device : listed)
            out << std::left << std::setw(11) << device.mode << ' ' << std::setw(18) << Utf8(device.product) << ' '
                << std::setw(10) << Utf8(device.serial) << ' ' << device.path << '\n';
        for (const std::string& path : noAccess)
            out << std::left << std::setw(11) << "no access" << ' ' << path << '\n';
        for (const std::string& path : inUse) out << std::left << std::setw(11) << "in use" << ' ' << path << '\n';
    }
    out << std::flush;
    if (reason.empty()) return CliDone;
    return TellError(context.io, false, CliNotFound, "hxr820b", reason);
}

int CmdStatus(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {{"--watch", false}, {"--fahrenheit", false}}, parsed, error))
        return UsageError(context, "status", error);
    if (!parsed.positional.empty()) return UsageError(context, "status", "unexpected " + parsed.positional.front());
    const bool watch = parsed.Has("--watch");
    const bool fahrenheit = parsed.Has("--fahrenheit");

    CliSensor sensor(context.options.language);
    if (int found = ConnectSensor(context, sensor); found != CliDone) return found;
    const std::string serial = sensor.device->serial;
    std::ostream& out = context.io.out;
    const bool inPlace = watch && context.io.outIsTerminal && !context.options.json;
    while (true) {
        StatusReply status;
        if (!GetStatus(sensor, status)) {
            if (inPlace) out << '\n';
            return context.Fail(CliFailed, context.Text(FormMessage::CommunicationFailed));
        }
        StatusTexts texts = StatusPaneTexts(status, fahrenheit);
        if (context.options.json) {
            const std::size_t length = strnlen(status.FirmwareText, FirmwareTextSize);
            char id[16];
            std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(status.DeviceId));
            JsonWriter json;
            json.BeginObject().Key("serial").String(serial).Key("deviceId").String(id);
            json.Key("firmware").String(std::string(status.FirmwareText, length));
            json.Key("sensorError").Bool(status.SensorError != 0).Key("temperature");
            if (status.SensorError != 0)
                json.Null();
            else
                json.Number(fahrenheit ? StatusFahrenheit(status.Temperature) : status.Temperature, 3);
            json.Key("unit").String(fahrenheit ? "F" : "C");
            json.Key("loopCurrent").Number(status.LoopCurrent / 1000.0, 3).EndObject();
            out << json.Text() << '\n';
        } else {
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
        if (!watch) return CliDone;
        // Nobody reads any more (| head): the sensor is let go.
        if (context.OutputFailed()) return context.FailOutput();
        for (int slept = 0; slept < 200; slept += 50) {
            if (context.io.stopRequested()) {
                if (inPlace) out << '\n' << std::flush;
                return CliDone;
            }
            SleepMs(50);
        }
    }
}
