// The configuration report's content without drawing it: what is read from
// the sensor for it, when and where it was made, and every text of the page
// in Danish or English. The window and the command-line tool build the same
// report from the same reading; ReportPage draws it, the command-line tool
// also prints it as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sensor/SensorExchange.h"
#include "sensor/SensorProtocol.h"

// What the report shows of one unit, read fresh from it.
struct ReportSource {
    // As discovery stores them (Latin-1).
    std::string serial;
    std::string product;
    std::string manufacturer;
    SettingsRecord settings{};
    CalibrationRecord calibration{};
    StatusReply status{};
};

// Reads the settings, the calibration and one status from the sensor `host`
// holds. The host's form, unit and working copies stay as they are (the
// report shows the sensor, not unsent edits). False when any exchange
// failed: the connection has then ended as after any failed exchange.
[[nodiscard]] bool ReadReportSource(SensorHost& host, ReportSource& source);

// When and where the report was made, and by whom.
struct ReportStamp {
    std::int64_t utcSeconds = 0; // seconds since 1970-01-01 UTC
    int utcOffsetSeconds = 0;    // local time minus UTC at that moment
    std::string station;         // the host name (UTF-8)
    std::string operatorName;    // UTF-8; empty when none was given
    std::string toolVersion;     // e.g. "1.10"
};
// Now, in the local time zone, on this host, by `operatorName`.
ReportStamp StampNow(const std::string& operatorName);
// The machine's host name; "localhost" when it has none.
std::string StationName();
// "2026-12-15 14:30:00 (UTC+01:00)": the local time and its offset.
std::string StampTimeText(const ReportStamp& stamp);
// "2026-12-15": the local date alone.
std::string StampDateText(const ReportStamp& stamp);
// "2026-12-15T13:00:00+01:00": the local time as ISO 8601, for machines.
std::string StampIsoText(const ReportStamp& stamp);
// "D:20261215130000+01'00'": the local time as a PDF date.
std::string StampPdfDate(const ReportStamp& stamp);

// A value that is a number, for machines: the number as the page shows it
// ("-10.00", "12500") and its unit ("°C", "µA"; "" for a factor). An empty
// text: no number (a temperature that is not valid, a value that is text).
struct ReportNumber {
    std::string text;
    std::string unit;
};

// One line of a section: a key for machines (English, stable), the label
// and the value as the page shows them (UTF-8).
struct ReportRow {
    std::string key;
    std::string label;
    std::string value;
    ReportNumber number{};
};
// A point of the transmitter's table: label, temperature and current as
// the page shows them.
struct ReportPoint {
    std::string label; // "Tt1", "25 %", ...
    std::string temperature;
    std::string current;
    ReportNumber temperatureNumber;
    ReportNumber currentNumber;
};
struct ReportSection {
    std::string key; // for machines: "unit", "settings", ...
    std::string heading;
    std::vector<ReportRow> rows;
};

// What the settings mean, for the page's words, table and drawing.
struct ReportMeaning {
    std::string heading;
    std::vector<std::string> sentences;
    // The transmitter's table: temperature and the current it gives, at
    // Tt1, 25 %, 50 %, 75 % and Tt2; empty in the other modes (and for a
    // span that is empty).
    std::string pointHeading;
    std::string temperatureHeading;
    std::string currentHeading;
    std::vector<ReportPoint> points;
    // Numbers for the drawing, in the unit the settings are shown in.
    std::uint8_t mode = ModeTransmitter;
    bool validSpan = false;
    double low = 0;  // transmitter: Tt1; switch: St - Ht
    double high = 0; // transmitter: Tt2; switch: St
    bool inverted = false;
    double constantMilliamps = 0;
    // `low` and `high` as the page writes them, in words and on the chart.
    std::string lowText;
    std::string highText;
    std::string unit;    // "°C" or "°F"
    std::string onLabel; // the switch's states, for the drawing
    std::string offLabel;
    std::string axisLabel; // "Temperatur" / "Temperature"
};

struct ConfigurationReport {
    int language = 0;
    std::string product;  // the banner's name
    std::string title;    // "Konfigurationsrapport" / "Configuration report"
    std::string subtitle; // the unit it is about: product, serial, name
    ReportSection header; // date and time, station, operator, tool version
    ReportSection unit;   // serial, device ID, firmware, product, manufacturer
    ReportSection settings;
    ReportMeaning meaning;
    ReportSection calibration;
    ReportSection reading; // temperature, loop current, sensor error
    std::string signatureHeading;
    std::vector<std::string> signatureLines; // labels under the lines to sign on
    std::string footer;
    // The file name to propose: the serial number, made safe for a file name.
    std::string fileStem;
    // When it was made, and the PDF document's own information.
    ReportStamp stamp;
    std::string documentTitle;   // "HXR820B configuration report SERIAL"
    std::string documentAuthor;  // the operator; empty when none was given
    std::string documentSubject; // the serial and the time
    std::string documentCreator; // the tool and its version
};

// The report of `source` as made at `stamp`, in `language`.
ConfigurationReport BuildReport(const ReportSource& source, const ReportStamp& stamp, int language);

// The sections in the order the page and the JSON list them.
std::vector<const ReportSection*> ReportSections(const ConfigurationReport& report);

// Texts of the report in Danish and English (UTF-8); the only place the
// report chooses a language.
enum class ReportText {
    Title,
    Unit,
    Serial,
    DeviceId,
    Firmware,
    Product,
    Manufacturer,
    DateTime,
    Station,
    Operator,
    NoOperator,
    ToolVersion,
    Settings,
    Mode,
    Transmitter,
    Switch,
    ConstantCurrent,
    UnknownMode,
    Yes,
    No,
    Meaning,
    TransmitterRange,   // %1 Tt1, %2 Tt2
    TransmitterOutside, // below and above the range
    EmptySpan,          // Tt2 not above Tt1
    SwitchOnOff,        // %1 St, %2 St - Ht
    SwitchInverted,
    SwitchNotInverted,
    ConstantCurrentMeaning, // %1 the current
    UnknownModeMeaning,     // %1 the mode's number
    Point,
    Temperature,
    Current,
    SwitchOn,
    SwitchOff,
    Calibration,
    CurrentOffset,
    CurrentFactor,
    ConstantCurrentValue,
    Reading,
    LoopCurrent,
    SensorError,
    SensorErrorYes,
    Invalid, // a temperature that is not valid
    Signature,
    CheckedBy,
    Date,
    Footer,          // %1 tool version, %2 serial
    DocumentTitle,   // %1 serial
    DocumentSubject, // %1 serial, %2 time
    DocumentCreator, // %1 tool version
    Count            // not a text: how many there are
};
const char* ReportTextFor(ReportText text, int language);
