#include "cli/CliSensor.h"

#include "support/Clock.h"

namespace {

// How often a unit's return is looked for: short, the unit waits.
constexpr std::uint32_t ReturnPollMs = 50;

} // namespace

CliSensor::~CliSensor()
{
    Disconnect();
}

void CliSensor::Disconnect()
{
    if (!device) return;
    CloseDevice(device.get());
    device.reset();
}

void CliSensor::FillForm()
{
    ::FillForm(form.view, form.settings, form.fahrenheit);
    filled = true;
}

bool CliSensor::ReadSettings()
{
    filled = false;
    GetSettings(*this, form.settings);
    return filled;
}

std::string AccessDeniedText(const CliContext& context, const std::string& path)
{
    std::string text = context.Text(FormMessage::AccessDenied);
    if (std::size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, path);
    return text;
}

std::string InUseText(const CliContext& context, const std::string& path)
{
    std::string text = context.Text(CliText::InUse);
    if (std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
    return text;
}

std::string UnopenedReason(const CliContext& context)
{
    if (std::vector<std::string> denied = AccessDeniedPaths(); !denied.empty())
        return AccessDeniedText(context, denied.front());
    if (std::vector<std::string> inUse = InUsePaths(); !inUse.empty()) return InUseText(context, inUse.front());
    return "";
}

std::string NotFoundReason(CliContext& context, CliText fallback)
{
    std::string reason = UnopenedReason(context);
    return reason.empty() ? context.Text(fallback) : reason;
}

std::vector<std::unique_ptr<UsbDevice>> FindAll(const DeviceFilter& filter)
{
    SetDeviceFilter(filter);
    std::vector<std::unique_ptr<UsbDevice>> held;
    while (std::unique_ptr<UsbDevice> device = FindDevice()) held.push_back(std::move(device));
    return held;
}

int FindOne(CliContext& context, DeviceFilter filter, std::unique_ptr<UsbDevice>& device, bool quiet)
{
    filter = WithSerial(filter, context.options.serial);
    SetDeviceFilter(filter);
    device = FindDevice();
    if (!device) {
        if (quiet) return CliNotFound;
        const bool bootloader = filter.productId == BootloaderProductId;
        return context.Fail(CliNotFound, NotFoundReason(context, bootloader ? CliText::NoDevice : CliText::NoSensor));
    }
    // Never two at once: a second match leaves the choice to the user.
    if (std::unique_ptr<UsbDevice> second = FindDevice()) {
        CloseDevice(second.get());
        CloseDevice(device.get());
        device.reset();
        return context.Fail(CliMoreThanOne,
                            context.Text(FormMessage::MoreThanOneSensor) + " " + context.Text(CliText::UseSerial));
    }
    return CliDone;
}

int ConnectSensor(CliContext& context, CliSensor& sensor)
{
    return FindOne(context, SensorFilter(), sensor.device);
}

bool AwaitSensor(CliContext& context, CliSensor& sensor, const std::string& serial, std::uint32_t waitMs)
{
    sensor.Disconnect();
    sensor.communicationFailed = false;
    const std::uint64_t until = CurrentClock().NowMicros() + std::uint64_t{waitMs} * 1000;
    while (true) {
        SetDeviceFilter(WithSerial(SensorFilter(), serial));
        sensor.device = FindDevice();
        if (sensor.device) return true;
        if (CurrentClock().NowMicros() >= until || context.io.stopNow()) return false;
        SleepMs(ReturnPollMs);
    }
}
