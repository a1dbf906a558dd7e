// The report's content: read from the sensor without touching the host's
// form, the values as the form shows them, what they mean, the stamp, the
// paper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/LogCapture.h"
#include "form/FormTexts.h"
#include "report/ReportContent.h"
#include "report/ReportPdf.h"
#include "tests/report/FixedReportStamp.h"
#include "tests/sensor/AnsweringSensor.h"
#include "tests/sensor/SensorHostStub.h"

namespace {

// The value of the row `key` in `section`, "" when there is none.
std::string Value(const ReportSection& section, const std::string& key)
{
    // The first match wins. A missing row and an empty value look alike, so callers expect text
    // that is not empty.
    for (const ReportRow& row : section.rows)
        if (row.key == key) return row.value;
    return "";
}

// A record in the sensor's raw units, shared by the tests below. Temperatures are hundredths of a
// degree Celsius whatever the flag says, Jtf is in hundred-thousandths and the current in
// microamperes. So Tt1 = -1000 is shown as -10.00 °C or 14.00 °F, and Jtf = 100250 as 1.0025.
SettingsRecord Record(std::uint8_t mode, bool fahrenheit)
{
    SettingsRecord s{};
    s.Flags = fahrenheit ? FlagFahrenheit : 0;
    s.Jto = -25;
    s.Jtf = 100250;
    s.Tt1 = -1000;
    s.Tt2 = 15000;
    s.St = 3000;
    s.Ht = 250;
    s.SwitchInv = 1;
    s.Mode = mode;
    s.ConstantCurrent = 12500;
    std::strcpy(s.Name, "Tank 3");
    return s;
}

// Builds the report from one set of readings twice, in Celsius with English and in Fahrenheit with
// Danish. Rows are looked up by key, which stays the same in both languages, so only values, units
// and words such as Yes and Ja differ.
TEST(ReportContent, ShowsEveryValueAsTheFormDoesInTheSensorsUnit)
{
    ReportSource source;
    source.serial = "SIM0042";
    source.product = "HXR820B";
    source.manufacturer = "Brimvale";
    source.calibration.CurrentOffset = -37;
    // Hundred-thousandths again, shown as 1.01234, while the offset above is in whole
    // microamperes.
    source.calibration.CurrentFactor = 101234;
    source.status.DeviceId = 0x12AB34CD;
    std::strcpy(source.status.FirmwareText, "2.05 01.12.2026");
    // A float in degrees Celsius, unlike the record's integer hundredths: 21.5 × 1.8 + 32 = 70.70
    // °F.
    source.status.Temperature = 21.5f;
    // Microamperes, shown as 7.440 mA.
    source.status.LoopCurrent = 7440;
    const struct {
        bool fahrenheit;
        int language;
        // Jto and Ht are differences, so Fahrenheit only scales them: -0.25 becomes -0.45 and 2.50
        // becomes 4.50. Tt1, Tt2 and St are temperatures and also get the 32 added: 30.00 becomes
        // 86.00.
        std::vector<std::pair<std::string, std::string>> settings;
        std::string temperature;
        std::string inverted;
    } cases[] = {
        {false,
         LanguageEnglish,
         {{"mode", "Switch"},
          {"unit", "°C"},
          {"Jto", "-0.25 °C"},
          {"Jtf", "1.0025"},
          {"Tt1", "-10.00 °C"},
          {"Tt2", "150.00 °C"},
          {"St", "30.00 °C"},
          {"Ht", "2.50 °C"},
          {"Name", "Tank 3"}},
         "21.50 °C",
         "Yes"},
        {true,
         LanguageDanish,
         {{"mode", "Switch"},
          {"unit", "°F"},
          {"Jto", "-0.45 °F"},
          {"Jtf", "1.0025"},
          {"Tt1", "14.00 °F"},
          {"Tt2", "302.00 °F"},
          {"St", "86.00 °F"},
          {"Ht", "4.50 °F"},
          {"Name", "Tank 3"}},
         "70.70 °F",
         "Ja"},
    };
    for (const auto& c : cases) {
        // Only the settings change from case to case; calibration and status stay as set above, so
        // their rows must read the same in both units, apart from the temperature.
        source.settings = Record(ModeSwitch, c.fahrenheit);
        const ConfigurationReport report = BuildReport(source, FixedReportStamp("Åse Ørsted"), c.language);
        SCOPED_TRACE(c.fahrenheit ? "Fahrenheit" : "Celsius");
        for (const auto& [key, value] : c.settings) EXPECT_EQ(Value(report.settings, key), value) << key;
        EXPECT_EQ(Value(report.settings, "SwitchInv"), c.inverted);
        EXPECT_EQ(Value(report.reading, "temperature"), c.temperature);
        EXPECT_EQ(Value(report.reading, "loopCurrent"), "7.440 mA");
        EXPECT_EQ(Value(report.unit, "deviceId"), "12AB34CD");
        EXPECT_EQ(Value(report.unit, "firmware"), "2.05 01.12.2026");
        EXPECT_EQ(Value(report.unit, "manufacturer"), "Brimvale");
        EXPECT_EQ(Value(report.calibration, "currentOffset"), "-37 µA");
        EXPECT_EQ(Value(report.calibration, "currentFactor"), "1.01234");
        EXPECT_EQ(Value(report.calibration, "constantCurrent"), "12500 µA (12.500 mA)");
        EXPECT_EQ(Value(report.header, "time"), "2026-12-15 13:00:00 (UTC+01:00)");
        EXPECT_EQ(Value(report.header, "operator"), "Åse Ørsted");
        EXPECT_EQ(report.fileStem, "SIM0042");
    }
    // The form's labels in the report's language.
    source.settings = Record(ModeSwitch, false);
    // Row 4 counts from 0, after mode, unit, Jto and Jtf. A row added before Tt1 moves this index.
    EXPECT_EQ(BuildReport(source, FixedReportStamp("Åse Ørsted"), LanguageDanish).settings.rows[4].label,
              "Min. temperatur [Tt1]");
    EXPECT_EQ(BuildReport(source, FixedReportStamp("Åse Ørsted"), LanguageEnglish).settings.rows[4].label,
              "Min. temperature [Tt1]");
}

// Every temperature in hundredths of the unit shown, rounded (never cut)
// with its sign: the record holds hundredths of a degree Celsius, and a
// Fahrenheit value is rounded from them.
TEST(ReportContent, TemperaturesAreRoundedToHundredthsWithTheirSign)
{
    // The cases sit near rounding edges and zero. 37.94 °C is 100.292 °F, shown as 100.29. -17.78
    // °C is -0.004 °F, which must lose its minus sign when it rounds to 0.00, while -17.79 °C is
    // -0.022 °F and keeps it. As a difference, Jto = 1 gives 0.018 and rounds up to 0.02.
    const struct {
        const char* key;
        std::int16_t centiCelsius;
        bool fahrenheit;
        const char* shown;
    } cases[] = {
        {"St", 1239, false, "12.39 °C"},  {"St", -4, false, "-0.04 °C"},   {"St", -1, true, "31.98 °F"},
        {"Tt2", 3794, true, "100.29 °F"}, {"Tt1", -1778, true, "0.00 °F"}, {"Tt1", -1779, true, "-0.02 °F"},
        {"Jto", -25, true, "-0.45 °F"},   {"Jto", 1, true, "0.02 °F"},     {"Ht", 3, true, "0.05 °F"},
        {"Tt1", 0, false, "0.00 °C"},
    };
    ReportSource source;
    for (const auto& c : cases) {
        source.settings = Record(ModeSwitch, c.fahrenheit);
        SettingsRecord& s = source.settings;
        const std::string key = c.key;
        // Ht is unsigned, so its member pointer has another type and cannot join the list below;
        // for this key the loop then matches nothing.
        if (key == "Ht") s.Ht = static_cast<std::uint16_t>(c.centiCelsius);
        // Members, not pointers: a packed record's fields may be unaligned.
        for (auto [name, field] : {std::pair{"St", &SettingsRecord::St},
                                   {"Tt1", &SettingsRecord::Tt1},
                                   {"Tt2", &SettingsRecord::Tt2},
                                   {"Jto", &SettingsRecord::Jto}})
            if (key == name) s.*field = c.centiCelsius;
        EXPECT_EQ(Value(BuildReport(source, FixedReportStamp(""), LanguageEnglish).settings, c.key), c.shown)
            << c.key << " " << c.centiCelsius;
    }
}

// Checks the explanation derived from the settings. A transmitter gets points along its line, 4 mA
// + 16 mA × share of the span: with -10 to 150 °C, 25 % lies at -10 + 40 = 30 °C and 8 mA. A
// switch turns off at St less Ht, 30.00 - 2.50 = 27.50 °C, or 86.00 - 4.50 = 81.50 °F.
TEST(ReportContent, SaysWhatEachModeMeans)
{
    ReportSource source;
    const struct {
        std::uint8_t mode;
        bool fahrenheit;
        // Parts to be found somewhere in the joined sentences, which leaves the wording around
        // them free to change.
        std::vector<std::string> sentenceParts;
        std::vector<std::string> points; // "label temperature current"
    } cases[] = {
        {ModeTransmitter,
         false,
         {"4 mA at -10.00 °C", "20 mA at 150.00 °C", "Below -10.00 °C"},
         {"Tt1 -10.00 °C 4.000 mA", "25 % 30.00 °C 8.000 mA", "50 % 70.00 °C 12.000 mA", "75 % 110.00 °C 16.000 mA",
          "Tt2 150.00 °C 20.000 mA"}},
        {ModeTransmitter,
         true,
         {"4 mA at 14.00 °F", "20 mA at 302.00 °F"},
         {"Tt1 14.00 °F 4.000 mA", "50 % 158.00 °F 12.000 mA", "Tt2 302.00 °F 20.000 mA"}},
        {ModeSwitch, false, {"on when the temperature reaches 30.00 °C", "below 27.50 °C", "is inverted"}, {}},
        {ModeSwitch, true, {"reaches 86.00 °F", "below 81.50 °F"}, {}},
        {ModeConstantCurrent, false, {"constant current of 12.500 mA"}, {}},
    };
    for (const auto& c : cases) {
        source.settings = Record(c.mode, c.fahrenheit);
        const ConfigurationReport report = BuildReport(source, FixedReportStamp("Åse Ørsted"), LanguageEnglish);
        std::string words;
        for (const std::string& sentence : report.meaning.sentences) words += sentence + " ";
        for (const std::string& part : c.sentenceParts) EXPECT_NE(words.find(part), std::string::npos) << part;
        std::vector<std::string> points;
        for (const ReportPoint& point : report.meaning.points)
            points.push_back(point.label + " " + point.temperature + " " + point.current);
        // A case that lists three points is compared with the first, middle and last of the
        // report's five. An empty list is compared as it stands, so switch and constant current
        // must give no points.
        if (c.points.size() == 3) points = {points[0], points[2], points[4]};
        EXPECT_EQ(points, c.points) << "mode " << int(c.mode);
    }
    // A span the sensor holds but the form would refuse, and a mode it does not know.
    SettingsRecord empty = Record(ModeTransmitter, false);
    // Equal ends leave a span of 0, over which no line can be drawn: the report must say so in its
    // first sentence and give no points.
    empty.Tt2 = empty.Tt1;
    source.settings = empty;
    ConfigurationReport report = BuildReport(source, FixedReportStamp("Åse Ørsted"), LanguageDanish);
    EXPECT_TRUE(report.meaning.points.empty());
    EXPECT_NE(report.meaning.sentences.at(0).find("intet område"), std::string::npos);
    // A mode the tool does not know is named by its number and said to be
    // unknown in the meaning, with nothing to draw.
    const struct {
        int language;
        const char* mode;
        const char* meaning;
    } unknown[] = {
        {LanguageEnglish, "Unknown (7)",
         "Mode 7 is not one this tool knows, so the output's behaviour is not described here."},
        {LanguageDanish, "Ukendt (7)",
         "Tilstand 7 er ikke en tilstand, dette værktøj kender, så udgangens opførsel er ikke beskrevet her."},
    };
    source.settings = Record(7, false);
    for (const auto& c : unknown) {
        report = BuildReport(source, FixedReportStamp("Åse Ørsted"), c.language);
        EXPECT_EQ(Value(report.settings, "mode"), c.mode);
        // Compares the whole list, so the explanation must be this one sentence and nothing more.
        EXPECT_EQ(report.meaning.sentences, std::vector<std::string>{c.meaning});
        EXPECT_TRUE(report.meaning.points.empty());
    }
}

// One stamp gives three texts, all in local time, which is UTC plus the offset. 12:00 with 13
// hours added is 01:00 on the next day, so the date must move too. -12600 seconds must read
// -03:30, with one sign for hours and minutes together. The last case takes local time below 0
// seconds, into 1969.
TEST(ReportContent, StampsLocalTimeWithItsOffset)
{
    const struct {
        std::int64_t utc;
        int offset;
        const char* text;
        const char* iso;
        const char* pdf;
    } cases[] = {
        {1797336000, 0, "2026-12-15 12:00:00 (UTC+00:00)", "2026-12-15T12:00:00+00:00", "D:20261215120000+00'00'"},
        {1797336000, 3600, "2026-12-15 13:00:00 (UTC+01:00)", "2026-12-15T13:00:00+01:00", "D:20261215130000+01'00'"},
        {1797336000, 13 * 3600, "2026-12-16 01:00:00 (UTC+13:00)", "2026-12-16T01:00:00+13:00",
         "D:20261216010000+13'00'"},
        {1797336000, -(3 * 3600 + 1800), "2026-12-15 08:30:00 (UTC-03:30)", "2026-12-15T08:30:00-03:30",
         "D:20261215083000-03'30'"},
        {0, -3600, "1969-12-31 23:00:00 (UTC-01:00)", "1969-12-31T23:00:00-01:00", "D:19691231230000-01'00'"},
    };
    for (const auto& c : cases) {
        ReportStamp stamp;
        stamp.utcSeconds = c.utc;
        stamp.utcOffsetSeconds = c.offset;
        EXPECT_EQ(StampTimeText(stamp), c.text);
        EXPECT_EQ(StampIsoText(stamp), c.iso);
        EXPECT_EQ(StampPdfDate(stamp), c.pdf);
    }
    // Depends on the machine and the moment, so only a station that is not empty and the tool's
    // version can be expected.
    ReportStamp now = StampNow("");
    EXPECT_FALSE(now.station.empty());
    // A literal that has to be changed along with the tool's version.
    EXPECT_EQ(now.toolVersion, "1.10");
}

// A slash or a line break becomes a dash, so the serial cannot name another directory. Dots may
// stay within a name, but an empty serial or ".." alone falls back to "report". The byte D8, Ø in
// Latin-1, comes out as UTF-8; its escape ends before the s, which is no hex digit.
TEST(ReportContent, FileStemIsASafeName)
{
    const struct {
        const char* serial;
        const char* stem;
    } cases[] = {{"A0001", "A0001"}, {"../x", "..-x"}, {"..", "report"},
                 {"", "report"},     {"a\nb", "a-b"},  {"\xD8st", "Øst"}};
    for (const auto& c : cases) {
        ReportSource source;
        source.serial = c.serial;
        EXPECT_EQ(BuildReport(source, FixedReportStamp("Åse Ørsted"), LanguageEnglish).fileStem, c.stem) << c.serial;
    }
}

TEST(ReportContent, EveryTextInBothLanguages)
{
    // Count must stay the last enumerator: it bounds the loop, so a text added before it is
    // checked in both languages, and the number printed tells which one is empty.
    for (int i = 0; i < static_cast<int>(ReportText::Count); ++i) {
        EXPECT_STRNE(ReportTextFor(static_cast<ReportText>(i), LanguageDanish), "") << i;
        EXPECT_STRNE(ReportTextFor(static_cast<ReportText>(i), LanguageEnglish), "") << i;
    }
}

// A sensor that answers the three readings from the records it holds, and
// leaves the reply numbered `dropReplyAt` (counted from 1) unsent.
class ReportReading : public testing::Test {
protected:
    ReportReading()
    {
        settings = Record(ModeTransmitter, false);
        // Sealed after the last field is set; a test that changes the record later seals it again.
        settings.Seal();
        calibration.CurrentOffset = -12;
        calibration.CurrentFactor = 100150;
        calibration.Seal();
        std::strcpy(status.FirmwareText, "2.04 12.11.2026");
        // Reads the records through `this` when a request arrives, so changes a test makes after
        // construction show in the replies.
        sensor.Answer([this](const CommandFrame& request) {
            // Counted before the comparison, so numbers start at 1 and dropReplyAt = 0 drops
            // nothing. An empty SensorAnswer leaves the request without a reply.
            if (++repliesMade == dropReplyAt) return SensorAnswer{};
            CommandFrame reply = CommandFrame::For(ReplyWord(request.Command()));
            if (request.Command() == CmdGetSettings) PutSettings(reply, settings);
            if (request.Command() == CmdGetCalibration) PutCalibration(reply, calibration);
            if (request.Command() == CmdGetStatus) PutStatus(reply, status);
            // Last, once the payload is in the frame.
            reply.Seal();
            return SensorAnswer{reply};
        });
        window.device = sensor.Find();
    }
    // Declared before window, so it is destroyed after it: the window's device works on the
    // backend held in here.
    AnsweringSensor sensor;
    SettingsRecord settings{};
    CalibrationRecord calibration{};
    StatusReply status{};
    // Counts the requests seen, the unanswered one included, and runs on for the whole test.
    std::uint32_t repliesMade = 0;
    std::uint32_t dropReplyAt = 0;
    RecordingWindow window;
    LogCapture log;
};

// Reading for a report must be free of side effects on the host: no call is recorded on the window
// and its unit stays Celsius, though the record read carries the Fahrenheit flag.
TEST_F(ReportReading, ReadsTheSensorAndLeavesTheHostAsItWas)
{
    ASSERT_TRUE(window.device);
    settings.Flags |= FlagFahrenheit; // the host shows Celsius: it must stay so
    settings.Seal();
    ReportSource source;
    ASSERT_TRUE(ReadReportSource(window, source));
    EXPECT_TRUE(window.calls.empty());
    EXPECT_FALSE(window.fahrenheit);
    EXPECT_EQ(source.serial, "SIM0001");
    EXPECT_EQ(source.manufacturer, "Brimvale");
    EXPECT_EQ(source.product, "HXR820B");
    // Compares the whole record byte by byte, seal included, so the flag must come through as the
    // sensor sent it.
    EXPECT_EQ(std::memcmp(&source.settings, &settings, sizeof source.settings), 0);
    EXPECT_EQ(source.calibration.CurrentFactor, calibration.CurrentFactor);
    EXPECT_STREQ(source.status.FirmwareText, "2.04 12.11.2026");
}

TEST_F(ReportReading, AnExchangeThatFailsEndsTheConnectionAndGivesNothing)
{
    // Each of the three exchanges in turn goes unanswered.
    for (std::uint32_t lost = 1; lost <= 3; ++lost) {
        // The failure in the pass before ended the connection, so the next pass needs a sensor
        // found afresh.
        if (!window.device) window.device = sensor.Find();
        ASSERT_TRUE(window.device);
        window.calls.clear();
        // Relative to the running count. The first pass drops request 1; the second sees requests
        // 2 and 3 and drops 3; the third sees 4 to 6 and drops 6.
        dropReplyAt = repliesMade + lost;
        ReportSource source;
        // A marker: the caller's source must keep its old content when any exchange fails, even if
        // earlier ones succeeded.
        source.serial = "untouched";
        EXPECT_FALSE(ReadReportSource(window, source)) << lost;
        EXPECT_EQ(source.serial, "untouched");
        EXPECT_EQ(window.calls, std::vector<std::string>{"Disconnect"});
        dropReplyAt = 0;
    }
    // dropReplyAt is 0 again, so replies are no longer withheld; this read fails because the last
    // pass ended the connection and no sensor was found since.
    EXPECT_FALSE(ReadReportSource(window, *std::make_unique<ReportSource>()));
}

// The paper follows LC_PAPER (through LC_ALL and LANG as usual).
class EnvironmentVariable {
public:
    // Sets a variable for the life of the object. The old value is copied before setenv, which may
    // invalidate the pointer getenv returned.
    EnvironmentVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value, 1);
    }
    ~EnvironmentVariable()
    {
        // Unset and set to an empty text are different states; the optional keeps them apart, so
        // the destructor restores the right one.
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(ReportPaper, FollowsTheLocale)
{
    // Width comes first, in whole millimetres. Letter measures 215.9 by 279.4, so both 216 × 279
    // and 215 × 280 must be accepted, while sizes of 0 fall back to A4.
    EXPECT_EQ(PaperFromMillimetres(216, 279), Paper::Letter);
    EXPECT_EQ(PaperFromMillimetres(215, 280), Paper::Letter);
    EXPECT_EQ(PaperFromMillimetres(210, 297), Paper::A4);
    EXPECT_EQ(PaperFromMillimetres(0, 0), Paper::A4);
    const struct {
        const char* locale;
        Paper paper;
    } cases[] = {
        {"C", Paper::A4}, {"da_DK.UTF-8", Paper::A4}, {"en_US.UTF-8", Paper::Letter}, {"no_SUCH.locale", Paper::A4}};
    for (const auto& c : cases) {
        // LC_ALL outranks LC_PAPER and LANG, so the machine's own settings do not matter. The
        // object ends with each pass, which restores the variable before the next locale is set.
        EnvironmentVariable all("LC_ALL", c.locale);
        EXPECT_EQ(LocalePaper(), c.paper) << c.locale;
    }
}

} // namespace
