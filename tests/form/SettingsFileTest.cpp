// Settings files on the plain form: the saved bytes, round trips, what a
// load refuses and how much of the form it has changed by then, encodings,
// and saves that fail without losing the earlier file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/PrivateDevices.h"
#include "common/TempDir.h"
#include "common/Unprivileged.h"
#include "form/PlainFormView.h"
#include "form/SettingsFile.h"
#include "xml/xml.h"

namespace {

// The order matters: SetUp's start texts and the field lists expected in the tests are matched to
// these ids by position, and Snapshot reads the fields in this order.
constexpr int FieldIds[] = {IdJto, IdJtf, IdTt1, IdTt2, IdSt, IdHt};

// Everything a settings file can change, for comparing forms.
struct Shown {
    bool fahrenheit;
    std::vector<std::string> fields;
    // The two mode boxes are kept apart because constant current has neither ticked; two false
    // values are a state of their own, not a lack of one.
    bool transmitter, switchMode, inverted;
    std::string name;
    int mode;
    // The defaulted comparison covers each member, so one added to the struct takes part without
    // further work here, though Snapshot and PrintTo have to be given it by hand.
    bool operator==(const Shown&) const = default;
};

// Copies the state out, so a snapshot taken before a load is not altered by it. The braces fill
// Shown by position: a new member needs its value at the same place. The empty braces leave the
// field texts to the loop below.
Shown Snapshot(PlainSettingsForm& form)
{
    Shown shown{form.fahrenheit,
                {},
                form.view.Checked(IdTransmitterMode),
                form.view.Checked(IdSwitchMode),
                form.view.Checked(IdSwitchInv),
                form.view.NameText(),
                form.settings.Mode};
    for (int id : FieldIds) shown.fields.push_back(form.view.Field(id).Text());
    return shown;
}

// GoogleTest finds this overload by the type of its argument, which requires it to stand in the
// same namespace as Shown. Without it a failed comparison would print raw bytes instead of the
// texts.
void PrintTo(const Shown& shown, std::ostream* out)
{
    *out << (shown.fahrenheit ? "F" : "C") << " mode " << shown.mode << " boxes " << shown.transmitter
         << shown.switchMode << shown.inverted << " name '" << shown.name << "' fields";
    for (const std::string& text : shown.fields) *out << " '" << text << "'";
}

// The line break after the declaration is part of this text. Tests that need a different
// declaration cut the first line off by its exact length, so the two have to change together.
constexpr char Head[] =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
    "<Brimvale GUID='5CF51107-4F26-4588-9BF7-95E2C4042859'><HXR820B Version='1.10 13.02.12.11:08.26'>";
constexpr char Tail[] = "</HXR820B></Brimvale>";

// A file with the elements of "HXR820B" given as they stand.
std::string File(const std::string& elements)
{
    return Head + elements + Tail;
}

// A complete, valid set of elements in Celsius and transmitter mode.
const std::string Complete = "<Fahrenheit>0</Fahrenheit><Jto>0.50</Jto><Jtf>1.0005</Jtf><Mode>0</Mode>"
                             "<Tt1>-10.0</Tt1><Tt2>90.0</Tt2><St>30.0</St><Ht>2.0</Ht><SwitchInv>1</SwitchInv>"
                             "<Name>Tank</Name>";

// GoogleTest makes a new object for each test, so the form, the folder and the captured log start
// anew and the tests do not depend on their order. Tests that need several forms, or a fresh one
// for each row, make their own PlainSettingsForm beside the one held here.
class SettingsFile : public testing::Test {
protected:
    // A form showing some values, so that changes are visible.
    void SetUp() override
    {
        const char* texts[] = {"0.00", "1.0000", "0.0", "100.0", "25.0", "1.0"};
        for (std::size_t i = 0; i < std::size(FieldIds); ++i) form.view.Field(FieldIds[i]).SetText(texts[i]);
        form.view.SetNameText("Before");
    }

    // Passes the length along with the pointer, so bytes after an embedded NUL are still part of
    // what is loaded.
    bool Apply(const std::string& bytes) { return ApplySettingsBuffer(bytes.data(), bytes.size(), form); }

    LogCapture log;
    PlainSettingsForm form;
    TempDir dir;
};

TEST_F(SettingsFile, SavedBytesAreTheDocumentOnOneLine)
{
    form.view.Field(IdJto).SetText("0.50");
    form.view.Field(IdJtf).SetText("1.0005");
    form.view.SetChecked(IdSwitchInv, true);
    // The name has three characters that the saved text must escape and one Latin-1 byte above
    // 127. The first three come out as entities, while \xE6 stays a single byte, which fits the
    // iso-8859-1 that the declaration names.
    form.view.SetNameText("A&B <x> \xE6");
    const std::string expected = File("<Fahrenheit>0</Fahrenheit><Jto>0.50</Jto><Jtf>1.0005</Jtf><Mode>0</Mode>"
                                      "<Tt1>0.0</Tt1><Tt2>100.0</Tt2><St>25.0</St><Ht>1.0</Ht>"
                                      "<SwitchInv>1</SwitchInv><Name>A&amp;B &lt;x&gt; \xE6</Name>");
    EXPECT_EQ(SettingsFileText(form.view, false), expected);

    std::string path = dir.Path() + "/tank.xml";
    ASSERT_TRUE(SaveSettingsFile(path.c_str(), form.view, false));
    EXPECT_EQ(FileContents(path), expected);

    // Switch mode (or constant current: neither box) saves as 1; an empty
    // field is an element with an empty text; the unit is saved as shown.
    form.ChangeMode(ModeConstantCurrent);
    form.view.Field(IdHt).SetText("");
    form.view.SetNameText("");
    // The unit is the caller's argument, not something read from the view: this form was not
    // turned to Fahrenheit, yet true writes 1.
    std::string text = SettingsFileText(form.view, true);
    EXPECT_NE(text.find("<Fahrenheit>1</Fahrenheit>"), std::string::npos);
    EXPECT_NE(text.find("<Mode>1</Mode>"), std::string::npos);
    EXPECT_NE(text.find("<Ht></Ht>"), std::string::npos);
    EXPECT_NE(text.find("<Name></Name></HXR820B>"), std::string::npos);
}

TEST_F(SettingsFile, SaveThenLoadRestoresTheFormExactly)
{
    SettingsRecord record{};
    record.Jto = -125;
    record.Jtf = 99950;
    record.Tt1 = -4000;
    record.Tt2 = 15050;
    record.St = 3725;
    record.Ht = 150;
    // Twelve bytes are the eleven characters and the final NUL. The name brings both a byte above
    // 127 and an ampersand, so the round trip covers encoding and escaping.
    std::memcpy(record.Name, "K\xE6lder & co", 12);
    struct Case {
        bool fahrenheit;
        std::uint8_t mode;
        bool inverted;
    };
    // Both units are combined with both modes, and the inversion is on in the Fahrenheit rows and
    // off in the Celsius ones. Constant current has no row: it saves as Mode 1, so it would come
    // back as switch mode and not as itself.
    for (Case c : {Case{false, ModeTransmitter, false}, Case{true, ModeSwitch, true}, Case{true, ModeTransmitter, true},
                   Case{false, ModeSwitch, false}}) {
        SCOPED_TRACE(testing::Message() << "fahrenheit " << c.fahrenheit << " mode " << int(c.mode));
        PlainSettingsForm source;
        // The unit is set before FillForm, because changing it afterwards would convert the values
        // just filled in.
        if (c.fahrenheit) source.ChangeUnit(true);
        record.SwitchInv = c.inverted;
        FillForm(source.view, record, c.fahrenheit);
        source.ChangeMode(c.mode);
        std::string path = dir.Path() + "/round.xml";
        ASSERT_TRUE(SaveSettingsFile(path.c_str(), source.view, c.fahrenheit));

        // Loaded into a form in the other unit and mode, with other texts.
        PlainSettingsForm target;
        if (!c.fahrenheit) target.ChangeUnit(true);
        // The target starts in the opposite unit and mode, so the load has to change both; a form
        // that agreed already would pass even if the load ignored them.
        target.ChangeMode(c.mode == ModeSwitch ? ModeTransmitter : ModeSwitch);
        target.view.SetNameText("other");
        ASSERT_TRUE(ApplySettingsFile(path.c_str(), target));
        EXPECT_EQ(Snapshot(target), Snapshot(source));
        // A snapshot holds texts but no ranges, so the switch of the temperature range to the
        // file's unit is checked here on one field.
        EXPECT_EQ(target.view.Field(IdTt1).Minimum(), source.view.Field(IdTt1).Minimum());
    }
}

TEST_F(SettingsFile, RefusedFilesLeaveTheFormUnchanged)
{
    // The form already shows the unit and mode of the files below, so even
    // a refusal after those steps changes nothing.
    const std::string guid = "GUID='5CF51107-4F26-4588-9BF7-95E2C4042859'";
    const std::string inner = "<HXR820B>" + Complete + "</HXR820B>";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n";
    // The Mode rows hold numbers outside 0 to 2. 256 cut to one byte would be 0, a valid mode, so
    // the range has to be checked before the number is narrowed. The row that is not XML gives its
    // length of 16, because a plain literal would end at the first NUL. The cut-off row stops
    // after 200 bytes, before the closing tags.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"root named otherwise", declaration + "<Brimvalee " + guid + ">" + inner + "</Brimvalee>"},
        {"GUID in lower case",
         declaration + "<Brimvale GUID='5cf51107-4f26-4588-9bf7-95e2c4042859'>" + inner + "</Brimvale>"},
        {"GUID one character off",
         declaration + "<Brimvale GUID='5CF51107-4F26-4588-9BF7-95E2C4042858'>" + inner + "</Brimvale>"},
        {"GUID with a blank",
         declaration + "<Brimvale GUID='5CF51107-4F26-4588-9BF7-95E2C4042859 '>" + inner + "</Brimvale>"},
        {"no GUID", declaration + "<Brimvale Id='5CF51107-4F26-4588-9BF7-95E2C4042859'>" + inner + "</Brimvale>"},
        {"no HXR820B", declaration + "<Brimvale " + guid + "><HXR820A>" + Complete + "</HXR820A></Brimvale>"},
        {"HXR820B only deeper down", declaration + "<Brimvale " + guid + "><x>" + inner + "</x></Brimvale>"},
        {"empty file", ""},
        {"declaration only", declaration},
        {"Jto empty", File("<Mode>0</Mode><Jto></Jto><Jtf>1.0005</Jtf><Tt1>1</Tt1><Tt2>2</Tt2><St>3</St><Ht>4</Ht>")},
        {"Jto without text",
         File("<Mode>0</Mode><Jto /><Jtf>1.0005</Jtf><Tt1>1</Tt1><Tt2>2</Tt2><St>3</St><Ht>4</Ht>")},
        {"no Mode", File("<Jto>1</Jto><Jtf>1.0005</Jtf><Tt1>1</Tt1><Tt2>2</Tt2><St>3</St><Ht>4</Ht>")},
        {"Mode abc", File("<Mode>abc</Mode><Jto>1</Jto><Jtf>1</Jtf><Tt1>1</Tt1><Tt2>2</Tt2><St>3</St><Ht>4</Ht>")},
        {"Mode 3", File("<Mode>3</Mode><Jto>1</Jto><Jtf>1</Jtf><Tt1>1</Tt1><Tt2>2</Tt2><St>3</St><Ht>4</Ht>")},
        {"Mode 256", File("<Mode>256</Mode><Jto>1</Jto><Jtf>1</Jtf><Tt1>1</Tt1><Tt2>2</Tt2><St>3</St><Ht>4</Ht>")},
        {"Mode -1", File("<Mode>-1</Mode><Jto>1</Jto><Jtf>1</Jtf><Tt1>1</Tt1><Tt2>2</Tt2><St>3</St><Ht>4</Ht>")},
        {"not XML", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)}, // the NULs too
        {"cut off", File(Complete).substr(0, 200)},
    };
    const Shown before = Snapshot(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Apply(c.bytes));
        EXPECT_EQ(Snapshot(form), before);
    }
    // From a file too, and a file that is not there.
    EXPECT_FALSE(ApplySettingsFile(dir.Write("empty.xml", "").c_str(), form));
    EXPECT_FALSE(ApplySettingsFile((dir.Path() + "/missing.xml").c_str(), form));
    EXPECT_EQ(Snapshot(form), before);
}

TEST_F(SettingsFile, ARefusalAfterTheUnitKeepsWhatWasSetBeforeIt)
{
    // Without "Ht": the unit, the mode and five fields are taken, then the
    // file is refused; Ht, the inversion and the name stay.
    PlainSettingsForm expected;
    expected.ChangeUnit(true);
    // Ht is missing from the file, yet its text changes, since turning the unit converts the
    // fields on show. The expected text is obtained by giving a second form the same texts and
    // turning it too. This has to be done before the load, while the form still holds them.
    const std::string htConverted = [&] {
        PlainSettingsForm converted;
        for (int id : FieldIds) converted.view.Field(id).SetText(form.view.Field(id).Text());
        converted.ChangeUnit(true);
        return converted.view.Field(IdHt).Text();
    }();

    // SwitchInv and Name stand in the file and are readable, but they come after Ht in the order
    // of loading, so the missing Ht keeps them from being set. The place of an element in the file
    // plays no part in this.
    EXPECT_FALSE(Apply(File("<Fahrenheit>1</Fahrenheit><Mode>1</Mode><Jto>0.9</Jto><Jtf>1.0001</Jtf><Tt1>32.0</Tt1>"
                            "<Tt2>212.0</Tt2><St>77.0</St><SwitchInv>1</SwitchInv><Name>New</Name>")));
    Shown shown = Snapshot(form);
    EXPECT_TRUE(shown.fahrenheit);
    EXPECT_EQ(shown.mode, ModeSwitch);
    EXPECT_TRUE(shown.switchMode);
    EXPECT_EQ(shown.fields, (std::vector<std::string>{"0.9", "1.0001", "32.0", "212.0", "77.0", htConverted}));
    EXPECT_FALSE(shown.inverted);
    EXPECT_EQ(shown.name, "Before");
    EXPECT_EQ(form.view.Field(IdTt1).Maximum(), expected.view.Field(IdTt1).Maximum());
}

TEST_F(SettingsFile, IntegersOptionalElementsAndTexts)
{
    // Numbers are read the way strtol does with base 0: 0x1 is 1, 02 is octal 2, blanks in front
    // are skipped and 1xyz ends at the x. For Fahrenheit and SwitchInv a number other than 0 is
    // on, so 7 and 0x10 count, while a text without a number is off. A text keeps at most 1023
    // bytes, and the first of two elements with the same name counts.
    struct Case {
        const char* what;
        std::string elements;
        bool fahrenheit;
        int mode;
        bool inverted;
        std::string name;
    } cases[] = {
        {"Mode 1", "<Mode>1</Mode>", false, ModeSwitch, false, ""},
        {"Mode 0x1", "<Mode>0x1</Mode>", false, ModeSwitch, false, ""},
        {"Mode 02 (octal)", "<Mode>02</Mode>", false, ModeConstantCurrent, false, ""},
        {"Mode with blanks and a tail", "<Mode> 1xyz</Mode>", false, ModeSwitch, false, ""},
        {"Fahrenheit 7 is on", "<Mode>0</Mode><Fahrenheit>7</Fahrenheit>", true, ModeTransmitter, false, ""},
        {"Fahrenheit unreadable is off", "<Mode>0</Mode><Fahrenheit>yes</Fahrenheit>", false, ModeTransmitter, false,
         ""},
        {"Fahrenheit 1 stays on", "<Mode>0</Mode><Fahrenheit>1</Fahrenheit>", true, ModeTransmitter, false, ""},
        {"SwitchInv 0x10 is on", "<Mode>0</Mode><SwitchInv>0x10</SwitchInv>", false, ModeTransmitter, true, ""},
        {"SwitchInv empty is off", "<Mode>0</Mode><SwitchInv></SwitchInv>", false, ModeTransmitter, false, ""},
        {"Name without text empties it", "<Mode>0</Mode><Name />", false, ModeTransmitter, false, ""},
        {"a 40-character name whole", "<Mode>0</Mode><Name>" + std::string(40, 'n') + "</Name>", false, ModeTransmitter,
         false, std::string(40, 'n')},
        {"entities read back", "<Mode>0</Mode><Name>a&amp;b&lt;&gt;&quot;&apos;</Name>", false, ModeTransmitter, false,
         "a&b<>\"'"},
        {"a text cut to 1023 bytes", "<Mode>0</Mode><Name>" + std::string(3000, 'x') + "</Name>", false,
         ModeTransmitter, false, std::string(1023, 'x')},
        {"first of two counts", "<Mode>1</Mode><Mode>0</Mode><Name>one</Name><Name>two</Name>", false, ModeSwitch,
         false, "one"},
    };
    const std::string fields = "<Jto>1</Jto><Jtf>2</Jtf><Tt1>3</Tt1><Tt2>4</Tt2><St>5</St><Ht>6</Ht>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlainSettingsForm target;
        // The target starts with Fahrenheit, switch mode, inversion and a name. Rows that leave
        // out an optional element then show that its absence resets the value: no Fahrenheit means
        // Celsius, no SwitchInv means off and no Name means empty.
        target.ChangeUnit(true);
        target.ChangeMode(ModeSwitch);
        target.view.SetChecked(IdSwitchInv, true);
        target.view.SetNameText("old");
        ASSERT_TRUE(ApplySettingsBuffer(File(c.elements + fields).data(), File(c.elements + fields).size(), target));
        Shown shown = Snapshot(target);
        EXPECT_EQ(shown.fahrenheit, c.fahrenheit);
        EXPECT_EQ(shown.mode, c.mode);
        EXPECT_EQ(shown.transmitter, c.mode == ModeTransmitter);
        EXPECT_EQ(shown.switchMode, c.mode == ModeSwitch);
        EXPECT_EQ(shown.inverted, c.inverted);
        EXPECT_EQ(shown.name, c.name);
        // The texts are taken over and not reformatted: the "1" for Jto does not become "1.00".
        EXPECT_EQ(shown.fields, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    }
}

TEST_F(SettingsFile, WithoutFahrenheitAFahrenheitFormTurnsCelsiusBeforeTheFields)
{
    form.ChangeUnit(true);
    // The elements stand in nearly the reverse of the saved order, and one is unknown and nested:
    // elements are looked up by name, and what the form does not know is passed over.
    ASSERT_TRUE(Apply(File("<Name>x</Name><Ht>2.0</Ht><St>30.0</St><Tt2>90.0</Tt2><Tt1>-10.0</Tt1><Jtf>1.0005</Jtf>"
                           "<Jto>0.50</Jto><Mode>0</Mode><Extra a='1'><Deeper>9</Deeper></Extra>")));
    // The unit has to turn before the fields are set. Turned afterwards, Tt1's -10.0 would be
    // taken as Fahrenheit and converted: (-10 - 32) * 5 / 9 is about -23.3.
    EXPECT_FALSE(form.fahrenheit);
    // The fields hold the file's texts, not conversions of them.
    EXPECT_EQ(Snapshot(form).fields, (std::vector<std::string>{"0.50", "1.0005", "-10.0", "90.0", "30.0", "2.0"}));
    EXPECT_EQ(form.view.Field(IdTt1).Minimum(), RangeOf(IdTt1, false).minimum);
}

TEST_F(SettingsFile, TextsComeInAsTheFileDeclaresAndOnlyWhatTheFormCanShow)
{
    // UTF-8 is folded into one byte: C3 A6 gives 3 * 64 + 38 = 230, which is E6. C1 81 would give
    // 65, a plain A spread over two bytes, a form UTF-8 forbids. The euro sign, U+20AC, lies above
    // 255 and has no Latin-1 byte. The "5" after it is a literal of its own because it would
    // otherwise be read as a further hex digit of \xAC.
    struct Case {
        const char* what;
        // Holds what stands before the root element. A byte-order mark puts UTF-8 ahead of the
        // declared encoding: with iso-8859-1 declared, C3 B8 still becomes F8. If the bytes are
        // not UTF-8, as with a lone F8, the declared encoding is used, and with a mark but no
        // declaration the file is refused. Without a mark the iso-8859-1 declaration decides, and
        // C3 B8 stays two characters.
        std::string declaration;
        std::string name;
        bool loads;
        std::string shown;
    } cases[] = {
        {"ISO-8859-1 as it stands", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", "K\xE6lder \x80", true,
         "K\xE6lder \x80"},
        {"Latin-1 alias in capitals", "<?xml version='1.0' encoding='LATIN1'?>", "\xF8", true, "\xF8"},
        {"UTF-8 turned into Latin-1", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "K\xC3\xA6lder", true, "K\xE6lder"},
        {"no declaration means UTF-8", "", "\xC3\xB8l", true, "\xF8l"},
        {"a byte-order mark means UTF-8", "\xEF\xBB\xBF", "\xC3\xA5", true, "\xE5"},
        {"UTF-8 beyond Latin-1", "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
         "\xE2\x82\xAC"
         "5",
         false, ""},
        {"broken UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "K\xE6lder", false, ""},
        {"overlong UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "\xC1\x81", false, ""},
        {"windows-1252 printable", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "\xE6", true, "\xE6"},
        {"windows-1252 euro", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "\x80", false, ""},
        {"unknown encoding, ASCII", "<?xml version=\"1.0\" encoding=\"koi8-r\"?>", "Tank 7", true, "Tank 7"},
        {"unknown encoding, other bytes", "<?xml version=\"1.0\" encoding=\"koi8-r\"?>", "\xD4\xC1", false, ""},
        // Nothing declares UTF-8 and the bytes are not UTF-8: a Latin-1 editor.
        {"Latin-1 without a declaration", "", "K\xF8lerum", true, "K\xF8lerum"},
        {"a declaration without encoding, Latin-1", "<?xml version=\"1.0\"?>", "K\xF8lerum", true, "K\xF8lerum"},
        {"no declaration, UTF-8 beyond Latin-1", "",
         "\xE2\x82\xAC"
         "5",
         false, ""},
        {"a byte-order mark, then not UTF-8", "\xEF\xBB\xBF", "K\xF8lerum", false, ""},
        // What stands before the declaration does not hide it: these bytes
        // would read otherwise without it.
        {"a blank line before the declaration", "\n<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", "K\xF8lerum", true,
         "K\xF8lerum"},
        {"a blank line before ISO-8859-1, UTF-8-like bytes", "\r\n<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>",
         "K\xC3\xB8", true, "K\xC3\xB8"},
        {"a byte-order mark and white space before ISO-8859-1",
         "\xEF\xBB\xBF \t\n<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", "K\xF8lerum", true, "K\xF8lerum"},
        {"a byte-order mark before ISO-8859-1, UTF-8 bytes",
         "\xEF\xBB\xBF\n<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", "K\xC3\xB8", true, "K\xF8"},
        {"600 blank lines before ISO-8859-15", std::string(600, '\n') + "<?xml version='1.0' encoding='ISO-8859-15'?>",
         "\xA4", false, ""},
        // ISO-8859-15: Latin-1 but for eight characters Latin-1 does not have.
        {"ISO-8859-15 with a euro sign", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>", "5 \xA4", false, ""},
        {"ISO-8859-15 with Latin-1 letters", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>", "K\xF8l \xE6\xE5",
         true, "K\xF8l \xE6\xE5"},
        {"ISO8859-15 with an OE", "<?xml version=\"1.0\" encoding=\"iso8859-15\"?>", "\xBC", false, ""},
        {"ISO_8859-15 with a Z caron", "<?xml version=\"1.0\" encoding=\"ISO_8859-15\"?>", "\xB4", false, ""},
        {"LATIN-9 with a Y diaeresis", "<?xml version=\"1.0\" encoding=\"LATIN-9\"?>", "\xBE", false, ""},
        {"latin9 with a cedilla", "<?xml version=\"1.0\" encoding=\"latin9\"?>", "\xE7", true, "\xE7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.declaration +
                            "<Brimvale GUID='5CF51107-4F26-4588-9BF7-95E2C4042859'><HXR820B>"
                            "<Mode>0</Mode><Jto>1</Jto><Jtf>2</Jtf><Tt1>3</Tt1><Tt2>4</Tt2><St>5</St><Ht>6</Ht>"
                            "<Name>" +
                            c.name + "</Name></HXR820B></Brimvale>";
        std::string path = dir.Write("encoded.xml", bytes);
        // From the file and from memory alike.
        for (bool fromFile : {true, false}) {
            SCOPED_TRACE(fromFile ? "file" : "buffer");
            PlainSettingsForm target;
            target.view.SetNameText("old");
            EXPECT_EQ(fromFile ? ApplySettingsFile(path.c_str(), target)
                               : ApplySettingsBuffer(bytes.data(), bytes.size(), target),
                      c.loads);
            EXPECT_EQ(target.view.NameText(), c.loads ? c.shown : "old");
            // A refused text refuses the file before anything changes.
            if (!c.loads) {
                EXPECT_EQ(target.view.Field(IdJto).Text(), "");
            }
        }
    }
    // A field text counts as well.
    std::string field = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" +
                        File("<Mode>0</Mode><Jto>1\xE2\x80\xAF"
                             "5</Jto><Jtf>2</Jtf><Tt1>3</Tt1><Tt2>4</Tt2><St>5</St><Ht>6</Ht>")
                            .substr(std::strlen("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"));
    // File() puts the iso-8859-1 line in front, so it is cut off by its length and the utf-8
    // declaration takes its place. The bytes E2 80 AF are U+202F, a narrow no-break space, which
    // Latin-1 does not have.
    EXPECT_FALSE(Apply(field));
    EXPECT_TRUE(log.Contains("Text of Jto is not utf-8 that the form can show\n"));
    // The refusal names the encoding as the file declares it.
    EXPECT_FALSE(Apply("<?xml version='1.0' encoding='Latin-9'?>" +
                       File("<Mode>0</Mode><Name>\xA4</Name>")
                           .substr(std::strlen("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"))));
    // This file has no fields either, yet the log speaks of the text: encodings are checked before
    // missing elements. The encoding's name is logged in lower case, Latin-9 as latin-9.
    EXPECT_TRUE(log.Contains("Text of Name is not latin-9 that the form can show\n"));
}

TEST_F(SettingsFile, AFailedSaveKeepsTheEarlierFile)
{
    const std::string path = dir.Path() + "/kept.xml";
    const std::string earlier = "earlier contents";
    dir.Write("kept.xml", earlier);
    ::chmod(path.c_str(), 0640);
    auto contents = [&] { return FileContents(path); };
    // Compares the folder's whole listing, hidden names included, so a leftover temporary file is
    // found whatever its name.
    auto onlyFile = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename());
        return names == std::vector<std::string>{"kept.xml"};
    };

    // A full disk: writes beyond 64 bytes fail, as they would on a full
    // file system.
    struct sigaction ignore = {}, previousAction = {};
    // SIGXFSZ would by default end the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the save can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previousLimit = {};
    ::getrlimit(RLIMIT_FSIZE, &previousLimit);
    rlimit small = previousLimit;
    // Just the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again without privileges. The fixed head of the document alone is longer than 64 bytes, so
    // the write cannot succeed.
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and tested after the limit and the signal are back as they were, because
    // the limit binds the whole process and would also cut what the test framework writes to a
    // file.
    const bool savedOnFullDisk = SaveSettingsFile(path.c_str(), form.view, false);
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);
    EXPECT_FALSE(savedOnFullDisk);
    EXPECT_TRUE(log.Contains("Could not write "));
    EXPECT_EQ(contents(), earlier);
    EXPECT_TRUE(onlyFile()) << "no temporary file is left behind";

    // A folder that is not there (or not a folder).
    log.Clear();
    EXPECT_FALSE(SaveSettingsFile((dir.Path() + "/gone/x.xml").c_str(), form.view, false));
    EXPECT_FALSE(SaveSettingsFile((path + "/x.xml").c_str(), form.view, false));
    EXPECT_TRUE(log.Contains("Could not create "));
    EXPECT_EQ(contents(), earlier);

    // A save that works replaces the file whole and keeps its permissions.
    ASSERT_TRUE(SaveSettingsFile(path.c_str(), form.view, false));
    EXPECT_EQ(contents(), SettingsFileText(form.view, false));
    struct stat status = {};
    ::stat(path.c_str(), &status);
    // 07777 leaves the permission bits and drops the file type that st_mode also holds. 0640 was
    // set on the earlier file at the start.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_TRUE(onlyFile());

    // Through a link: the file it names is replaced, the link stays.
    const std::string link = dir.Path() + "/link.xml";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    form.view.SetNameText("via link");
    ASSERT_TRUE(SaveSettingsFile(link.c_str(), form.view, false));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(contents().find("<Name>via link</Name>"), std::string::npos);
}

// A document that lacks a part for want of memory is not the form's: the
// build says so, and a save that meets the same refusal keeps the earlier
// file rather than write one without the part.
TEST_F(SettingsFile, WithoutMemoryForAPartNoDocumentIsMadeAndNoFileSaved)
{
    const std::string whole = SettingsFileText(form.view, false);
    const std::string path = dir.Path() + "/kept.xml";
    int refused = 0;
    bool lastBuilt = false;
    // Round nth refuses the nth allocation of the XML code. Small numbers hit the first parts of
    // the document; once nth exceeds what the document needs, nothing is refused, the build
    // succeeds and the result must equal the whole text.
    for (int nth = 1; nth <= 60; ++nth) {
        SCOPED_TRACE(nth);
        xmltree document;
        XmlFailAllocation(nth);
        lastBuilt = BuildSettingsDocument(form.view, false, document);
        XmlFailAllocation(0);
        if (lastBuilt) {
            MemOutStream out;
            ASSERT_TRUE(out.puts(XmlDeclaration) && WriteNode(*document.Root(), out, &document, 0, 0));
            EXPECT_EQ(out.Text(), whole);
            continue;
        }
        ++refused;
        dir.Write("kept.xml", "earlier contents");
        log.Clear();
        // The save builds the same document and so meets the refusal at the same place; the number
        // has to be set again because it was turned off after the build above.
        XmlFailAllocation(nth);
        EXPECT_FALSE(SaveSettingsFile(path.c_str(), form.view, false));
        XmlFailAllocation(0);
        EXPECT_EQ(FileContents(path), "earlier contents");
        EXPECT_TRUE(log.Contains("Could not make the settings document\n")) << log.Text();
    }
    // Each of the two tags, two attributes and ten elements takes memory.
    EXPECT_GE(refused, 14);
    EXPECT_TRUE(lastBuilt) << "a document that needs more than 60 blocks";
}

// What a path names, without following a last link.
struct stat StatusOf(const std::string& path)
{
    struct stat status = {};
    // A failed lstat gives no usable answer. Mode 0 matches none of the file types, so S_ISREG and
    // its like come out false for a path that is not there.
    if (::lstat(path.c_str(), &status) != 0) status.st_mode = 0;
    return status;
}

// Temporary files a save left in `folder`.
std::vector<std::string> Leftovers(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        // The length is tested first, since size() - 4 would wrap round for a shorter name. A name
        // such as .x.tmp counts, .tmp alone does not.
        if (name.size() > 4 && name.front() == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0)
            names.push_back(name);
    }
    return names;
}

// What a pipe holds now (its read end does not wait).
std::string Drain(int fd)
{
    std::string bytes;
    char buffer[4096];
    // read gives 0 when the writers have gone and -1 when a pipe with an open writer is empty for
    // now; both end the loop. The descriptor must be non-blocking, else the second case would
    // hang.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

TEST_F(SettingsFile, ASaveWritesWhatThePathNames)
{
    const std::string earlier = "earlier contents";
    const std::string text = SettingsFileText(form.view, false);
    const bool root = ::geteuid() == 0;
    const uid_t user = UnprivilegedUid();
    const gid_t group = UnprivilegedGid();
    // The unprivileged user reaches the rows' folders.
    ::chmod(dir.Path().c_str(), 0755);
    // "f.xml" in a row's folder, with the earlier contents.
    auto earlierFile = [&](const std::string& folder) {
        // dir.Write takes a name relative to the test's folder, so the common front part and its
        // slash are cut off: for the row folder 3 this gives 3/f.xml.
        return dir.Write(folder.substr(dir.Path().size() + 1) + "/f.xml", earlier);
    };
    // These are shared by the make and check functions of a row, which capture them by reference;
    // make sets what the same row's check reads.
    struct stat before = {};
    int reader = -1;
    int pipeEnds[2] = {-1, -1};

    // A row runs in three steps: make prepares the path in a folder of its own, the save runs here
    // or in a child under an unprivileged user, and check looks at what is left. make and check
    // run in the test's own process in either case, so they may change owners when that is root.
    struct Target {
        const char* what;
        bool unprivileged; // saved by an unprivileged user
        // Makes the target in `folder` and gives the path to save to; or
        // says in `skip` why it cannot be made here.
        std::function<std::string(const std::string& folder, std::string& skip)> make;
        bool saved;
        const char* logged; // part of the log, or null
        std::function<void(const std::string& folder, const std::string& path)> check;
    } targets[] = {
        {"a regular file: replaced, with its owner, group and mode", false,
         [&](const std::string& folder, std::string&) {
             std::string path = earlierFile(folder);
             ::chmod(path.c_str(), 0604);
             if (root) ::chown(path.c_str(), 0, 65534);
             before = StatusOf(path);
             return path;
         },
         true, nullptr,
         [&](const std::string&, const std::string& path) {
             struct stat after = StatusOf(path);
             EXPECT_TRUE(S_ISREG(after.st_mode));
             EXPECT_EQ(after.st_mode & 07777, 0604u);
             EXPECT_EQ(after.st_uid, before.st_uid);
             EXPECT_EQ(after.st_gid, before.st_gid);
             EXPECT_NE(after.st_ino, before.st_ino) << "replaced whole, not written over";
             EXPECT_EQ(FileContents(path), text);
         }},
        {"a symbolic link: the file it names", false,
         [&](const std::string& folder, std::string&) {
             earlierFile(folder);
             ::symlink("f.xml", (folder + "/link.xml").c_str());
             return folder + "/link.xml";
         },
         true, nullptr,
         [&](const std::string& folder, const std::string& path) {
             EXPECT_TRUE(S_ISLNK(StatusOf(path).st_mode));
             EXPECT_EQ(FileContents(folder + "/f.xml"), text);
         }},
        {"a dangling link: its target is made", false,
         [&](const std::string& folder, std::string&) {
             ::symlink("new.xml", (folder + "/link.xml").c_str());
             return folder + "/link.xml";
         },
         true, nullptr,
         [&](const std::string& folder, const std::string& path) {
             EXPECT_TRUE(S_ISLNK(StatusOf(path).st_mode));
             // A relative link counts from the folder the link is in, so the file has to appear
             // there and not in the working directory.
             EXPECT_TRUE(S_ISREG(StatusOf(folder + "/new.xml").st_mode));
             EXPECT_EQ(FileContents(folder + "/new.xml"), text);
         }},
        {"a FIFO with a reader: written into", false,
         [&](const std::string& folder, std::string&) {
             ::mkfifo((folder + "/fifo").c_str(), 0600);
             // The reader has to be open before the save, otherwise this would be the next row's
             // case. O_NONBLOCK lets it open with no writer there, and the open end keeps the
             // written bytes in the pipe until check drains them.
             reader = ::open((folder + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             return folder + "/fifo";
         },
         true, nullptr,
         [&](const std::string&, const std::string& path) {
             EXPECT_TRUE(S_ISFIFO(StatusOf(path).st_mode));
             EXPECT_EQ(Drain(reader), text);
             ::close(reader);
         }},
        {"a FIFO nobody reads: refused at once", false,
         [&](const std::string& folder, std::string&) {
             ::mkfifo((folder + "/fifo").c_str(), 0600);
             // Nobody has the read end open. An ordinary open for writing would wait here for a
             // reader, so the test would hang if the save did that.
             return folder + "/fifo";
         },
         false, "Could not open ",
         [&](const std::string&, const std::string& path) { EXPECT_TRUE(S_ISFIFO(StatusOf(path).st_mode)); }},
        {"a link to a pipe, as /dev/stdout is", false,
         [&](const std::string& folder, std::string&) {
             ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK);
             ::symlink(("/proc/self/fd/" + std::to_string(pipeEnds[1])).c_str(), (folder + "/stdout").c_str());
             // The link text that /proc/self/fd shows for a pipe looks like pipe:[number] and
             // names no file in a folder, so a save that worked on that text could not reach the
             // pipe; the path itself has to be opened.
             return folder + "/stdout";
         },
         true, nullptr,
         [&](const std::string&, const std::string& path) {
             EXPECT_TRUE(S_ISLNK(StatusOf(path).st_mode));
             EXPECT_EQ(Drain(pipeEnds[0]), text);
             ::close(pipeEnds[0]);
             ::close(pipeEnds[1]);
         }},
        {"a directory: refused", false,
         [&](const std::string& folder, std::string&) {
             ::mkdir((folder + "/d.xml").c_str(), 0755);
             return folder + "/d.xml";
         },
         false, "Could not write ",
         [&](const std::string&, const std::string& path) {
             EXPECT_TRUE(S_ISDIR(StatusOf(path).st_mode));
             EXPECT_TRUE(std::filesystem::is_empty(path));
         }},
        {"a hard-linked file: written in place, both names see it", false,
         [&](const std::string& folder, std::string&) {
             std::string path = earlierFile(folder);
             ::link(path.c_str(), (folder + "/other.xml").c_str());
             before = StatusOf(path);
             return path;
         },
         true, nullptr,
         [&](const std::string& folder, const std::string& path) {
             // The same inode and a link count of 2 show that the file was written over. Replacing
             // it would have left other.xml with the earlier contents under a separate inode.
             EXPECT_EQ(StatusOf(path).st_ino, before.st_ino);
             EXPECT_EQ(StatusOf(path).st_nlink, 2u);
             EXPECT_EQ(FileContents(path), text);
             EXPECT_EQ(FileContents(folder + "/other.xml"), text);
         }},
        {"a writable file in a folder the user may not write: written in place", true,
         [&](const std::string& folder, std::string&) {
             std::string path = earlierFile(folder);
             ::chmod(path.c_str(), 0644);
             ::chown(path.c_str(), user, group);
             ::chown(folder.c_str(), user, group);
             ::chmod(folder.c_str(), 0555);
             // The file is written before its folder loses write permission. With 0555 the user
             // can add no temporary file there, yet owns the file and may write to it, so writing
             // in place is the way left.
             before = StatusOf(path);
             return path;
         },
         true, nullptr,
         [&](const std::string& folder, const std::string& path) {
             struct stat after = StatusOf(path);
             EXPECT_EQ(after.st_ino, before.st_ino);
             EXPECT_EQ(after.st_mode & 07777, 0644u);
             EXPECT_EQ(after.st_uid, user);
             // Afterwards the folder gets its write permission back, which a user other than root
             // needs to remove the files in it.
             EXPECT_EQ(FileContents(path), text);
             ::chmod(folder.c_str(), 0755);
         }},
        {"another user's file, saved by root: owner and group kept", false,
         [&](const std::string& folder, std::string& skip) {
             std::string path = earlierFile(folder);
             ::chmod(path.c_str(), 0640);
             if (!root || ::chown(path.c_str(), 65534, 65534) != 0) skip = "only root can give a file to another user";
             return path;
         },
         true, nullptr,
         [&](const std::string&, const std::string& path) {
             struct stat after = StatusOf(path);
             EXPECT_EQ(after.st_uid, 65534u);
             EXPECT_EQ(after.st_gid, 65534u);
             EXPECT_EQ(after.st_mode & 07777, 0640u);
             EXPECT_EQ(FileContents(path), text);
         }},
        {"another user's file this user may write: written in place, owner kept", true,
         [&](const std::string& folder, std::string& skip) {
             std::string path = earlierFile(folder);
             ::chmod(path.c_str(), 0666);
             ::chown(folder.c_str(), user, group);
             before = StatusOf(path);
             // If the file belongs to the user who saves, the row would prove nothing. Otherwise
             // that user may create files in the folder, but a replacement would then have the
             // wrong owner; keeping the owner calls for writing in place.
             if (before.st_uid == user) skip = "only root can make a file another user owns";
             return path;
         },
         true, nullptr,
         [&](const std::string&, const std::string& path) {
             struct stat after = StatusOf(path);
             EXPECT_EQ(after.st_ino, before.st_ino);
             EXPECT_EQ(after.st_uid, before.st_uid);
             EXPECT_EQ(after.st_mode & 07777, 0666u);
             EXPECT_EQ(FileContents(path), text);
         }},
    };

    // Reasons are gathered and reported after the loop, so a row that cannot run here does not
    // keep the later ones from running.
    std::string skipped;
    int index = 0;
    for (const Target& target : targets) {
        SCOPED_TRACE(target.what);
        const std::string folder = dir.Path() + "/" + std::to_string(index++);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::string skip;
        const std::string path = target.make(folder, skip);
        log.Clear();
        bool saved = false;
        if (skip.empty() && target.unprivileged) {
            ChildRun run = RunUnprivileged([&] { return SaveSettingsFile(path.c_str(), form.view, false) ? 0 : 1; });
            skip = run.reason;
            saved = run.status == 0;
        } else if (skip.empty()) {
            saved = SaveSettingsFile(path.c_str(), form.view, false);
        }
        if (!skip.empty()) {
            skipped += std::string("\n  ") + target.what + ": " + skip;
            continue;
        }
        EXPECT_EQ(saved, target.saved);
        if (target.logged) {
            EXPECT_TRUE(log.Contains(target.logged)) << log.Text();
        }
        target.check(folder, path);
        EXPECT_EQ(Leftovers(folder), std::vector<std::string>{}) << "no temporary file is left behind";
    }
    if (!skipped.empty()) GTEST_SKIP() << "not run here:" << skipped;
}

// Device nodes are made only on a tmpfs in a mount namespace of a child's
// own, so that nothing here can touch the machine's devices.
TEST_F(SettingsFile, ADeviceNodeIsWrittenAsItIs)
{
    // These are exit statuses of the child. The names after NotSaved count on from 10, so their
    // order has to match the list in the message at the end of the test.
    enum Outcome { Written = 0, NotSaved = 10, NotADevice, OtherFiles, FullSaved, FullNotADevice };
    ChildRun run = RunInChild([&](std::string& skip) -> int {
        PrivateDevices devices;
        // A 0 here does not pass for Written: skip holds the reason, and the parent looks at
        // run.skipped before the status.
        if (!MakePrivateDevices(dir.Path() + "/devices", devices, skip)) return 0;
        if (!SaveSettingsFile(devices.null.c_str(), form.view, false)) return NotSaved;
        // Major 1 and minor 3 are Linux's numbers for the null device, 1 and 7 those of the full
        // device. A save that put a new file in place of the node would be caught here although it
        // had reported success.
        if (!IsDevice(devices.null, makedev(1, 3))) return NotADevice;
        // A device that takes nothing fails the save, and stays.
        if (SaveSettingsFile(devices.full.c_str(), form.view, false)) return FullSaved;
        if (!IsDevice(devices.full, makedev(1, 7))) return FullNotADevice;
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(devices.folder)) ++entries;
        return entries == 2 ? Written : OtherFiles;
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.status, Written) << "10 not saved, 11 no longer a device, 12 other files made, 13 a full device "
                                      "saved, 14 the full device replaced";
}

TEST_F(SettingsFile, ALoadReadsWhatThePathNamesOnceAsAStream)
{
    const std::string file = File(Complete);
    // A file padded with blanks after its end, to `size` bytes.
    auto padded = [&](std::size_t size) { return file + std::string(size - file.size(), '\n'); };
    int held = -1; // a descriptor the row keeps open until its check

    struct Target {
        const char* what;
        // Makes the target and gives the path to load.
        std::function<std::string()> make;
        bool loads;
        std::string logged; // part of the log, or empty
    } targets[] = {
        {"a pipe's path, as <(...) and /dev/stdin give it",
         [&] {
             // The whole file goes into the pipe before the load starts, which works because it is
             // small enough for the pipe's buffer. Closing the write end gives the load an end of
             // file instead of a wait for more.
             int ends[2] = {-1, -1};
             ::pipe2(ends, O_CLOEXEC);
             (void)!::write(ends[1], file.data(), file.size());
             ::close(ends[1]);
             // The read end has to stay open until the load is done, since the path names this
             // descriptor.
             held = ends[0];
             return "/proc/self/fd/" + std::to_string(ends[0]);
         },
         true, ""},
        {"a FIFO its writer has filled and left",
         [&] {
             std::string fifo = dir.Path() + "/filled";
             ::mkfifo(fifo.c_str(), 0600);
             // The held read end keeps what was written.
             held = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
             (void)!::write(writer, file.data(), file.size());
             ::close(writer);
             return fifo;
         },
         true, ""},
        {"a FIFO nobody writes to: empty at once, not waited on",
         [&] {
             std::string fifo = dir.Path() + "/silent";
             ::mkfifo(fifo.c_str(), 0600);
             // With neither end open, an ordinary open for reading would wait for a writer. The
             // load has to find an empty stream instead and refuse it.
             return fifo;
         },
         false, ""},
        {"a folder",
         [&] {
             ::mkdir((dir.Path() + "/folder.xml").c_str(), 0755);
             return dir.Path() + "/folder.xml";
         },
         false, "Error opening " + dir.Path() + "/folder.xml: Is a directory\n"},
        {"a file that is not there", [&] { return dir.Path() + "/missing.xml"; }, false,
         "Error opening " + dir.Path() + "/missing.xml: No such file or directory\n"},
        {"a file of the largest size taken", [&] { return dir.Write("largest.xml", padded(SettingsFileLimit)); }, true,
         ""},
        {"a file one byte larger", [&] { return dir.Write("larger.xml", padded(SettingsFileLimit + 1)); }, false,
         "Settings file too large: " + dir.Path() + "/larger.xml holds more than 1048576 bytes\n"},
    };
    // The limit is inclusive: 1048576 bytes load and 1048577 are refused. The line breaks that
    // padded adds after the root's end tag are white space XML allows, so size alone separates the
    // two rows.
    for (const Target& target : targets) {
        SCOPED_TRACE(target.what);
        PlainSettingsForm loaded;
        loaded.view.SetNameText("old");
        const std::string path = target.make();
        log.Clear();
        EXPECT_EQ(ApplySettingsFile(path.c_str(), loaded), target.loads);
        EXPECT_EQ(loaded.view.NameText(), target.loads ? "Tank" : "old");
        if (!target.logged.empty()) {
            EXPECT_TRUE(log.Contains(target.logged)) << log.Text();
        }
        // Closed after the checks and then reset to -1, so that the next row does not close a
        // number that may by then belong to something else.
        if (held >= 0) ::close(held);
        held = -1;
    }

    // A stream (standard input) is read to its end the same way, with the
    // same limit.
    struct Stream {
        const char* what;
        std::string bytes;
        bool loads;
    } streams[] = {
        {"the file", file, true},
        {"the largest size taken", padded(SettingsFileLimit), true},
        {"one byte larger", padded(SettingsFileLimit + 1), false},
        {"nothing", "", false},
    };
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.what);
        PlainSettingsForm loaded;
        std::istringstream in(stream.bytes);
        EXPECT_EQ(ApplySettingsStream(in, loaded), stream.loads);
        // This form was given no name before the load, so a refusal leaves it empty, where the
        // rows above keep "old".
        EXPECT_EQ(loaded.view.NameText(), stream.loads ? "Tank" : "");
    }
}

} // namespace
