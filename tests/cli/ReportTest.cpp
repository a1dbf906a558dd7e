// report: the PDF holds every value in both languages and units for each
// mode, nothing is written when the sensor stops answering, and bad options
// are refused. The text is read back with pdftotext; page 1 of each kind is
// kept as a PNG beside the window's screenshots, for a look.
#include "tests/cli/CliFixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "common/TempDir.h"
#include "tests/report/FixedReportStamp.h"

namespace {

// Standard output of `command`, run by the shell.
std::string Output(const std::string& command)
{
    // An empty result stands for a failed popen as well as for a command that printed nothing. The
    // callers therefore check the text for what they expect.
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return text;
    // Each round appends just the count fread returned, so zero bytes in the output survive. A
    // count of 0, at the end or on an error, ends the loop.
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
    ::pclose(pipe);
    return text;
}

// Single quotes make the shell take spaces and other special characters literally. The path must
// hold no single quote itself, as that would end the quoting.
std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

// The trailing "-" sends the text to standard output, where Output picks it up. UTF-8 lets the
// degree signs and Danish letters compare byte for byte with the literals in the tests.
std::string PdfText(const std::string& path)
{
    return Output("pdftotext -layout -enc UTF-8 " + Quoted(path) + " -");
}

// Binary mode keeps the bytes as stored, and a file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A word of page 1 as pdftotext places it, in points from the top left.
struct PdfWord {
    // yMin grows down the page, so sorting by it puts words in reading order from top to bottom.
    double xMin, yMin, xMax, yMax;
    std::string text;
};

// Asks pdftotext for its markup with a box around each word and picks the boxes out with a regular
// expression. The word's text is kept as the markup has it, with entities not decoded.
std::vector<PdfWord> PdfWords(const std::string& path)
{
    const std::string html = Output("pdftotext -bbox -f 1 -l 1 " + Quoted(path) + " -");
    const std::regex word(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    std::vector<PdfWord> words;
    // The iterator refers to both html and word without copying them, so both must stay alive and
    // unchanged until the loop ends.
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
        words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    return words;
}

// Runs the tool against one simulated sensor whose memory the tests hold and change directly. A
// test calls Hold first to set known contents, adjusts single fields if it needs to, and then runs
// the command. The stamp and the raw temperature are fixed, so the texts expected on the page can
// be written out in full.
class Report : public CliTest {
protected:
    Report() : memory(PlugSensor())
    {
        stamp = FixedReportStamp;
        // 21.25 converts without rounding: 21.25 * 1.8 + 32 = 70.25 °F.
        memory->fixedRawTemperature = 21.25f;
    }
    // Fills the sensor with settings in hundredths of a degree Celsius: -1000 is -10.00 °C and 250
    // is 2.50 °C. The flag changes the unit shown, not the stored numbers, so the same -1000 reads
    // 14.00 °F. Jto and Jtf are left as they were.
    void Hold(std::uint8_t mode, bool fahrenheit)
    {
        SettingsRecord& s = memory->settings;
        s.Flags = fahrenheit ? FlagFahrenheit : 0;
        s.Tt1 = -1000;
        s.Tt2 = 15000;
        s.St = 3000;
        s.Ht = 250;
        s.SwitchInv = 1;
        s.Mode = mode;
        // In µA: 12500 is shown as 12.500 mA in constant current mode.
        s.ConstantCurrent = 12500;
        // Hold runs repeatedly on the same memory, so the whole field is cleared before the name
        // is copied in, leaving no tail of a longer one.
        std::memset(s.Name, 0, sizeof s.Name);
        // The hex escape stops at the s, which is no hex digit, so it makes the single byte 0xD8.
        std::strcpy(s.Name, "Tank \xD8st"); // Latin-1, as the sensor keeps it
        // Sealing comes after the last field is set. A test that changes a setting after Hold has
        // to seal again.
        s.Seal();
        memory->calibration.CurrentOffset = -37;
        // The factor is held in steps of 0.00001: 101234 is 1.01234.
        memory->calibration.CurrentFactor = 101234;
        memory->calibration.Seal();
    }
    std::shared_ptr<SimSensorMemory> memory;
    TempDir dir;
};

// Uses the JSON of the same run as the list of what the page must show, then adds literals so that
// an error common to both outputs is still caught. Each mode appears twice, with unit and language
// both switched, so four modes meet both units and both languages in eight runs instead of
// sixteen.
TEST_F(Report, ThePdfHoldsEveryValueInBothLanguagesAndUnitsForEachMode)
{
    const struct {
        std::uint8_t mode;
        bool fahrenheit;
        const char* language;
        std::vector<std::string> literal; // besides every value of the JSON
        const char* picture;              // page 1 kept as this PNG; nullptr: none
    } cases[] = {
        {ModeTransmitter,
         false,
         "en",
         {"Configuration report", "Min. temperature [Tt1]", "-10.00 °C", "150.00 °C", "Transmitter (4–20 mA)",
          "What the settings mean", "Checked by (name and signature)"},
         "report-transmitter-en"},
        {ModeTransmitter,
         true,
         "da",
         {"Konfigurationsrapport", "Min. temperatur [Tt1]", "14.00 °F", "302.00 °F", "Indstillingernes betydning",
          "Kontrolleret af (navn og underskrift)"},
         "report-transmitter-da"},
        {ModeSwitch, false, "da", {"Switch temperatur [St]", "30.00 °C", "2.50 °C", "Ja"}, "report-switch-da"},
        {ModeSwitch, true, "en", {"Switch temperature [St]", "86.00 °F", "4.50 °F", "Yes"}, nullptr},
        {ModeConstantCurrent, false, "en", {"Constant current", "12.500 mA"}, "report-constant-current-en"},
        {ModeConstantCurrent, true, "da", {"Konstant strøm", "12.500 mA"}, nullptr},
        {7, false, "da", {"Ukendt (7)", "Tilstand 7 er ikke en tilstand"}, "report-unknown-mode-da"},
        {7, true, "en", {"Unknown (7)", "Mode 7 is not one this tool knows"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.fahrenheit ? " F" : " C") + " mode " + std::to_string(c.mode));
        Hold(c.mode, c.fahrenheit);
        // Cases without a picture share other.pdf, and each such run replaces the file of the one
        // before.
        const std::string pdf = dir.Path() + "/" + std::string(c.picture ? c.picture : "other") + ".pdf";
        CliRun run = Run({"--json", "--lang", c.language, "report", "-o", pdf, "--operator", "Åse Ørsted"});
        ASSERT_EQ(run.code, CliDone) << run.err;
        const std::string text = PdfText(pdf);
        ASSERT_FALSE(text.empty()) << "pdftotext read nothing from " << pdf;

        // Every value the JSON gives is on the page: identity, settings,
        // calibration, reading and the header.
        const QJsonObject json = Json(run.out);
        // Counted because a section missing from the JSON reads as an empty object, which would
        // pass the loop below without a single check.
        int values = 0;
        for (const char* section : {"report", "unit", "settings", "calibration", "reading"}) {
            const QJsonObject rows = json[section].toObject();
            for (auto it = rows.begin(); it != rows.end(); ++it, ++values)
                EXPECT_TRUE(Has(text, it.value().toString().toStdString()))
                    << section << "." << it.key().toStdString() << " = " << it.value().toString().toStdString();
        }
        // The terms follow the order of the section list above, 25 values in all. A value added to
        // the JSON report in one of these sections needs its term raised here.
        EXPECT_EQ(values, 4 + 5 + 10 + 3 + 3);
        // When the meaning has no points the array is empty and there is nothing to look for.
        for (const QJsonValue point : json["meaning"].toObject()["points"].toArray())
            for (const char* key : {"temperature", "current"})
                EXPECT_TRUE(Has(text, point.toObject()[key].toString().toStdString())) << key;
        for (const std::string& part : c.literal) EXPECT_TRUE(Has(text, part)) << part;
        // These parts are the same whatever the mode, unit or language. The name also shows that
        // the sensor's Latin-1 byte reaches the page as a proper Ø.
        for (const char* part : {"2026-12-15 13:00:00 (UTC+01:00)", "bench-7", "Åse Ørsted", "SIM0001", "Brimvale",
                                 "2.04 12.11.2026", "Tank Øst", "-37 µA", "1.01234", "12500 µA"})
            EXPECT_TRUE(Has(text, part)) << part;
        // grep counts matching lines, so "1" means that the report fits on exactly one page. The
        // closing anchor keeps a count such as 12 from matching.
        EXPECT_EQ(Output("pdfinfo " + Quoted(pdf) + " | grep -c '^Pages: *1$'"), "1\n");

        if (c.picture) {
            // Kept for a person to look at, as the window's screenshots are.
            std::filesystem::create_directories(HXR_SCREENSHOT_DIR);
            // No extension here: pdftoppm adds .png itself, and with -singlefile it leaves out the
            // page number.
            const std::string png = std::string(HXR_SCREENSHOT_DIR) + "/" + c.picture;
            EXPECT_EQ(
                std::system(("pdftoppm -r 110 -png -singlefile -f 1 -l 1 " + Quoted(pdf) + " " + Quoted(png)).c_str()),
                0);
        }
    }
}

// Each temperature on the page (table, sentences, points, chart) is written
// in one way only: every number with a degree sign the page holds, counted.
TEST_F(Report, EveryTemperatureOnThePageHasOnePrecision)
{
    const struct {
        std::uint8_t mode;
        bool fahrenheit;
        // 3794 is 37.94 °C or 100.292 °F, which must be rounded to 100.29 wherever it appears.
        std::int16_t tt2;
        // 1239 with Ht at 250 gives 12.39 - 2.50 = 9.89 °C for the lower switching point. The case
        // of -4 tests a value whose whole part is zero, where the minus sign is easily lost: -0.04
        // °C.
        std::int16_t st;
        // The expected number of times each text occurs on the page. The three middle points of
        // the last case divide 14.00 to 100.292 °F into quarters: 35.573, 57.146 and 78.719 before
        // rounding.
        std::map<std::string, int> temperatures;
    } cases[] = {
        // St in the table, the sentence and the chart; St - Ht in the last two.
        {ModeSwitch,
         false,
         15000,
         1239,
         {{"0.00 °C", 1},
          {"-10.00 °C", 1},
          {"150.00 °C", 1},
          {"12.39 °C", 3},
          {"2.50 °C", 1},
          {"9.89 °C", 2},
          {"21.25 °C", 1}}},
        {ModeSwitch,
         false,
         15000,
         -4,
         {{"0.00 °C", 1},
          {"-10.00 °C", 1},
          {"150.00 °C", 1},
          {"-0.04 °C", 3},
          {"2.50 °C", 1},
          {"-2.54 °C", 2},
          {"21.25 °C", 1}}},
        // Tt1 and Tt2 in the table, both sentences, the points and the chart.
        {ModeTransmitter,
         true,
         3794,
         3000,
         {{"0.00 °F", 1},
          {"14.00 °F", 5},
          {"100.29 °F", 5},
          {"35.57 °F", 1},
          {"57.15 °F", 1},
          {"78.72 °F", 1},
          {"86.00 °F", 1},
          {"4.50 °F", 1},
          {"70.25 °F", 1}}},
    };
    // The decimals are optional so that a temperature written with one decimal or none is found
    // too, and then fails as an unexpected entry. The degree sign is two bytes in UTF-8 and must
    // stay outside the brackets, which match single bytes.
    const std::regex temperature("-?[0-9]+(\\.[0-9]+)? °[CF]");
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " St " + std::to_string(c.st));
        Hold(c.mode, c.fahrenheit);
        // With no offset the reading stays at 21.25 °C, and the offset itself accounts for the one
        // 0.00.
        memory->settings.Jto = 0;
        memory->settings.Tt2 = c.tt2;
        memory->settings.St = c.st;
        memory->settings.Seal();
        const std::string pdf = dir.Path() + "/precision.pdf";
        CliRun run = Run({"--lang", "en", "report", "-o", pdf});
        ASSERT_EQ(run.code, CliDone) << run.err;
        // A number keeps its unit on its line through a no-break space.
        std::string text = PdfText(pdf);
        // The no-break space is the two bytes C2 A0 in UTF-8, hence the length of 2. The
        // expression above expects a plain space, so this has to come before the search.
        for (std::size_t at; (at = text.find("\u00A0")) != std::string::npos;) text.replace(at, 2, " ");
        std::map<std::string, int> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), temperature); it != std::sregex_iterator(); ++it)
            ++found[it->str()];
        // Comparing whole maps also catches a temperature that is on the page but not in the list.
        EXPECT_EQ(found, c.temperatures) << text;
    }
}

// Long values stay inside their column: a serial too long for its line,
// a name in wide letters. On A4 (595 pt wide) the page keeps 42 pt margins
// and 24 pt between its two columns.
TEST_F(Report, LongValuesStayInsideTheirColumn)
{
    // Each column is (595 - 2 * 42 - 24) / 2 = 243.5 pt wide, so the left one ends at 42 + 243.5 =
    // 285.5 and the right one starts 24 pt later, at 309.5. Slack allows for rounding in the
    // reported boxes.
    constexpr double Left = 42, LeftEnd = 285.5, RightStart = 309.5, Right = 553, Slack = 0.5;
    const std::string serial = "HX820B7Q0123456789ABCDEFGHIJKLMNOPQRSTUV"; // 40 characters, nowhere to break
    const std::string name = "WWWWWWWWWWWWWWW";                            // 15, the widest letter
    const struct {
        const char* language;
        const char* firstLabel; // the sections' first word and the word that follows them
        const char* after;
    } cases[] = {{"en", "Serial", "What"}, {"da", "Serienummer", "Indstillingernes"}};
    // The fixture's constructor has already plugged in a sensor with another serial. It is removed
    // first so that the tool finds a single one, and memory must point to the new sensor before
    // Hold fills it.
    bus.Unplug(bus.Paths().front());
    memory = PlugSensor(serial);
    Hold(ModeSwitch, false);
    std::strcpy(memory->settings.Name, name.c_str());
    memory->settings.Seal();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const std::string pdf = dir.Path() + "/long.pdf";
        CliRun run = Run({"--lang", c.language, "report", "-o", pdf, "--paper", "a4"});
        ASSERT_EQ(run.code, CliDone) << run.err;
        const std::vector<PdfWord> words = PdfWords(pdf);
        ASSERT_FALSE(words.empty());
        // -1 means not found yet. The two-column part of the page lies between the first label and
        // the heading that follows the sections.
        double top = -1;
        double bottom = -1;
        for (const PdfWord& word : words) {
            // The first match counts, since the word may occur again further down. One point is
            // taken off so that words on the same line with a slightly higher box are still
            // inside.
            if (word.text == c.firstLabel && top < 0) top = word.yMin - 1;
            if (word.text == c.after && bottom < 0) bottom = word.yMin;
        }
        ASSERT_GT(top, 0);
        ASSERT_GT(bottom, top);
        std::vector<PdfWord> left;
        std::vector<PdfWord> right;
        for (const PdfWord& word : words) {
            EXPECT_GE(word.xMin, Left - Slack) << word.text;
            EXPECT_LE(word.xMax, Right + Slack) << word.text;
            // Text above and below the sections may run across the full width, so it is held to
            // the page margins alone.
            if (word.yMin < top || word.yMin >= bottom) continue;
            // A word must fit one column entirely. One that reaches into the gap between them is
            // in neither and fails below.
            const bool inLeft = word.xMin >= Left - Slack && word.xMax <= LeftEnd + Slack;
            const bool inRight = word.xMin >= RightStart - Slack && word.xMax <= Right + Slack;
            EXPECT_TRUE(inLeft || inRight) << word.text << " " << word.xMin << "-" << word.xMax;
            (inLeft ? left : right).push_back(word);
        }
        // All of each value is there, in its column, in one piece or more:
        // its pieces from top to bottom.
        auto pieces = [](std::vector<PdfWord> column, const std::string& value) {
            // The column is passed by value, so sorting it leaves the caller's list as it was.
            std::sort(column.begin(), column.end(), [](const PdfWord& a, const PdfWord& b) { return a.yMin < b.yMin; });
            std::string text;
            // A word belongs to the value if it is a part of it. A serial broken over two lines
            // gives two such words, and joined from the top they must equal the serial again, so a
            // lost, repeated or cut piece shows.
            for (const PdfWord& word : column)
                if (Has(value, word.text)) text += word.text;
            return text;
        };
        EXPECT_EQ(pieces(left, serial), serial);
        EXPECT_EQ(pieces(right, name), name);

        std::filesystem::create_directories(HXR_SCREENSHOT_DIR);
        const std::string png = std::string(HXR_SCREENSHOT_DIR) + "/report-long-values-" + c.language;
        EXPECT_EQ(std::system(("pdftoppm -r 100 -png -singlefile " + Quoted(pdf) + " " + Quoted(png)).c_str()), 0);
    }
}

// The document's own information, as a PDF viewer or a file index shows it.
TEST_F(Report, ThePdfNamesItsUnitOperatorAndMaker)
{
    Hold(ModeTransmitter, false);
    const struct {
        const char* language;
        // nullptr leaves the option out. Parentheses and the backslash have a meaning of their own
        // in PDF strings, so this name shows whether they are escaped.
        const char* operatorName;
        // The line end at the close of each text makes the match reach the end of the line, so
        // anything added after the value fails.
        std::vector<std::string> lines; // of pdfinfo -isodates
        const char* absent;
    } cases[] = {
        {"en",
         "Åse (Ørsted) \\",
         {"Title:           HXR820B configuration report SIM0001\n", "Author:          Åse (Ørsted) \\\n",
          "Subject:         Serial number SIM0001, 2026-12-15 13:00:00 (UTC+01:00)\n",
          "Creator:         HXR820B configuration tool 1.10\n", "CreationDate:    2026-12-15T13:00:00+01\n",
          "Pages:           1\n"},
         nullptr},
        {"da",
         nullptr,
         {"Title:           HXR820B konfigurationsrapport SIM0001\n",
          "Subject:         Serienummer SIM0001, 2026-12-15 13:00:00 (UTC+01:00)\n",
          "Creator:         HXR820B konfigurationsværktøj 1.10\n"},
         "Author:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const std::string pdf = dir.Path() + "/info.pdf";
        std::vector<std::string> args = {"--lang", c.language, "report", "-o", pdf};
        if (c.operatorName) args.insert(args.end(), {"--operator", c.operatorName});
        CliRun run = Run(args);
        ASSERT_EQ(run.code, CliDone) << run.err;
        // TZ is set so that the result does not depend on the machine's zone. The +01 expected in
        // the creation date then comes from the document itself.
        const std::string info = Output("TZ=UTC pdfinfo -isodates " + Quoted(pdf));
        for (const std::string& line : c.lines) EXPECT_TRUE(Has(info, line)) << line << info;
        if (c.absent) {
            EXPECT_FALSE(Has(info, c.absent)) << info;
        }
        // The shortened word matches both the English "temperature" and the Danish "temperatur".
        EXPECT_TRUE(Has(PdfText(pdf), "Min. temperat")) << "the page is still read";
    }
}

TEST_F(Report, PaperIsA4OrLetterAsAsked)
{
    Hold(ModeTransmitter, false);
    const struct {
        const char* option;
        const char* mediaBox;
    } cases[] = {{"a4", "[0 0 595.000000 842.000000]"}, {"letter", "[0 0 612.000000 792.000000]"}};
    for (const auto& c : cases) {
        const std::string pdf = dir.Path() + "/" + c.option + ".pdf";
        CliRun run = Run({"report", "-o", pdf, "--paper", c.option});
        ASSERT_EQ(run.code, CliDone) << run.err;
        // Looked for in the raw bytes of the file, so this relies on the page's box being stored
        // uncompressed and with six decimals.
        EXPECT_TRUE(Has(FileBytes(pdf), c.mediaBox)) << c.option;
        EXPECT_TRUE(Has(PdfText(pdf), "Checked by (name and signature)")) << c.option << ": the page holds it all";
    }
}

TEST_F(Report, ASensorThatStopsAnsweringLeavesNoFile)
{
    Hold(ModeTransmitter, false);
    // One path already holds a file and the other does not: a failed run must neither replace the
    // first nor create the second.
    const std::string kept = dir.Write("kept.pdf", "an earlier report");
    const std::string fresh = dir.Path() + "/fresh.pdf";
    // The first, second and third exchange of the report in turn.
    for (std::uint32_t lost = 1; lost <= 3; ++lost) {
        for (const std::string& path : {kept, fresh}) {
            // The fault takes a running reply number, not one per run, so it is set from the
            // current count each time. With 10 replies made and lost = 2, it is reply 12.
            memory->faults.dropReplyAt = memory->repliesMade + lost;
            CliRun run = Run({"report", "-o", path});
            EXPECT_EQ(run.code, CliFailed) << lost;
            EXPECT_TRUE(Has(run.err, "hxr820b: Communication failed")) << run.err;
            memory->faults.dropReplyAt = 0;
        }
        EXPECT_EQ(FileBytes(kept), "an earlier report");
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
    // Nothing half-written beside them either.
    std::vector<std::string> names;
    // A temporary file left in the output folder would show up here as a second name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kept.pdf"});
}

TEST_F(Report, WritesToStandardOutputAndRefusesBadOptions)
{
    Hold(ModeSwitch, false);
    CliRun run = Run({"report", "-o", "-"});
    ASSERT_EQ(run.code, CliDone) << run.err;
    EXPECT_EQ(run.out.substr(0, 5), "%PDF-");
    // The marker takes five characters, and looking at the last eight leaves room for a line end
    // after it.
    EXPECT_TRUE(Has(run.out.substr(run.out.size() - 8), "%%EOF"));
    EXPECT_EQ(run.err, "");

    // Each of these is a usage error although a sensor is plugged in. The byte C5 followed by s is
    // not valid UTF-8 and gets the same answer as a name with a line break. JSON and a PDF on "-"
    // would both need standard output.
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } refused[] = {
        {{"report"}, "no output file given (-o FILE)"},
        {{"report", "-o"}, "-o needs a value"},
        {{"report", "-o", "x.pdf", "--paper", "a3"}, "--paper takes a4 or letter"},
        {{"report", "-o", "x.pdf", "--operator", "two\nlines"}, "--operator takes a name of one line"},
        {{"report", "-o", "x.pdf", "--operator", "\xC5se"}, "--operator takes a name of one line"},
        {{"--json", "report", "-o", "-"}, "it cannot go with --json"},
        {{"report", "-o", "x.pdf", "extra"}, "unexpected extra"},
    };
    for (const auto& c : refused) {
        CliRun bad = Run(c.args);
        EXPECT_EQ(bad.code, CliUsage) << c.reason;
        EXPECT_TRUE(Has(bad.err, c.reason)) << bad.err;
    }
    EXPECT_FALSE(std::filesystem::exists("x.pdf"));

    // No sensor: the usual answer, and no file.
    bus.Unplug(bus.Paths().front());
    const std::string path = dir.Path() + "/none.pdf";
    EXPECT_EQ(Run({"report", "-o", path}).code, CliNotFound);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// With --json the missing -o is no error: the report goes out as JSON and, as no PDF is written,
// there is no "saved" entry.
TEST_F(Report, JsonAloneNeedsNoFile)
{
    Hold(ModeConstantCurrent, true);
    CliRun run = Run({"--json", "--lang", "da", "report"});
    ASSERT_EQ(run.code, CliDone) << run.err;
    const QJsonObject json = Json(run.out);
    EXPECT_EQ(json["title"].toString(), "Konfigurationsrapport");
    EXPECT_EQ(json["settings"].toObject()["mode"].toString(), "Konstant strøm");
    EXPECT_EQ(json["settings"].toObject()["unit"].toString(), "°F");
    EXPECT_EQ(json["report"].toObject()["operator"].toString(), "ikke angivet");
    EXPECT_EQ(json["reading"].toObject()["temperature"].toString(), "70.25 °F");
    EXPECT_FALSE(json.contains("saved"));
}

// Beside the texts: the time as ISO 8601, and each number as a number with
// its unit apart.
TEST_F(Report, JsonGivesNumbersWithTheirUnits)
{
    Hold(ModeTransmitter, true);
    memory->settings.Jto = -25; // the sensor reads 21.25 - 0.25 = 21.00 °C: 69.80 °F
    memory->settings.Seal();
    CliRun run = Run({"--json", "--lang", "da", "report"});
    ASSERT_EQ(run.code, CliDone) << run.err;
    const QJsonObject json = Json(run.out);
    EXPECT_EQ(json["timestamp"].toString(), "2026-12-15T13:00:00+01:00");
    const QJsonObject values = json["values"].toObject();
    // Temperatures are converted with the 32 degree shift, but the offset and the hysteresis are
    // differences and are only scaled: -0.25 * 1.8 = -0.45 and 2.50 * 1.8 = 4.5. Plain factors
    // have an empty unit.
    const struct {
        const char* section;
        const char* key;
        double value;
        const char* unit;
    } cases[] = {
        {"settings", "jto", -0.45, "°F"},
        {"settings", "jtf", 1.0, ""},
        {"settings", "tt1", 14.0, "°F"},
        {"settings", "tt2", 302.0, "°F"},
        {"settings", "st", 86.0, "°F"},
        {"settings", "ht", 4.5, "°F"},
        {"calibration", "currentOffset", -37, "µA"},
        {"calibration", "currentFactor", 1.01234, ""},
        {"calibration", "constantCurrent", 12500, "µA"},
        {"reading", "temperature", 69.8, "°F"},
    };
    for (const auto& c : cases) {
        const QJsonValue number = values[c.section].toObject()[c.key].toObject()["value"];
        EXPECT_TRUE(number.isDouble()) << c.key;
        EXPECT_DOUBLE_EQ(number.toDouble(), c.value) << c.key;
        EXPECT_EQ(values[c.section].toObject()[c.key].toObject()["unit"].toString(), QString::fromUtf8(c.unit))
            << c.key;
    }
    EXPECT_EQ(values["settings"].toObject().size(), 6) << "numbers only: no mode, unit, name";
    EXPECT_TRUE(values["reading"].toObject()["loopCurrent"].toObject()["value"].isDouble());
    const QJsonArray points = json["meaning"].toObject()["points"].toArray();
    // The five points divide the range evenly: -10, 30, 70, 110 and 150 °C. The middle one is 70
    // °C, or 158 °F, at half of 4 to 20 mA, which is 12 mA.
    ASSERT_EQ(points.size(), 5);
    const QJsonObject middle = points[2].toObject()["values"].toObject();
    EXPECT_DOUBLE_EQ(middle["temperature"].toObject()["value"].toDouble(), 158.0);
    EXPECT_EQ(middle["temperature"].toObject()["unit"].toString(), "°F");
    EXPECT_DOUBLE_EQ(middle["current"].toObject()["value"].toDouble(), 12.0);
    EXPECT_EQ(middle["current"].toObject()["unit"].toString(), "mA");

    // A sensor in error: the temperature has its unit and no number.
    memory->faults.sensorBreak = true;
    const QJsonObject broken = Json(Run({"--json", "report"}).out)["values"].toObject()["reading"].toObject();
    // isNull holds for a JSON null but not for a missing key, so the entry must be there and be
    // empty.
    EXPECT_TRUE(broken["temperature"].toObject()["value"].isNull());
    EXPECT_EQ(broken["temperature"].toObject()["unit"].toString(), "°F");
}

} // namespace
