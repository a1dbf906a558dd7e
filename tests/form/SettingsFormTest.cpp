// The settings form on a plain view: filling, unit changes, checks, what
// Send writes, and the enabling rules.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/LogCapture.h"
#include "form/FormTexts.h"
#include "form/PlainFormView.h"
#include "form/SettingsForm.h"

namespace {

// Baseline record for the tests. Several values carry digits that the form's texts cannot show,
// such as 1239 for 12.39 and 105 for 1.05, so a test can tell cutting from rounding and see what
// is lost on the way back.
SettingsRecord Record()
{
    SettingsRecord record{};
    record.LayoutVersion = SettingsLayoutVersion;
    record.Flags = 0x8000; // a bit the form carries through
    record.Jto = 123;
    record.Jtf = 100005;
    record.Tt1 = 1239;
    record.Tt2 = -1239;
    record.St = 5000;
    record.Ht = 105;
    record.SwitchInv = 1;
    record.Mode = ModeSwitch;
    // Copies six characters without a terminator. The NUL that ends the name comes from the
    // zero-initialised record.
    std::memcpy(record.Name, "Tank 7", 6);
    return record;
}

// A form as the window opens it: Jtf's range, then the unit's ranges.
class SettingsForm : public testing::Test {
protected:
    void SetUp() override
    {
        // Jtf has the same limits in both units, 0.8000 to 1.2000, so its range is set once here.
        // ConvertFields then supplies the ranges that depend on the unit, and the form starts in
        // Celsius.
        InitJtfRange(view);
        ConvertFields(view, false);
    }

    // SetUp leaves the form in Celsius, so only Fahrenheit needs a conversion. It has to come
    // before FillForm, which already writes texts in the requested unit; converting afterwards
    // would scale them a second time.
    void Show(bool fahrenheit, const SettingsRecord& record)
    {
        if (fahrenheit) ConvertFields(view, true);
        FillForm(view, record, fahrenheit);
    }

    // Texts typed into fields.
    void Type(std::initializer_list<std::pair<int, const char*>> texts)
    {
        for (const auto& [id, text] : texts) view.Field(id).SetText(text);
    }

    std::string TextOf(int id) { return view.Field(id).Text(); }

    PlainFormView view;
    LogCapture log; // keeps SetMode's lines off the console
};

// The record holds hundredths, while the temperature fields show one decimal. 1239 becomes "12.3"
// and -1239 becomes "-12.3", where rounding down would give "-12.4". Jto keeps both its decimals,
// and Jtf 100005 is cut to "1.0000".
TEST_F(SettingsForm, FillsCelsiusInTenthsCutTowardZero)
{
    Show(false, Record());
    EXPECT_EQ(TextOf(IdJto), "1.23");
    EXPECT_EQ(TextOf(IdTt1), "12.3");
    EXPECT_EQ(TextOf(IdTt2), "-12.3");
    EXPECT_EQ(TextOf(IdSt), "50.0");
    EXPECT_EQ(TextOf(IdHt), "1.0");
    EXPECT_EQ(TextOf(IdJtf), "1.0000");
    EXPECT_TRUE(view.Checked(IdSwitchInv));
    EXPECT_TRUE(view.Checked(IdSwitchMode));
    EXPECT_FALSE(view.Checked(IdTransmitterMode));
    EXPECT_EQ(view.NameText(), "Tank 7");
}

// Tt1, Tt2 and St are temperatures and get the offset of 32. Jto and Ht are differences and are
// only scaled by 9/5. Jtf reads the same in either unit.
TEST_F(SettingsForm, FillsFahrenheitInSinglePrecision)
{
    SettingsRecord record = Record();
    record.St = 10000;
    record.Tt2 = -5000;
    record.Ht = 100;
    Show(true, record);
    EXPECT_EQ(TextOf(IdJto), "2.21");  // 1.23 * 9 / 5 = 2.214
    EXPECT_EQ(TextOf(IdTt1), "54.3");  // 12.39 * 9 / 5 + 32 = 54.302
    EXPECT_EQ(TextOf(IdTt2), "-58.0"); // -50
    EXPECT_EQ(TextOf(IdSt), "212.0");  // 100
    EXPECT_EQ(TextOf(IdHt), "1.8");    // a difference: no offset
    EXPECT_EQ(TextOf(IdJtf), "1.0000");
}

// WriteSettings takes the values from the field texts, not from the record that filled them.
// Digits cut for display are therefore gone: 1239 is shown as "12.3" and sent as 1230, and 100005
// comes back as 100000.
TEST_F(SettingsForm, CelsiusRecordGoesBackInTenths)
{
    Show(false, Record());
    SettingsRecord sent = Record();
    // Set beforehand to prove that a Celsius write clears this bit, while the unrelated 0x8000
    // stays as it was.
    sent.Flags |= FlagFahrenheit;
    WriteSettings(view, false, sent);
    EXPECT_EQ(sent.Flags, 0x8000);
    EXPECT_EQ(sent.Jto, 123);
    EXPECT_EQ(sent.Tt1, 1230);
    EXPECT_EQ(sent.Tt2, -1230);
    EXPECT_EQ(sent.St, 5000);
    EXPECT_EQ(sent.Ht, 100);
    EXPECT_EQ(sent.Jtf, 100000);
    EXPECT_EQ(sent.SwitchInv, 1);
    EXPECT_EQ(sent.Mode, ModeSwitch);
    EXPECT_STREQ(sent.Name, "Tank 7");
}

// FillForm does not clamp: 30000 is shown as 300.0 although the Celsius maximum is 250.0. The
// refusal comes later from ValidateForm, which names the field through the id of its label.
TEST_F(SettingsForm, OutOfRangeValueIsShownButRefused)
{
    SettingsRecord record = Record();
    record.Tt1 = 30000;
    Show(false, record);
    EXPECT_EQ(TextOf(IdTt1), "300.0");
    FormProblem problem = ValidateForm(view);
    EXPECT_EQ(problem.kind, FormProblem::Field);
    EXPECT_EQ(problem.labelId, IdTt1Label);
}

// A unit change rounds to the nearest last digit. 0.2 * 9 / 5 = 0.36 becomes "0.4", where cutting
// would give "0.3", and 0.4 * 5 / 9 = 0.222 returns to "0.2". Each pass ends in Celsius, which the
// next case relies on when it types its text.
TEST_F(SettingsForm, UnitRoundTrip)
{
    struct Case {
        int id;
        const char* celsius;
        const char* fahrenheit;
    } cases[] = {
        {IdTt1, "250.0", "482.0"}, {IdHt, "0.2", "0.4"},    {IdJto, "-5.00", "-9.00"},
        {IdSt, "-50.0", "-58.0"},  {IdTt2, "37.0", "98.6"}, {IdHt, "5.0", "9.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.celsius);
        Type({{c.id, c.celsius}});
        ConvertFields(view, true);
        EXPECT_EQ(TextOf(c.id), c.fahrenheit);
        ConvertFields(view, false);
        EXPECT_EQ(TextOf(c.id), c.celsius);
    }
}

// A text that is not a valid number, here one with a decimal comma, cannot be converted and is
// emptied. An empty field stays empty, and valid neighbours are still converted. The maximum of
// 4820 is 482.0 counted in tenths.
TEST_F(SettingsForm, UnitChangeClearsRejectedText)
{
    Type({{IdTt1, "12,5"}, {IdTt2, "100.0"}, {IdHt, ""}});
    std::vector<std::string> shown;
    // Hooked up after the typing, so the list holds just what the conversion writes to this field.
    view.Field(IdTt1).onTextSet = [&](const std::string& text) { shown.push_back(text); };
    ConvertFields(view, true);
    EXPECT_EQ(TextOf(IdTt1), "");
    EXPECT_EQ(shown, std::vector<std::string>{""}); // a widget learns of it
    EXPECT_EQ(TextOf(IdTt2), "212.0");
    EXPECT_EQ(TextOf(IdHt), "");
    // The field has the new range all the same.
    EXPECT_EQ(view.Field(IdTt1).Maximum(), 4820);
}

// Both limits belong to the range, and one step of the last digit beyond either is refused. The
// lowest Ht in Fahrenheit is 0.3 although 0.2 * 9 / 5 is 0.36, so the converted text "0.4" lies
// inside the range and not on its edge.
TEST_F(SettingsForm, RangesFollowTheUnit)
{
    struct Case {
        int id;
        bool fahrenheit;
        const char* lowest;
        const char* belowLowest;
        const char* highest;
        const char* aboveHighest;
    } cases[] = {
        {IdJto, false, "-5.00", "-5.01", "5.00", "5.01"},
        {IdJto, true, "-9.00", "-9.01", "9.00", "9.01"},
        {IdJtf, false, "0.8000", "0.7999", "1.2000", "1.2001"},
        {IdJtf, true, "0.8000", "0.7999", "1.2000", "1.2001"},
        {IdTt1, false, "-50.0", "-50.1", "250.0", "250.1"},
        {IdTt2, true, "-58.0", "-58.1", "482.0", "482.1"},
        {IdSt, true, "-58.0", "-58.1", "482.0", "482.1"},
        {IdHt, false, "0.2", "0.1", "5.0", "5.1"},
        {IdHt, true, "0.3", "0.2", "9.0", "9.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << (c.fahrenheit ? " F" : " C"));
        ConvertFields(view, c.fahrenheit);
        NumField& field = view.Field(c.id);
        for (const char* text : {c.lowest, c.highest}) {
            field.SetText(text);
            EXPECT_TRUE(field.IsValid()) << text;
        }
        for (const char* text : {c.belowLowest, c.aboveHighest}) {
            field.SetText(text);
            EXPECT_FALSE(field.IsValid()) << text;
        }
        // Puts the form back in Celsius so the next case starts from the same unit.
        ConvertFields(view, false);
    }
}

// Results are hundredths of a degree Celsius: (100 - 32) * 5 / 9 = 37.7778 gives 3778. Halves go
// towards plus infinity, so 12.5 becomes 13 but -12.5 becomes -12. The 0.225f case also pins the
// float arithmetic: the stored value is slightly below 0.225, so in double the result would stay
// just under 12.5 and round to 12.
TEST(FahrenheitToCentiCelsius, SinglePrecisionThenHalvesUp)
{
    struct Case {
        float value;
        bool difference;
        std::int32_t centi;
    } cases[] = {
        {100.0f, false, 3778}, // 37.777779
        {-9.0f, true, -500},    {32.0f, false, 0},      {-40.0f, false, -4000},
        {482.0f, false, 25000}, {-58.0f, false, -5000}, {0.3f, true, 17},
        {9.0f, true, 500},      {0.225f, true, 13}, // exactly 12.5 hundredths
        {-0.225f, true, -12},                       // exactly -12.5 hundredths
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FahrenheitToCentiCelsius(c.value, c.difference), c.centi) << c.value << " " << c.difference;
    }
}

// The sent record is in Celsius whatever the form shows; the flag records the unit. Ht is a
// difference, so 0.3 * 5 / 9 = 0.1667 is sent as 17. SwitchInv starts as 1 in the record and ends
// as 0, because the box in this view was never checked.
TEST_F(SettingsForm, FahrenheitSendValues)
{
    ConvertFields(view, true);
    Type({{IdJto, "-9.00"}, {IdJtf, "1.1000"}, {IdTt1, "-58.0"}, {IdTt2, "482.0"}, {IdSt, "100.0"}, {IdHt, "0.3"}});
    view.SetNameText("Kedel");
    SettingsRecord sent = Record();
    WriteSettings(view, true, sent);
    EXPECT_EQ(sent.Flags, 0x8000 | FlagFahrenheit);
    EXPECT_EQ(sent.Jto, -500);
    EXPECT_EQ(sent.Tt1, -5000);
    EXPECT_EQ(sent.Tt2, 25000);
    EXPECT_EQ(sent.St, 3778);
    EXPECT_EQ(sent.Ht, 17);
    EXPECT_EQ(sent.Jtf, 110000);
    EXPECT_EQ(sent.SwitchInv, 0);
    EXPECT_STREQ(sent.Name, "Kedel");
}

// The sixteen-byte name field always ends in a NUL, which leaves fifteen characters. The case with
// an embedded NUL needs the explicit length of 5, since a plain literal would stop at "AB" before
// reaching the form.
TEST_F(SettingsForm, NameKeepsAtMostFifteenCharacters)
{
    struct Case {
        std::string typed;
        const char* sent;
    } cases[] = {
        {"", ""},
        {"Tank", "Tank"},
        {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNO"},
        {std::string("AB\0CD", 5), "AB"},
    };
    for (const Case& c : cases) {
        view.SetNameText(c.typed);
        SettingsRecord sent;
        // A non-zero fill makes leftovers visible: unless WriteSettings clears the rest of the
        // name, 0x55 bytes remain there.
        std::memset(&sent, 0x55, sizeof sent);
        WriteSettings(view, false, sent);
        // Compares the whole array and not just the string up to its NUL. "Tank", for example,
        // must be followed by twelve zero bytes.
        EXPECT_EQ(std::string(sent.Name, NameSize),
                  std::string(c.sent) + std::string(NameSize - std::strlen(c.sent), '\0'))
            << c.typed;
    }
}

// Reading and writing treat the last byte differently. FillForm accepts sixteen characters and
// must stop at NameSize when there is no NUL, while WriteSettings gives the last byte to the
// terminator, so "F" is dropped.
TEST_F(SettingsForm, FullNameFromTheSensorGoesBackAsFifteen)
{
    SettingsRecord record = Record();
    std::memcpy(record.Name, "0123456789ABCDEF", NameSize); // no NUL at all
    Show(false, record);
    EXPECT_EQ(view.NameText(), "0123456789ABCDEF");
    WriteSettings(view, false, record);
    EXPECT_STREQ(record.Name, "0123456789ABCDE");
}

// A Celsius form that passes every check.
class Validation : public SettingsForm {
protected:
    // The base runs first so that ranges and unit are in place before the texts. Some tests call
    // this again inside their loops to undo what the previous case typed.
    void SetUp() override
    {
        SettingsForm::SetUp();
        Type({{IdJto, "1.00"}, {IdJtf, "1.0000"}, {IdTt1, "0.0"}, {IdTt2, "100.0"}, {IdSt, "50.0"}, {IdHt, "1.0"}});
    }
};

// Cases with two faults fix the order of the checks: Jto, Jtf, Tt1, Tt2, then Tt1 against Tt2,
// then St and Ht. With Tt1 at "100.0" and St at "x", the temperature order is reported because it
// is checked before St. Ht "1.05" is refused for its second decimal, though the value is within
// range.
TEST_F(Validation, FirstProblemInFieldOrder)
{
    struct Case {
        std::vector<std::pair<int, const char*>> typed;
        FormProblem::Kind kind;
        int labelId;
    } cases[] = {
        {{}, FormProblem::None, 0},
        {{{IdJto, "x"}, {IdJtf, "x"}}, FormProblem::Field, IdJtoLabel},
        {{{IdJtf, "0.5"}, {IdTt1, "12,5"}}, FormProblem::Field, IdJtfLabel},
        {{{IdTt1, "12,5"}, {IdTt2, ""}}, FormProblem::Field, IdTt1Label},
        {{{IdTt2, ""}, {IdSt, ""}}, FormProblem::Field, IdTt2Label},
        {{{IdTt1, "100.0"}, {IdSt, "x"}}, FormProblem::TemperatureOrder, 0},
        {{{IdTt1, "100.1"}}, FormProblem::TemperatureOrder, 0},
        {{{IdSt, "250.1"}, {IdHt, ""}}, FormProblem::Field, IdStLabel},
        {{{IdHt, ""}}, FormProblem::Field, IdHtLabel},
        {{{IdHt, "1.05"}}, FormProblem::Field, IdHtLabel},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Restores the valid texts; otherwise a fault from an earlier case would be found first.
        SetUp();
        for (const auto& [id, text] : cases[i].typed) view.Field(id).SetText(text);
        FormProblem problem = ValidateForm(view);
        EXPECT_EQ(problem.kind, cases[i].kind);
        EXPECT_EQ(static_cast<bool>(problem), cases[i].kind != FormProblem::None);
        // The label id has a meaning only for a Field problem, so it is not compared for the other
        // kinds.
        if (cases[i].kind == FormProblem::Field) {
            EXPECT_EQ(problem.labelId, cases[i].labelId);
        }
    }
}

// Switch mode disables Tt1 and Tt2, yet ValidateForm still compares them, and equal values fail
// because the minimum must be strictly lower. 70.0 is in range in both units, so the order is the
// first problem found.
TEST_F(Validation, EqualTemperaturesRefusedAlsoWhenDisabled)
{
    for (bool fahrenheit : {false, true}) {
        if (fahrenheit) ConvertFields(view, true);
        Type({{IdTt1, "70.0"}, {IdTt2, "70.0"}});
        SettingsRecord record = Record();
        SetMode(view, record, ModeSwitch);
        ASSERT_FALSE(view.Enabled(IdTt1));
        ASSERT_FALSE(view.Enabled(IdTt2));
        EXPECT_EQ(ValidateForm(view).kind, FormProblem::TemperatureOrder) << fahrenheit;
    }
}

// The message takes the label's text from the view, so the view's language has to be set to match
// the one passed in. A problem of kind None gives an empty text. The byte E6 is the Danish letter
// ae in Latin-1, and the escape ends there because "r" is not a hex digit.
TEST_F(Validation, MessagesQuoteTheLabelAsShown)
{
    struct Case {
        FormProblem problem;
        int language;
        const char* text;
    } cases[] = {
        {{FormProblem::Field, IdTt1Label}, LanguageDanish, "Indtastningsfejl i feltet: Min. temperatur [Tt1]"},
        {{FormProblem::Field, IdTt1Label}, LanguageEnglish, "Value error in field: Min. temperature [Tt1]"},
        {{FormProblem::Field, IdHtLabel}, LanguageDanish, "Indtastningsfejl i feltet: Hysterese [Ht]"},
        {{FormProblem::Field, IdHtLabel}, LanguageEnglish, "Value error in field: Hysteresis [Ht]"},
        {{FormProblem::Field, IdJtoLabel}, LanguageEnglish, "Value error in field: Sensor offset [Jto]"},
        {{FormProblem::TemperatureOrder, 0}, LanguageDanish, "Min. temperatur [Tt1] skal v\xE6re < [Tt2]"},
        {{FormProblem::TemperatureOrder, 0}, LanguageEnglish, "Min. temperature [Tt1] must be < [Tt2]"},
        {{}, LanguageDanish, ""},
    };
    for (const Case& c : cases) {
        view.SetLanguage(c.language);
        EXPECT_EQ(ProblemText(view, c.problem, c.language), c.text);
    }
}

TEST_F(Validation, FieldMessagesFromTheForm)
{
    struct Case {
        int field;
        const char* typed;
        int language;
        const char* text;
    } cases[] = {
        {IdTt1, "12,5", LanguageDanish, "Indtastningsfejl i feltet: Min. temperatur [Tt1]"},
        {IdHt, "", LanguageDanish, "Indtastningsfejl i feltet: Hysterese [Ht]"},
        {IdHt, "", LanguageEnglish, "Value error in field: Hysteresis [Ht]"},
    };
    for (const Case& c : cases) {
        // Without this reset, the bad Tt1 text of the first case would still be reported in the Ht
        // cases, as Tt1 is checked earlier.
        SetUp();
        view.SetLanguage(c.language);
        view.Field(c.field).SetText(c.typed);
        EXPECT_EQ(ProblemText(view, ValidateForm(view), c.language), c.text);
        // The form keeps what the user typed.
        EXPECT_EQ(TextOf(c.field), c.typed);
    }
}

// The label is looked up when the message is built, so a changed caption appears in it. If the
// label is gone, the whole message is empty and not just the quoted part.
TEST_F(Validation, LabelMissingOrChanged)
{
    view.SetLabelText(IdStLabel, "Kontakt [St]");
    EXPECT_EQ(ProblemText(view, {FormProblem::Field, IdStLabel}, LanguageDanish),
              "Indtastningsfejl i feltet: Kontakt [St]");
    view.RemoveLabel(IdStLabel);
    EXPECT_EQ(ProblemText(view, {FormProblem::Field, IdStLabel}, LanguageDanish), "");
}

// Expected state after a mode change: the two boxes first, then the two field groups. The
// transmitter group is Tt1 and Tt2; the switch group is SwitchInv, St and Ht.
struct ModeState {
    bool transmitterChecked, switchChecked;
    bool transmitterFields, switchFields;
};

void ExpectModeState(PlainFormView& view, const ModeState& want)
{
    EXPECT_EQ(view.Checked(IdTransmitterMode), want.transmitterChecked);
    EXPECT_EQ(view.Checked(IdSwitchMode), want.switchChecked);
    for (int id : {IdTt1, IdTt2}) EXPECT_EQ(view.Enabled(id), want.transmitterFields) << id;
    for (int id : {IdSwitchInv, IdSt, IdHt}) EXPECT_EQ(view.Enabled(id), want.switchFields) << id;
}

// The cases share one view, so each starts from the state the previous one left. Constant current
// comes last and must therefore clear the switch box and disable the fields that switch mode had
// just enabled.
TEST_F(SettingsForm, SetModeChecksAndEnables)
{
    struct Case {
        std::uint8_t mode;
        ModeState want;
    } cases[] = {
        {ModeTransmitter, {true, false, true, false}},
        {ModeSwitch, {false, true, false, true}},
        {ModeConstantCurrent, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        SettingsRecord record = Record();
        SetMode(view, record, c.mode);
        EXPECT_EQ(record.Mode, c.mode);
        ExpectModeState(view, c.want);
    }
}

// Setting the mode that is already active is not skipped: it logs both lines again, with 1 -> 1.
// The old mode in the first line comes from the record, which is why it is set to transmitter
// beforehand.
TEST_F(SettingsForm, SetModeLogs)
{
    SettingsRecord record = Record();
    record.Mode = ModeTransmitter;
    log.Clear();
    SetMode(view, record, ModeSwitch);
    SetMode(view, record, ModeSwitch); // a click on the checked box
    const std::regex lines("HXR820BGuiDlg\\.cpp   [0-9]{5} D Mode change: 0 -> 1\n"
                           "HXR820BGuiDlg\\.cpp   [0-9]{5} I Mode set to 1\n"
                           "HXR820BGuiDlg\\.cpp   [0-9]{5} D Mode change: 1 -> 1\n"
                           "HXR820BGuiDlg\\.cpp   [0-9]{5} I Mode set to 1\n");
    // regex_match has to cover the entire log, so an extra or missing line fails the test. The
    // five digits may vary.
    EXPECT_TRUE(std::regex_match(log.Text(), lines)) << log.Text();
}

// Filling leaves both field groups disabled in this mode. Enabling the form afterwards turns the
// switch fields on, so the order of the two calls decides the final state.
TEST_F(SettingsForm, ConstantCurrentSensorOpensWithSwitchFieldsEnabled)
{
    SettingsRecord record = Record();
    record.Mode = ModeConstantCurrent;
    Show(false, record);
    ExpectModeState(view, {false, false, false, false});
    EnableForm(view, true, {});
    // EnableForm goes by the transmitter box, which is not checked.
    ExpectModeState(view, {false, false, false, true});
}

// The first flag enables the firmware button along with the form, and adding the second keeps it
// enabled while the rest is disabled. The third shows the calibration button, which is usable only
// when the form is enabled too. The switch and transmitter fields need the enabled form and then
// follow the transmitter box.
TEST_F(SettingsForm, EnableFormTable)
{
    struct Case {
        bool enable, transmitterChecked;
        EnableFlags flags;
        bool buttons, firmware, calibration, calibrationShown, form, switchFields, transmitterFields;
    } cases[] = {
        {true, true, {}, true, false, false, false, true, false, true},
        {true, false, {}, true, false, false, false, true, true, false},
        {false, true, {}, false, false, false, false, false, false, false},
        {false, false, {}, false, false, false, false, false, false, false},
        {true, true, {true, false, false}, true, true, false, false, true, false, true},
        {false, true, {true, false, false}, false, false, false, false, false, false, false},
        {false, true, {true, true, false}, false, true, false, false, false, false, false},
        {false, true, {false, true, true}, false, false, false, true, false, false, false},
        {true, true, {false, false, true}, true, false, true, true, true, false, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // A new view for each case, so the state counts at the end cover this one call and nothing
        // from SetUp or earlier cases.
        PlainFormView fresh;
        // Must precede EnableForm, which reads this box to choose between the two field groups.
        fresh.SetChecked(IdTransmitterMode, c.transmitterChecked);
        EnableForm(fresh, c.enable, c.flags);
        for (int id : {IdSend, IdLoadFile, IdSaveFile, IdReport}) EXPECT_EQ(fresh.Enabled(id), c.buttons) << id;
        EXPECT_EQ(fresh.Enabled(IdUpdateFirmware), c.firmware);
        EXPECT_EQ(fresh.Enabled(IdCurrentCalibration), c.calibration);
        EXPECT_EQ(fresh.Visible(IdCurrentCalibration), c.calibrationShown);
        for (int id : {IdJto, IdJtf, IdName, IdTransmitterMode, IdSwitchMode})
            EXPECT_EQ(fresh.Enabled(id), c.form) << id;
        for (int id : {IdSwitchInv, IdSt, IdHt}) EXPECT_EQ(fresh.Enabled(id), c.switchFields) << id;
        for (int id : {IdTt1, IdTt2}) EXPECT_EQ(fresh.Enabled(id), c.transmitterFields) << id;
        // Every control of the table is set, and nothing else.
        EXPECT_EQ(fresh.EnabledStates().size(), 16u);
        EXPECT_EQ(fresh.VisibleStates().size(), 1u);
    }
}

} // namespace
