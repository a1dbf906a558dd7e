// The one sensor (or bootloader) a subcommand talks to, and the form it
// shows its settings in: the window's part of the sensor protocol, without
// a window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/CliContext.h"
#include "form/PlainFormView.h"
#include "sensor/SensorExchange.h"
#include "usb/USBinterface.h"
#include "usb/USBinterfaceHID.h"

class CliSensor : public SensorHost {
public:
    explicit CliSensor(int language) : form(language) {}
    ~CliSensor() override;

    // The settings form; form.settings is the working copy (m_settings).
    PlainSettingsForm form;
    CalibrationRecord calibration{};
    std::unique_ptr<UsbDevice> device;
    // Set by the protocol's failure paths.
    bool communicationFailed = false;
    bool filled = false; // the last GetSettings showed what it read

    // Reads the settings into the form; false when that failed.
    [[nodiscard]] bool ReadSettings();

    UsbDevice* Connection() override { return device.get(); }
    void Disconnect() override;
    bool Fahrenheit() const override { return form.fahrenheit; }
    void ApplyUnit(bool fahrenheit) override { form.ChangeUnit(fahrenheit); }
    void FillForm() override;
    void ShowCommunicationError() override { communicationFailed = true; }
};

// Every device of `filter` present now. They are held until the caller
// lets them go: one let go at once would be found again.
std::vector<std::unique_ptr<UsbDevice>> FindAll(const DeviceFilter& filter);

// Finds the one device of `filter` (narrowed to the --serial when given):
// CliDone with `device` set, CliNotFound (with the reason printed unless
// `quiet`), or CliMoreThanOne (printed). The transport keeps the filter.
[[nodiscard]] int FindOne(CliContext& context, DeviceFilter filter, std::unique_ptr<UsbDevice>& device,
                          bool quiet = false);

// Finds the one sensor and holds it in `sensor`.
[[nodiscard]] int ConnectSensor(CliContext& context, CliSensor& sensor);

// Finds the sensor with this serial number (Latin-1) and holds it in
// `sensor`, looking again every 50 ms for up to `waitMs` (a unit's return
// after a restart); a second stop (stopNow) ends the wait. False when it did
// not come.
[[nodiscard]] bool AwaitSensor(CliContext& context, CliSensor& sensor, const std::string& serial, std::uint32_t waitMs);

// Why a unit did not come back after its update, for AwaitSensor's last
// search: a sensor another program took as it came back (a window open
// beside a station takes any that shows up) is named, as that is where the
// unit most likely is.
CliMessage NotBackReason(const CliContext& context);

// The system's message for a device this user may not open.
std::string AccessDeniedText(const CliContext& context, const std::string& path);

// The tool's message for a device another program holds.
std::string InUseText(const CliContext& context, const std::string& path);

// Why the latest search found a matching device it could not open: the
// access message, else the in-use one, else "".
std::string UnopenedReason(const CliContext& context);

// The reason for "not found": UnopenedReason, else `fallback`.
std::string NotFoundReason(const CliContext& context, CliText fallback);
