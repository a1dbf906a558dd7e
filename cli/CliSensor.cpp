/*
 * Finds units on USB, hands one over to a command, and puts into words why none could be had.
 * FindOne takes a unit only when it is the sole match, and ConnectSensor uses it for sensors.
 * AwaitSensor polls for a unit that went away, and NotBackReason explains a wait that failed. The
 * texts are built through context.Both, so that a reason exists in English and in the chosen
 * language.
 */
#include "cli/CliSensor.h"

#include "support/Poll.h"
#include "support/TextFormat.h"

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
    // Makes a second call harmless: the destructor and AwaitSensor call this whether or not a unit
    // is held.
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
    // GetSettings gives no result here; success shows in FillForm having been called, which sets
    // the flag. Clearing it first keeps an earlier read from passing for this one.
    filled = false;
    GetSettings(*this, form.settings);
    return filled;
}

std::string AccessDeniedText(const CliContext& context, const std::string& path)
{
    return Format(context.Text(FormMessage::AccessDenied), path);
}

std::string InUseText(const CliContext& context, const std::string& path)
{
    return Format(context.Text(CliText::InUse), path);
}

CliMessage NotBackReason(const CliContext& context)
{
    const std::vector<std::string> inUse = InUsePaths();
    if (inUse.empty()) return context.Both(CliText::NotBackAsSensor);
    return context.Both([&](const CliContext& in) { return Format(in.Text(CliText::NotBackInUse), inUse.front()); });
}

std::string UnopenedReason(const CliContext& context)
{
    // A path without access is named before one in use, and only the first of each. An empty
    // result leaves the reason to the caller.
    if (std::vector<std::string> denied = AccessDeniedPaths(); !denied.empty())
        return AccessDeniedText(context, denied.front());
    if (std::vector<std::string> inUse = InUsePaths(); !inUse.empty()) return InUseText(context, inUse.front());
    return "";
}

std::string NotFoundReason(const CliContext& context, CliText fallback)
{
    std::string reason = UnopenedReason(context);
    return reason.empty() ? context.Text(fallback) : reason;
}

std::vector<std::unique_ptr<UsbDevice>> FindAll(const DeviceFilter& filter)
{
    // Found units stay held during the search: one let go inside the loop could be found again and
    // keep it from ending.
    std::vector<std::unique_ptr<UsbDevice>> held;
    while (std::unique_ptr<UsbDevice> device = FindDevice(filter)) held.push_back(std::move(device));
    return held;
}

int FindOne(CliContext& context, DeviceFilter filter, std::unique_ptr<UsbDevice>& device, bool quiet)
{
    filter = WithSerial(filter, context.options.serial);
    device = FindDevice(filter);
    if (!device) {
        // Quiet covers a missing unit only; more than one match is still told below.
        if (quiet) return CliNotFound;
        if (filter.productId == BootloaderProductId)
            return context.Fail(
                CliNotFound, context.Both([](const CliContext& in) { return NotFoundReason(in, CliText::NoDevice); }));
        // A unit that is there but cannot be opened explains more than "no sensor", so this comes
        // before the look for a bootloader.
        if (!UnopenedReason(context).empty()) return context.Fail(CliNotFound, context.Both(UnopenedReason));
        // What is there instead: a unit in its bootloader wants firmware.
        if (std::unique_ptr<UsbDevice> bootloader =
                FindDevice(WithSerial(BootloaderFilter(), context.options.serial))) {
            // Taken before the unit is closed, since the message is built afterwards.
            const std::string serial = bootloader->serial;
            CloseDevice(bootloader.get());
            return context.Fail(CliNotFound, context.Both([&](const CliContext& in) {
                return Format(in.Text(CliText::OnlyBootloader), Utf8(serial));
            }));
        }
        if (!context.options.serial.empty())
            return context.Fail(CliNotFound, context.Both([](const CliContext& in) {
                return Format(in.Text(CliText::NoSensorWithSerial), in.options.serialAsGiven);
            }));
        return context.Fail(CliNotFound, context.Both(CliText::NoSensor));
    }
    // Never two at once: a second match leaves the choice to the user.
    if (std::unique_ptr<UsbDevice> second = FindDevice(filter)) {
        // Both are let go, so `device` is empty after every result but CliDone.
        CloseDevice(second.get());
        CloseDevice(device.get());
        device.reset();
        return context.Fail(CliMoreThanOne, context.Both([](const CliContext& in) {
            return in.Text(FormMessage::MoreThanOneSensor) + " " + in.Text(CliText::UseSerial);
        }));
    }
    return CliDone;
}

int ConnectSensor(CliContext& context, CliSensor& sensor)
{
    return FindOne(context, SensorFilter(), sensor.device);
}

bool AwaitSensor(CliContext& context, CliSensor& sensor, const std::string& serial, std::uint32_t waitMs)
{
    // The old connection is given up first, so the wait can end only with a unit found anew.
    sensor.Disconnect();
    // A failure from before the wait must not count against the new connection.
    sensor.communicationFailed = false;
    const PollEnd end = PollUntil(
        [&] {
            // The first match is taken, with no look for a second as in FindOne.
            sensor.device = FindDevice(WithSerial(SensorFilter(), serial));
            return sensor.device != nullptr;
        },
        waitMs, ReturnPollMs, context.io.stopNow);
    // Running out of time and stopNow both give false, and nothing is said here.
    return end == PollEnd::Done;
}
