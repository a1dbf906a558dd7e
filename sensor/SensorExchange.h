// Commands to the sensor a host holds, and what their replies mean.
//
// The operations belong to whoever holds the sensor (the main window, or the
// command-line tool without one), but their work is protocol work: they live
// here and reach their host through SensorHost, for the connection and for
// the host's own part of each step (ending the connection, the unit, the
// form, the error box). They run on the thread that found the device, and
// log under the main window's name.
#pragma once

#include <string>

#include "sensor/SensorProtocol.h"

class UsbDevice;

// What the sensor protocol asks of the host that holds the sensor.
class SensorHost {
public:
    virtual ~SensorHost() = default;
    // The sensor held now (m_connection), nullptr when none.
    virtual UsbDevice* Connection() = 0;
    // Ends the connection: closes and frees the device, shows no connection.
    virtual void Disconnect() = 0;
    // The display unit (m_fahrenheit).
    virtual bool Fahrenheit() const = 0;
    // Switches the display unit to the one given (sets m_fahrenheit and
    // converts the form's temperature fields).
    virtual void ApplyUnit(bool fahrenheit) = 0;
    // Shows every field of the working settings copy.
    virtual void FillForm() = 0;
    // Tells the user that the sensor did not take what was sent.
    virtual void ShowCommunicationError() = 0;
};

// Per-report time-out of an exchange, in ms.
constexpr int ExchangeReportTimeout = 200;

// Seals the frame's bytes 0..59 with their CRC, exchanges it, and checks the
// reply (written over the frame): its CRC first, then its word. Any failure
// ends the connection. False without a word when no sensor is held.
[[nodiscard]] bool SendReceive(SensorHost& host, CommandFrame& frame);

// Reads the settings into `settings` (the window's m_settings) and has the
// host show them; a failure leaves the copy and the form as they were.
void GetSettings(SensorHost& host, SettingsRecord& settings);
// Seals `settings` (version and CRC) and writes it; a failure is shown.
void SetSettings(SensorHost& host, SettingsRecord& settings);
// Reads the calibration into `calibration`; true when it did.
[[nodiscard]] bool GetCalibration(SensorHost& host, CalibrationRecord& calibration);
// Seals `calibration` and writes it; a failure is shown.
void SetCalibration(SensorHost& host, CalibrationRecord& calibration);

// One CmdGetStatus exchange; false when it failed (the connection has ended).
[[nodiscard]] bool GetStatus(SensorHost& host, StatusReply& status);

// The texts of the status bar's panes 0 to 3, Latin-1, each starting with a
// TAB (which centres it in its pane).
struct StatusTexts {
    std::string identity;
    std::string firmware;
    std::string temperature;
    std::string current;
};
StatusTexts StatusPaneTexts(const StatusReply& status, bool fahrenheit);

// Degrees Fahrenheit from Celsius in single precision, rounded after each
// step, as the status bar shows them.
float StatusFahrenheit(float celsius);
