#include "report/ReportContent.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "form/CurrentCalibration.h"
#include "form/FormTexts.h"
#include "form/PlainFormView.h"
#include "sensor/CurrentLoop.h"
#include "support/NumberText.h"
#include "support/TextEncoding.h"
#include "support/TextFormat.h"
#include "support/Version.h"
#include "usb/USBinterfaceHID.h"

namespace {

// Both languages, in the enum's order.
constexpr TextRow<ReportText> Texts[] = {
    {ReportText::Title, "Konfigurationsrapport", "Configuration report"},
    {ReportText::Unit, "Enhedens identitet", "Unit identity"},
    {ReportText::Serial, "Serienummer", "Serial number"},
    {ReportText::DeviceId, "Enheds-ID", "Device ID"},
    {ReportText::Firmware, "Firmware", "Firmware"},
    {ReportText::Product, "Produkt", "Product"},
    {ReportText::Manufacturer, "Producent", "Manufacturer"},
    {ReportText::DateTime, "Dato og tid", "Date and time"},
    {ReportText::Station, "Station", "Station"},
    {ReportText::Operator, "Operatør", "Operator"},
    {ReportText::NoOperator, "ikke angivet", "not given"},
    {ReportText::ToolVersion, "Programversion", "Tool version"},
    {ReportText::Settings, "Indstillinger i sensoren", "Settings held by the sensor"},
    {ReportText::Mode, "Tilstand", "Mode"},
    {ReportText::Transmitter, "Transmitter (4–20 mA)", "Transmitter (4–20 mA)"},
    {ReportText::Switch, "Switch", "Switch"},
    {ReportText::ConstantCurrent, "Konstant strøm", "Constant current"},
    {ReportText::UnknownMode, "Ukendt (%1)", "Unknown (%1)"},
    {ReportText::Yes, "Ja", "Yes"},
    {ReportText::No, "Nej", "No"},
    {ReportText::Meaning, "Indstillingernes betydning", "What the settings mean"},
    {ReportText::TransmitterRange, "Udgangen følger temperaturen lineært fra 4 mA ved %1 til 20 mA ved %2.",
     "The output follows the temperature linearly from 4 mA at %1 to 20 mA at %2."},
    {ReportText::TransmitterOutside,
     "Under %1 falder strømmen under 4 mA, over %2 stiger den over 20 mA, så langt udgangens grænser tillader.",
     "Below %1 the current falls under 4 mA, above %2 it rises over 20 mA, as far as the output's limits allow."},
    {ReportText::EmptySpan,
     "Max. temperatur [Tt2] ligger ikke over min. temperatur [Tt1]: udgangen har intet område at skalere over.",
     "Max. temperature [Tt2] is not above min. temperature [Tt1]: the output has no span to scale over."},
    {ReportText::SwitchOnOff, "Switchen slår til, når temperaturen når %1, og fra, når den falder under %2.",
     "The switch turns on when the temperature reaches %1 and off when it falls below %2."},
    {ReportText::SwitchInverted, "Udgangen er inverteret: den er slået fra, mens switchen er slået til.",
     "The output is inverted: it is off while the switch is on."},
    {ReportText::SwitchNotInverted, "Udgangen er ikke inverteret: den er slået til, mens switchen er slået til.",
     "The output is not inverted: it is on while the switch is on."},
    {ReportText::ConstantCurrentMeaning, "Udgangen driver en konstant strøm på %1, uanset temperaturen (til test).",
     "The output drives a constant current of %1 whatever the temperature (for testing)."},
    {ReportText::UnknownModeMeaning,
     "Tilstand %1 er ikke en tilstand, dette værktøj kender, så udgangens opførsel er ikke beskrevet her.",
     "Mode %1 is not one this tool knows, so the output's behaviour is not described here."},
    {ReportText::Point, "Punkt", "Point"},
    {ReportText::Temperature, "Temperatur", "Temperature"},
    {ReportText::Current, "Strøm", "Current"},
    {ReportText::SwitchOn, "udgang til", "output on"},
    {ReportText::SwitchOff, "udgang fra", "output off"},
    {ReportText::Calibration, "Kalibrering af strømudgangen", "Current output calibration"},
    {ReportText::CurrentOffset, "Strøm offset", "Current offset"},
    {ReportText::CurrentFactor, "Strøm faktor", "Current factor"},
    {ReportText::ConstantCurrentValue, "Konstant strøm", "Constant current"},
    {ReportText::Reading, "Måling da rapporten blev lavet", "Reading when the report was made"},
    {ReportText::LoopCurrent, "Sløjfestrøm", "Loop current"},
    {ReportText::SensorError, "Sensorfejl", "Sensor error"},
    {ReportText::SensorErrorYes, "Ja (sensorbrud)", "Yes (sensor break)"},
    {ReportText::Invalid, "ugyldig", "not valid"},
    {ReportText::Signature, "Godkendelse", "Approval"},
    {ReportText::CheckedBy, "Kontrolleret af (navn og underskrift)", "Checked by (name and signature)"},
    {ReportText::Date, "Dato", "Date"},
    {ReportText::Footer, "Lavet med HXR820B konfigurationsværktøj %1 · Serienummer %2 · Side 1 af 1",
     "Made with the HXR820B configuration tool %1 · Serial number %2 · Page 1 of 1"},
    {ReportText::DocumentTitle, "HXR820B konfigurationsrapport %1", "HXR820B configuration report %1"},
    {ReportText::DocumentSubject, "Serienummer %1, %2", "Serial number %1, %2"},
    {ReportText::DocumentCreator, "HXR820B konfigurationsværktøj %1", "HXR820B configuration tool %1"},
};
static_assert(RowsInOrder(Texts), "one text per ReportText, in its order");

// Gives the table's text as a std::string, so that callers can join it with + or move it into a
// row.
std::string Text(ReportText text, int language)
{
    return ReportTextFor(text, language);
}

// The degree sign is UTF-8 here. ReportPage searches for these units after a plain space to keep
// number and unit on one line, so a change of spelling has to be made there too.
std::string UnitText(bool fahrenheit)
{
    return fahrenheit ? "°F" : "°C";
}

// A label of the main form in `language`, as UTF-8.
std::string FormLabel(PlainFormView& view, int id)
{
    std::string text;
    // Every id the report asks for is a label of the form: none is missing.
    if (!view.LabelText(id, text)) return {};
    // The form's text is converted here because the report holds UTF-8 throughout.
    return Utf8(text);
}

// `numerator / denominator` (denominator > 0) rounded half away from zero,
// in whole numbers so that no binary fraction tips a value across .5.
long long RoundedQuotient(long long numerator, long long denominator)
{
    // Half the denominator is added away from zero before the division, which truncates towards
    // zero. So 7/2 becomes 8/2 = 4 and -7/2 becomes -8/2 = -4; a plain division would give 3 and
    // -3.
    return (numerator >= 0 ? numerator + denominator / 2 : numerator - denominator / 2) / denominator;
}

// A temperature of `numerator / denominator` hundredths of a degree Celsius
// (the sensor's resolution) in hundredths of the unit shown, rounded: the
// one precision every temperature on the page has. A difference (an offset,
// the hysteresis) has no 32 degree offset in Fahrenheit.
long long ShownHundredths(long long numerator, long long denominator, bool fahrenheit, bool difference = false)
{
    // In Celsius only the denominator matters: 1 for a value already in hundredths, 4 for the
    // quarter steps of the transmitter's table.
    if (!fahrenheit) return RoundedQuotient(numerator, denominator);
    // F = C * 9/5 + 32, put over the common denominator 5 * denominator so that rounding happens
    // once, at the end. 2500 (25.00 °C) gives (22500 + 16000) / 5 = 7700, or 77.00 °F. As a
    // difference, 250 gives 2250 / 5 = 450, or 4.50 °F, without the 32 degrees.
    return RoundedQuotient(numerator * 9 + (difference ? 0 : 3200LL * 5 * denominator), 5 * denominator);
}

// Writes hundredths with exactly two decimals in integer arithmetic: 7700 gives "77.00" and -5
// gives "-0.05".
std::string HundredthsText(long long hundredths)
{
    // The sign is split off first, because -5 / 100 is 0 and would lose its minus. Negating as
    // unsigned is also defined for the smallest long long, where a signed negation would overflow.
    const unsigned long long magnitude = hundredths < 0 ? 0ULL - static_cast<unsigned long long>(hundredths)
                                                        : static_cast<unsigned long long>(hundredths);
    char text[32];
    std::snprintf(text, sizeof text, "%s%llu.%02llu", hundredths < 0 ? "-" : "", magnitude / 100, magnitude % 100);
    return text;
}

// For sentences, the table and the chart's labels; TemperatureNumber gives the same digits with
// the unit kept apart, for machines. Both take hundredths already converted by ShownHundredths,
// since the flag only picks the unit's name here.
std::string TemperatureText(long long hundredths, bool fahrenheit)
{
    return HundredthsText(hundredths) + " " + UnitText(fahrenheit);
}

ReportNumber TemperatureNumber(long long hundredths, bool fahrenheit)
{
    return {HundredthsText(hundredths), UnitText(fahrenheit)};
}

// A row whose value is `number` and its unit, as the page writes it.
ReportRow NumberRow(std::string key, std::string label, ReportNumber number)
{
    // The value is put together before `number` is moved into the row below. A number without a
    // unit, such as a calibration factor, gets no trailing space.
    std::string value = number.unit.empty() ? number.text : number.text + " " + number.unit;
    return {std::move(key), std::move(label), std::move(value), std::move(number)};
}

// Takes milliamps: callers holding microamps divide by 1000.0 first. MilliampsNumber asks for the
// same 3 places, so the page and the machine value agree.
std::string MilliampsText(double milliamps)
{
    return FixedText(milliamps, 3) + " mA";
}

ReportNumber MilliampsNumber(double milliamps)
{
    return {FixedText(milliamps, 3), "mA"};
}

// For fixed-size character fields of a record: strnlen stops at the first zero byte or at the
// field's end, so a field filled to its last byte needs no terminator.
std::string Latin1Field(const char* bytes, std::size_t size)
{
    return Utf8(std::string(bytes, strnlen(bytes, size)));
}

// A name that may stand in a file name (UTF-8): what a path cannot hold (a
// folder separator, control characters) becomes a dash; "." and ".." give
// "report".
std::string SafeStem(const std::string& serial)
{
    std::string stem;
    // The bytes are compared as unsigned char: those of a UTF-8 letter such as Ø are 0x80 or more
    // and pass unchanged, while a signed char would make them negative and turn them into dashes.
    // "A/12" becomes "A-12".
    for (unsigned char c : serial) stem += (c == '/' || c < 0x20 || c == 0x7F) ? '-' : static_cast<char>(c);
    // An empty serial also gives "report", so the proposed file name is never blank.
    return stem.empty() || stem == "." || stem == ".." ? "report" : stem;
}

// The settings, read without a host's form: the protocol's own exchanges
// with a stand-in for the host's part, so that nothing the host shows
// changes. Ending the connection still goes to the host.
class QuietHost final : public SensorHost {
public:
    // Holds a reference only, so the host must outlive this object; ReadReportSource keeps it on
    // its own stack for the length of one reading.
    explicit QuietHost(SensorHost& host) : host_(host) {}
    UsbDevice* Connection() override { return host_.Connection(); }
    void Disconnect() override { host_.Disconnect(); }
    bool Fahrenheit() const override { return fahrenheit_; }
    // The unit is kept here and given back by Fahrenheit(), so the exchanges see a consistent unit
    // while the real host's choice stays as it was.
    void ApplyUnit(bool fahrenheit) override { fahrenheit_ = fahrenheit; }
    // Draws nothing: the call itself is the signal, which ReadReportSource takes to mean that a
    // settings record was received and accepted.
    void FillForm() override { filled = true; }
    void ShowCommunicationError() override {}
    bool filled = false;

private:
    SensorHost& host_;
    bool fahrenheit_ = false;
};

// Fills the words, table and chart numbers for the record's mode. Headings and labels are set for
// any mode; fields a mode does not use keep their defaults, which is how the drawing knows there
// is no table.
void BuildMeaning(ConfigurationReport& report, const SettingsRecord& s, bool fahrenheit, int language)
{
    ReportMeaning& meaning = report.meaning;
    meaning.heading = Text(ReportText::Meaning, language);
    meaning.mode = s.Mode;
    meaning.unit = UnitText(fahrenheit);
    meaning.axisLabel = Text(ReportText::Temperature, language);
    meaning.onLabel = Text(ReportText::SwitchOn, language);
    meaning.offLabel = Text(ReportText::SwitchOff, language);
    meaning.pointHeading = Text(ReportText::Point, language);
    meaning.temperatureHeading = Text(ReportText::Temperature, language);
    meaning.currentHeading = Text(ReportText::Current, language);
    switch (s.Mode) {
    case ModeTransmitter: {
        // Both ends are rounded to the shown hundredths first, and the chart's numbers are taken
        // from the rounded values, so a line on the chart stands exactly where its label says.
        const long long low = ShownHundredths(s.Tt1, 1, fahrenheit);
        const long long high = ShownHundredths(s.Tt2, 1, fahrenheit);
        meaning.low = low / 100.0;
        meaning.high = high / 100.0;
        meaning.lowText = TemperatureText(low, fahrenheit);
        meaning.highText = TemperatureText(high, fahrenheit);
        // Compared on the record's own values, before any conversion. Equal or reversed ends leave
        // one explaining sentence and no points, and DrawChart then draws no transmitter chart.
        meaning.validSpan = s.Tt2 > s.Tt1;
        if (!meaning.validSpan) {
            meaning.sentences.push_back(Text(ReportText::EmptySpan, language));
            break;
        }
        meaning.sentences.push_back(
            Format(Text(ReportText::TransmitterRange, language), meaning.lowText, meaning.highText));
        meaning.sentences.push_back(
            Format(Text(ReportText::TransmitterOutside, language), meaning.lowText, meaning.highText));
        // The percentages must stay multiples of 25, or the division by 25 below could drop a
        // remainder.
        const struct {
            const char* label;
            int percent;
        } points[] = {{"Tt1", 0}, {"25 %", 25}, {"50 %", 50}, {"75 %", 75}, {"Tt2", 100}};
        for (const auto& point : points) {
            // In quarters of a hundredth: the points fall on them exactly.
            const long long quarters = 4LL * s.Tt1 + (static_cast<long long>(s.Tt2) - s.Tt1) * point.percent / 25;
            // The current comes from the point's share of the span, not from its rounded
            // temperature, so rounding the temperature cannot shift it.
            const double milliamps = LoopMilliampsAt(point.percent / 100.0);
            // With Tt1 = -1000 and Tt2 = 2001, the 25 % point is -4000 + 3001 = -999 quarters,
            // that is -249.75 hundredths, shown as -2.50 °C. Rounding to whole hundredths before a
            // Fahrenheit conversion would round twice.
            const long long hundredths = ShownHundredths(quarters, 4, fahrenheit);
            meaning.points.push_back({point.label, TemperatureText(hundredths, fahrenheit), MilliampsText(milliamps),
                                      TemperatureNumber(hundredths, fahrenheit), MilliampsNumber(milliamps)});
        }
        break;
    }
    case ModeSwitch: {
        const long long on = ShownHundredths(s.St, 1, fahrenheit);
        // The hysteresis is subtracted in the record's unit and the result converted as an
        // absolute temperature, hence no difference flag. St = 5000 and Ht = 200 give 4800: 48.00
        // °C, or 118.40 °F. The cast widens the subtraction to long long.
        const long long off = ShownHundredths(static_cast<long long>(s.St) - s.Ht, 1, fahrenheit);
        meaning.high = on / 100.0;
        meaning.low = off / 100.0;
        meaning.highText = TemperatureText(on, fahrenheit);
        meaning.lowText = TemperatureText(off, fahrenheit);
        // With Ht = 0 both thresholds coincide. DrawChart still draws a switch then, taking a span
        // of 1 to have a scale.
        meaning.validSpan = s.Ht > 0;
        meaning.inverted = s.SwitchInv != 0;
        meaning.sentences.push_back(Format(Text(ReportText::SwitchOnOff, language), meaning.highText, meaning.lowText));
        meaning.sentences.push_back(
            Text(meaning.inverted ? ReportText::SwitchInverted : ReportText::SwitchNotInverted, language));
        break;
    }
    case ModeConstantCurrent:
        // The record holds microamps: 12500 becomes 12.5 mA. `low` and `high` stay 0, as DrawChart
        // uses an axis of its own, 0 to 100, for this mode.
        meaning.constantMilliamps = s.ConstantCurrent / 1000.0;
        meaning.sentences.push_back(
            Format(Text(ReportText::ConstantCurrentMeaning, language), MilliampsText(meaning.constantMilliamps)));
        break;
    default:
        // A firmware newer than the tool may have more modes: the page says
        // so rather than guess what the output does.
        meaning.sentences.push_back(Format(Text(ReportText::UnknownModeMeaning, language), std::to_string(s.Mode)));
        break;
    }
}

} // namespace

// Any language other than LanguageDanish gets the English text, so an unknown language value still
// yields a readable report.
const char* ReportTextFor(ReportText text, int language)
{
    return RowText(Texts, text, language != LanguageDanish);
}

// Settings, calibration and status are read in turn, and the first failure ends the reading.
// `source` is assigned only after all three succeeded, so on false the caller's copy is unchanged
// and never mixes two readings.
bool ReadReportSource(SensorHost& host, ReportSource& source)
{
    UsbDevice* device = host.Connection();
    if (!device) return false;
    ReportSource read;
    // Copied before the first exchange: an exchange may end the connection through Disconnect, and
    // `device` is not touched after that point.
    read.serial = device->serial;
    read.product = device->product;
    read.manufacturer = device->manufacturer;
    QuietHost quiet(host);
    // Success is judged by quiet.filled below, not by a result of this call.
    GetSettings(quiet, read.settings);
    // A reply whose record fails its check leaves the connection up but
    // gives nothing to report.
    if (!quiet.filled) return false;
    if (!GetCalibration(quiet, read.calibration)) return false;
    if (!GetStatus(quiet, read.status)) return false;
    source = read;
    return true;
}

std::string StationName()
{
    // Zero-filled and one byte longer than the size given to gethostname, so the name stays
    // terminated even if it was cut to fit.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

ReportStamp StampNow(const std::string& operatorName)
{
    ReportStamp stamp;
    // One reading of the clock serves both the seconds and the offset, so the two cannot fall on
    // different sides of a daylight saving change.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    stamp.utcSeconds = now;
    // tm_gmtoff is in seconds east of UTC, daylight saving included: 3600 for UTC+01:00. Storing
    // it lets the stamp be written later without asking for the time zone again.
    stamp.utcOffsetSeconds = static_cast<int>(local.tm_gmtoff);
    stamp.station = StationName();
    stamp.operatorName = operatorName;
    stamp.toolVersion = ProgramVersionDisplay();
    return stamp;
}

namespace {

std::tm LocalFields(const ReportStamp& stamp)
{
    // The offset is added first and the sum is split up as if it were UTC, so the result depends
    // on the stamp alone, not on the process's time zone. 0 seconds with an offset of 3600 gives
    // 1970-01-01 01:00:00.
    const std::time_t local = static_cast<std::time_t>(stamp.utcSeconds + stamp.utcOffsetSeconds);
    std::tm fields{};
    gmtime_r(&local, &fields);
    return fields;
}

} // namespace

std::string StampDateText(const ReportStamp& stamp)
{
    const std::tm t = LocalFields(stamp);
    char text[32];
    // tm counts years from 1900 and months from 0: 126 and 11 stand for December 2026.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

std::string StampTimeText(const ReportStamp& stamp)
{
    const std::tm t = LocalFields(stamp);
    const int offset = stamp.utcOffsetSeconds;
    // The size of the offset is split without its sign, which is printed apart: -12600 seconds is
    // 210 minutes, written -03:30. Dividing the negative value would put a minus on both parts. An
    // offset of 0 is written +00:00.
    const int minutes = std::abs(offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s %02d:%02d:%02d (UTC%c%02d:%02d)", StampDateText(stamp).c_str(), t.tm_hour,
                  t.tm_min, t.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

// Joins the date and time with T and has no spaces; the offset is split from its sign as in
// StampTimeText.
std::string StampIsoText(const ReportStamp& stamp)
{
    const std::tm t = LocalFields(stamp);
    const int minutes = std::abs(stamp.utcOffsetSeconds) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d%c%02d:%02d", StampDateText(stamp).c_str(), t.tm_hour, t.tm_min,
                  t.tm_sec, stamp.utcOffsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

// AddDocumentInfo writes this into the PDF's CreationDate. The date and time fields have no
// separators, so the zero padding to fixed widths is what keeps them readable.
std::string StampPdfDate(const ReportStamp& stamp)
{
    const std::tm t = LocalFields(stamp);
    const int minutes = std::abs(stamp.utcOffsetSeconds) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, stamp.utcOffsetSeconds < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

// Works only from its arguments: the same reading, stamp and language give the same report. The
// language is applied here, so the drawing code just places finished texts.
ConfigurationReport BuildReport(const ReportSource& source, const ReportStamp& stamp, int language)
{
    ConfigurationReport report;
    report.language = language;
    auto text = [language](ReportText id) { return Text(id, language); };
    const SettingsRecord& s = source.settings;
    // The unit is the one stored in the sensor's record, not the one the host's form is showing.
    const bool fahrenheit = (s.Flags & FlagFahrenheit) != 0;
    const std::string serial = Utf8(source.serial);
    const std::string name = Latin1Field(s.Name, sizeof s.Name);

    report.product = "HXR820B";
    report.title = text(ReportText::Title);
    report.subtitle = Utf8(source.product) + " · " + serial + (name.empty() ? "" : " · " + name);
    report.fileStem = SafeStem(serial);

    // The heading is empty because DrawFacts shows these rows in a panel without one.
    report.header = {"report", "", {}};
    report.header.rows = {
        {"time", text(ReportText::DateTime), StampTimeText(stamp)},
        {"station", text(ReportText::Station), stamp.station},
        {"operator", text(ReportText::Operator),
         stamp.operatorName.empty() ? text(ReportText::NoOperator) : stamp.operatorName},
        {"toolVersion", text(ReportText::ToolVersion), stamp.toolVersion},
    };

    char id[16];
    // Padded to 8 hex digits, so 0x1A2B reads 00001A2B; with the terminator that takes 9 of the 16
    // bytes.
    std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(source.status.DeviceId));
    report.unit = {"unit", text(ReportText::Unit), {}};
    report.unit.rows = {
        {"serial", text(ReportText::Serial), serial},
        {"deviceId", text(ReportText::DeviceId), id},
        {"firmware", text(ReportText::Firmware),
         Latin1Field(source.status.FirmwareText, sizeof source.status.FirmwareText)},
        {"product", text(ReportText::Product), Utf8(source.product)},
        {"manufacturer", text(ReportText::Manufacturer), Utf8(source.manufacturer)},
    };

    // The fields as the form shows this record, in the unit it was set up in.
    PlainSettingsForm form(language);
    // The unit is set before the form is filled, so that the record's values go into a form
    // already in that unit.
    if (fahrenheit) form.ChangeUnit(true);
    FillForm(form.view, s, fahrenheit);
    std::string mode;
    switch (s.Mode) {
    case ModeTransmitter:
        mode = text(ReportText::Transmitter);
        break;
    case ModeSwitch:
        mode = text(ReportText::Switch);
        break;
    case ModeConstantCurrent:
        mode = text(ReportText::ConstantCurrent);
        break;
    default:
        mode = Format(text(ReportText::UnknownMode), std::to_string(s.Mode));
    }
    report.settings = {"settings", text(ReportText::Settings), {}};
    std::vector<ReportRow>& rows = report.settings.rows;
    rows.push_back({"mode", text(ReportText::Mode), mode});
    // The labels of the setting rows are taken from the form, so the report names a field the way
    // the form does.
    rows.push_back({"unit", FormLabel(form.view, IdUnitGroup), UnitText(fahrenheit)});
    // Keys are for machines and stay the same in both languages. Jto and Ht are differences and
    // convert without the 32 degrees; Jtf is no temperature, so its 0 in `centi` is never read.
    const struct {
        const char* key;
        int field;
        int label;
        bool temperature;
        bool difference;
        long long centi; // the record's value, for a temperature
    } fields[] = {
        {"Jto", IdJto, IdJtoLabel, true, true, s.Jto},  {"Jtf", IdJtf, IdJtfLabel, false, false, 0},
        {"Tt1", IdTt1, IdTt1Label, true, false, s.Tt1}, {"Tt2", IdTt2, IdTt2Label, true, false, s.Tt2},
        {"St", IdSt, IdStLabel, true, false, s.St},     {"Ht", IdHt, IdHtLabel, true, true, s.Ht},
    };
    for (const auto& field : fields) {
        // Temperatures as the sentences and the chart give them (the form
        // has fewer places for some fields); the factor as the form has it.
        ReportNumber number{form.view.Field(field.field).Text(), ""};
        // `difference` decides the Fahrenheit result: 250 as Ht gives 4.50 °F, while 250 as St
        // would give 36.50 °F.
        if (field.temperature)
            number = TemperatureNumber(ShownHundredths(field.centi, 1, fahrenheit, field.difference), fahrenheit);
        rows.push_back(NumberRow(field.key, FormLabel(form.view, field.label), number));
    }
    // This row and the name are text, so their number stays empty, which tells machine readers
    // that there is none.
    rows.push_back({"SwitchInv", FormLabel(form.view, IdSwitchInvLabel),
                    text(s.SwitchInv != 0 ? ReportText::Yes : ReportText::No)});
    rows.push_back({"Name", FormLabel(form.view, IdNameLabel), name});

    BuildMeaning(report, s, fahrenheit, language);

    // The calibration as its dialog shows the values.
    const CalibrationRecord& c = source.calibration;
    report.calibration = {"calibration", text(ReportText::Calibration), {}};
    // The constant current comes from the settings record, not the calibration. It is written out
    // rather than made by NumberRow because the page shows it in both units while the number keeps
    // microamps only.
    report.calibration.rows = {
        NumberRow("currentOffset", text(ReportText::CurrentOffset),
                  {CurrentCalibText(CurrentCalibField::Offset, c.CurrentOffset), "µA"}),
        NumberRow("currentFactor", text(ReportText::CurrentFactor),
                  {CurrentCalibText(CurrentCalibField::Factor, c.CurrentFactor), ""}),
        {"constantCurrent",
         text(ReportText::ConstantCurrentValue),
         std::to_string(s.ConstantCurrent) + " µA (" + MilliampsText(s.ConstantCurrent / 1000.0) + ")",
         {std::to_string(s.ConstantCurrent), "µA"}},
    };

    const StatusReply& st = source.status;
    report.reading = {"reading", text(ReportText::Reading), {}};
    // A temperature that is not valid has its unit but no number.
    ReportRow temperature{
        "temperature", text(ReportText::Temperature), text(ReportText::Invalid), {"", UnitText(fahrenheit)}};
    // The row starts out as "not valid" and is replaced only by a usable reading. The isfinite
    // test is needed because llround has no defined result for NaN or infinity. A reading of
    // 23.456 becomes 2346 hundredths, shown as 23.46 °C or 74.23 °F.
    if (st.SensorError == 0 && std::isfinite(st.Temperature))
        temperature = NumberRow(
            "temperature", temperature.label,
            TemperatureNumber(ShownHundredths(std::llround(st.Temperature * 100.0), 1, fahrenheit), fahrenheit));
    // The loop current is reported even when the temperature is not valid; it is converted from
    // microamps to milliamps.
    report.reading.rows = {
        temperature,
        NumberRow("loopCurrent", text(ReportText::LoopCurrent), MilliampsNumber(st.LoopCurrent / 1000.0)),
        {"sensorError", text(ReportText::SensorError),
         text(st.SensorError != 0 ? ReportText::SensorErrorYes : ReportText::No)},
    };

    report.signatureHeading = text(ReportText::Signature);
    // DrawSignature has room for two lines and gives the first the wider one, so the name comes
    // before the date.
    report.signatureLines = {text(ReportText::CheckedBy), text(ReportText::Date)};
    // The order of the arguments must match %1 and %2 in both languages' texts: tool version, then
    // serial.
    report.footer = Format(text(ReportText::Footer), stamp.toolVersion, serial);

    report.stamp = stamp;
    report.documentTitle = Format(text(ReportText::DocumentTitle), serial);
    // Stays empty when no operator was given, unlike the header row, which says so in words;
    // AddDocumentInfo then leaves the author out.
    report.documentAuthor = stamp.operatorName;
    report.documentSubject = Format(text(ReportText::DocumentSubject), serial, StampTimeText(stamp));
    report.documentCreator = Format(text(ReportText::DocumentCreator), stamp.toolVersion);
    return report;
}

// The pointers refer into `report`: it must outlive the list and must not be a temporary.
// `meaning` is not among them, since it is not a ReportSection and needs handling of its own.
std::vector<const ReportSection*> ReportSections(const ConfigurationReport& report)
{
    return {&report.header, &report.unit, &report.settings, &report.calibration, &report.reading};
}
