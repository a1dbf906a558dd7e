// Exchanges settings, calibration and status with the sensor over USB, and formats a status reply
// for display. The getters and setters build a command frame and pass it to SendReceive, which
// swaps the request for the reply in the same buffer. Settings and calibration carry their own
// checksum inside the frame's, so a record is sealed before it is put in the frame, and checked
// again after it is read. The host supplies the connection and is told of failures.
#define HXR_LOG_FILE "HXR820BGuiDlg.cpp"
#include "sensor/SensorExchange.h"

#include <cstdio>
#include <cstring>

#include "support/Log.h"
#include "support/NumberText.h"
#include "usb/USBinterface.h"
#include "usb/USBinterfaceHID.h"

// True only when a reply arrived, its CRC holds and it answers this command; the frame then holds
// that reply. A failure after the connection was found also disconnects the host, so later calls
// need a new connection.
bool SendReceive(SensorHost& host, CommandFrame& frame)
{
    UsbDevice* connection = host.Connection();
    if (!connection) return false;
    // Taken before the exchange, because the reply overwrites the command word in the frame.
    std::uint16_t expected = ReplyWord(frame.Command());
    frame.Seal();
    if (!Transact(*connection, frame.bytes, FrameSize, frame.bytes, ExchangeReportTimeout)) {
        LOG_W("SendReceive error\n");
        host.Disconnect();
        return false;
    }
    if (!frame.CrcValid()) {
        LOG_W("CRC error\n");
        LogHexDump(frame.bytes, FrameSize);
        host.Disconnect();
        return false;
    }
    if (frame.Command() != expected) {
        LOG_W("Reply error (0x%04X)\n", frame.Command());
        host.Disconnect();
        return false;
    }
    return true;
}

// The caller's settings and the form stay as they were unless the reply passes both record checks.
void GetSettings(SensorHost& host, SettingsRecord& settings)
{
    CommandFrame frame = CommandFrame::For(CmdGetSettings);
    if (!SendReceive(host, frame)) return;
    SettingsRecord reply = SettingsFrom(frame);
    if (reply.ComputedCrc() != reply.Crc) {
        LOG_W("Settings crc error\n");
        return;
    }
    if (reply.LayoutVersion != SettingsLayoutVersion) {
        LOG_W("Settings version error\n");
        return;
    }
    LOG_I("Got settings\n");
    settings = reply;
    bool fahrenheit = (settings.Flags & FlagFahrenheit) != 0;
    // The unit is switched before the form is filled, and only when it differs from the host's.
    if (fahrenheit != host.Fahrenheit()) host.ApplyUnit(fahrenheit);
    host.FillForm();
}

// Seals the caller's own record, which stays sealed even when sending fails.
void SetSettings(SensorHost& host, SettingsRecord& settings)
{
    settings.Seal();
    CommandFrame frame = CommandFrame::For(CmdSetSettings);
    PutSettings(frame, settings);
    if (!SendReceive(host, frame)) {
        host.ShowCommunicationError();
        return;
    }
    LOG_I("Set settings\n");
}

bool GetCalibration(SensorHost& host, CalibrationRecord& calibration)
{
    CommandFrame frame = CommandFrame::For(CmdGetCalibration);
    if (!SendReceive(host, frame)) return false;
    CalibrationRecord reply = CalibrationFrom(frame);
    if (reply.ComputedCrc() != reply.Crc) {
        LOG_W("Calib crc error\n");
        return false;
    }
    if (reply.LayoutVersion != CalibrationLayoutVersion) {
        LOG_W("Calib version error\n");
        return false;
    }
    LOG_I("Got Calib\n");
    calibration = reply;
    return true;
}

void SetCalibration(SensorHost& host, CalibrationRecord& calibration)
{
    calibration.Seal();
    CommandFrame frame = CommandFrame::For(CmdSetCalibration);
    PutCalibration(frame, calibration);
    if (!SendReceive(host, frame)) {
        host.ShowCommunicationError();
        return;
    }
    LOG_I("Set Calib\n");
}

// Status has no record checksum or layout version compared here; on failure the output is
// untouched.
bool GetStatus(SensorHost& host, StatusReply& status)
{
    CommandFrame frame = CommandFrame::For(CmdGetStatus);
    if (!SendReceive(host, frame)) return false;
    status = StatusFrom(frame);
    return true;
}

// For example, 25 gives 225, then 45, then 77.
float StatusFahrenheit(float celsius)
{
    // volatile keeps each step in single precision whatever the compiler
    // would otherwise keep in a wider register.
    volatile float value = celsius * 9.0f;
    value = value / 5.0f;
    value = value + 32.0f;
    return value;
}

StatusTexts StatusPaneTexts(const StatusReply& status, bool fahrenheit)
{
    StatusTexts texts;
    char line[64];
    std::snprintf(line, sizeof line, "\tID: %08X", static_cast<unsigned>(status.DeviceId));
    texts.identity = line;

    // The version is the text's first word; a text without a space shows
    // its first 8 characters. The field may lack its NUL.
    std::string firmware(status.FirmwareText, strnlen(status.FirmwareText, FirmwareTextSize));
    std::size_t space = firmware.find(' ');
    firmware = space != std::string::npos ? firmware.substr(0, space) : firmware.substr(0, 8);
    texts.firmware = "\tFW: " + firmware;

    // An error replaces only the temperature; the current is still shown.
    if (status.SensorError != 0) {
        texts.temperature = "\tERROR";
    } else {
        float temperature = status.Temperature;
        double shown = fahrenheit ? StatusFahrenheit(temperature) : temperature;
        // The literals are split after \xB0 because F and C are hex digits and would be read as
        // part of the escape.
        texts.temperature = "\t" + FixedText(shown, 3) +
                            (fahrenheit ? " \xB0"
                                          "F"
                                        : " \xB0"
                                          "C");
    }
    texts.current = "\t" + FixedText(status.LoopCurrent / 1000.0, 3) + " mA";
    return texts;
}
