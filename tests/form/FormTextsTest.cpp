// The window's texts in both languages and the form's message texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form/FormTexts.h"
#include "form/PlainFormView.h"

namespace {

// The ids are gathered in the order LanguageTexts() yields them and compared as one vector, so a
// row that is added, dropped, repeated or moved fails the test even when its texts are right. A
// new control in that table therefore needs its id at the same place in this list.
TEST(FormTexts, LanguageTableInSettingOrder)
{
    std::vector<int> ids;
    for (const ControlText& text : LanguageTexts()) ids.push_back(text.id);
    EXPECT_EQ(ids, (std::vector<int>{1030, 1045, 1031, 1017, 1035, 1041, 1038, 1039, 1040, 1011, 1042,
                                     1023, 1024, 1022, 1020, 1021, 1018, 1019, 1056, 1060, 1061}));
}

TEST(FormTexts, ControlTexts)
{
    // Expected texts are Latin-1 with one byte for a character: \xF8 is ø, so "Str\xF8m" takes
    // five bytes where UTF-8 would need six. The last two rows ask for an id that has texts in
    // both languages but pass 2 and -1 as the language, which must give null rather than fall back
    // to Danish or index outside a table.
    struct Case {
        int id;
        int language;
        const char* text; // nullptr: the text does not change with the language
    } cases[] = {
        {IdJtoLabel, LanguageDanish, "Sensor offset [Jto]"},
        {IdJtoLabel, LanguageEnglish, "Sensor offset [Jto]"},
        {IdJtfLabel, LanguageDanish, "Sensor faktor [Jtf]"},
        {IdJtfLabel, LanguageEnglish, "Sensor factor [Jtf]"},
        {IdTt1Label, LanguageDanish, "Min. temperatur [Tt1]"},
        {IdTt2Label, LanguageEnglish, "Max. temperature [Tt2]"},
        {IdHtLabel, LanguageDanish, "Hysterese [Ht]"},
        {IdSend, LanguageDanish, "Send indstillinger\ntil sensor"},
        {IdSend, LanguageEnglish, "Send settings\nto sensor"},
        {IdCurrentCalibration, LanguageDanish, "Str\xF8m kalibrering"},
        {IdCurrentCalibration, LanguageEnglish, "Current calibration"},
        {IdReport, LanguageDanish, "Rapport..."},
        {IdReport, LanguageEnglish, "Report..."},
        {IdTrend, LanguageDanish, "Trend"},
        {IdTrend, LanguageEnglish, "Trend"},
        {IdLanguageGroup, LanguageEnglish, "Language"},
        {IdTransmitterGroup, LanguageDanish, nullptr},
        {IdSwitchGroup, LanguageEnglish, nullptr},
        {IdJtoUnit, LanguageDanish, nullptr},
        {IdJtoLabel, 2, nullptr},
        {IdJtoLabel, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << "/" << c.language);
        const char* got = ControlTextFor(c.id, c.language);
        if (!c.text) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.text);
        }
    }
}

TEST(FormTexts, MessageTexts)
{
    struct Case {
        FormMessage message;
        int language;
        const char* text;
    } cases[] = {
        {FormMessage::ErrorCaption, LanguageDanish, "Fejl"},
        {FormMessage::ErrorCaption, LanguageEnglish, "Error"},
        {FormMessage::FieldErrorPrefix, LanguageDanish, "Indtastningsfejl i feltet: "},
        {FormMessage::FieldErrorPrefix, LanguageEnglish, "Value error in field: "},
        {FormMessage::TemperatureOrder, LanguageDanish, "Min. temperatur [Tt1] skal v\xE6re < [Tt2]"},
        {FormMessage::TemperatureOrder, LanguageEnglish, "Min. temperature [Tt1] must be < [Tt2]"},
        {FormMessage::CommunicationFailed, LanguageDanish, "Kommunikationen fejlede"},
        {FormMessage::CommunicationFailed, LanguageEnglish, "Communication failed"},
        // No other language can be chosen; one would still get a text.
        {FormMessage::ErrorCaption, 7, "Fejl"},
    };
    // The row with language 7 expects the Danish text: unlike ControlTextFor, which answers null
    // for an unknown language, FormMessageText gives its caller a text it can show.
    for (const Case& c : cases) EXPECT_STREQ(FormMessageText(c.message, c.language), c.text);
}

// Every message and every calibration-, report-dialog and trend-window text
// has a text in both languages: a row left empty would show an empty box or label.
TEST(FormTexts, EveryTextInBothLanguages)
{
    for (int language : {LanguageDanish, LanguageEnglish}) {
        // Count serves as the number of messages, so the loop relies on enumerators that run from
        // 0 without gaps and on Count standing last. A message added before it is checked here
        // with no change to the test.
        for (int i = 0; i < static_cast<int>(FormMessage::Count); ++i) {
            const char* text = FormMessageText(static_cast<FormMessage>(i), language);
            // The null test comes first, since *text on a null pointer would be undefined; for an
            // empty string *text is then 0, which fails as well.
            EXPECT_TRUE(text && *text) << "message " << i << ", language " << language;
        }
        for (int i = 0; i < static_cast<int>(CalibrationText::Count); ++i) {
            const char* text = CalibrationTextFor(static_cast<CalibrationText>(i), language);
            EXPECT_TRUE(text && *text) << "calibration text " << i << ", language " << language;
        }
        for (int i = 0; i < static_cast<int>(ReportDialogText::Count); ++i) {
            const char* text = ReportDialogTextFor(static_cast<ReportDialogText>(i), language);
            EXPECT_TRUE(text && *text) << "report dialog text " << i << ", language " << language;
        }
        for (int i = 0; i < static_cast<int>(TrendWindowText::Count); ++i) {
            const char* text = TrendWindowTextFor(static_cast<TrendWindowText>(i), language);
            EXPECT_TRUE(text && *text) << "trend window text " << i << ", language " << language;
        }
    }
}

TEST(PlainFormView, LabelsFollowTheLanguage)
{
    // A view starts in Danish with no call to SetLanguage, as the first comparison below relies
    // on.
    PlainFormView view;
    std::string text;
    ASSERT_TRUE(view.LabelText(IdHtLabel, text));
    EXPECT_EQ(text, "Hysterese [Ht]");
    view.SetLanguage(LanguageEnglish);
    ASSERT_TRUE(view.LabelText(IdHtLabel, text));
    EXPECT_EQ(text, "Hysteresis [Ht]");
    // An unknown language leaves the view in English; it does not drop back to Danish, the
    // language it started in.
    view.SetLanguage(5); // changes no text
    ASSERT_TRUE(view.LabelText(IdHtLabel, text));
    EXPECT_EQ(text, "Hysteresis [Ht]");
    // A group whose text does not follow the language gives false, in line with the null that
    // ControlTextFor returns for such an id.
    EXPECT_FALSE(view.LabelText(IdTransmitterGroup, text));
}

} // namespace
