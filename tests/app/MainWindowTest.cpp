// The main window with the simulated sensor, offscreen: texts, unit, field
// errors, Send, modes and the keyboard rules.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include <cstring>

#include "app/CNumEdit.h"
#include "app/DialogTemplate.h"
#include "app/HXR820BGuiDlg.h"
#include "common/DecimalCommaLocale.h"
#include "common/LogCapture.h"
#include "sim/SimSensor.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/usb/FakeHid.h"

namespace {

// Qt reads a plain char literal as UTF-8, in which a lone byte such as \xF8 is not valid, so texts
// with Danish letters or the degree sign go through here.
QString L1(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

// The order of the members matters. The transport is built on the bus and must follow it, and the
// window comes last so that it is destroyed first, while the prompts, the bus and the log it may
// use still exist.
class MainWindow : public testing::Test {
protected:
    MainWindow() : transport(bus), window(std::make_unique<CHXR820BGuiDlg>(false, "", true)) {}

    // Covers labels, group boxes and all kinds of buttons. Anything else, a line edit included,
    // gives an empty string.
    QString Text(int id)
    {
        QWidget* control = window->Control(id);
        if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
        if (auto* group = qobject_cast<QGroupBox*>(control)) return group->title();
        if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
        return {};
    }
    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(window->Control(id)); }
    // setText() bypasses the checks made on typed keys, so a test can put in text that the
    // keyboard would not get through. The id must belong to a line edit, as the pointer is not
    // checked.
    void Type(int id, const QString& text) { Edit(id)->setText(text); }
    // The combo box signals a change only when the index differs, so selecting the language
    // already shown does not reach the window.
    void SelectLanguage(int index) { static_cast<QComboBox*>(window->Control(IdLanguageBox))->setCurrentIndex(index); }
    // A sensor found and read, as the supervision does it.
    std::shared_ptr<SimSensorMemory> Connect()
    {
        auto model = std::make_unique<SimSensor>("SIM0001");
        // The memory is fetched before the model moves into the bus. The shared pointer lets a
        // test look into the sensor, or alter it, while the window talks to it.
        auto memory = model->Memory();
        bus.Plug(std::move(model));
        window->m_connection = FindDevice();
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(window->m_connection);
        GetSettings(*window, window->m_settings);
        window->EnableForm(true);
        return memory;
    }

    ScriptedPrompts prompts;
    SimBus bus;
    TransportOn transport;
    LogCapture log;
    std::unique_ptr<CHXR820BGuiDlg> window;
};

TEST_F(MainWindow, TextsAfterStartAndAfterEachLanguageSwitch)
{
    EXPECT_EQ(window->windowTitle(), "Brimvale HXR820B (1.10)");
    // Index 0 of the language box is Danish and 1 is English. Rows with equal texts are kept, as
    // they show that a switch does not disturb them.
    struct Row {
        int id;
        const char* danish;
        const char* english;
    } rows[] = {
        {IdJtoLabel, "Sensor offset [Jto]", "Sensor offset [Jto]"},
        {IdJtfLabel, "Sensor faktor [Jtf]", "Sensor factor [Jtf]"},
        {IdTt1Label, "Min. temperatur [Tt1]", "Min. temperature [Tt1]"},
        {IdSend, "Send indstillinger\ntil sensor", "Send settings\nto sensor"},
        {IdCurrentCalibration, "Str\xF8m kalibrering", "Current calibration"},
        {IdReport, "Rapport...", "Report..."},
        {IdTrend, "Trend", "Trend"},
        {IdLanguageGroup, "Sprog", "Language"},
        {IdNameGroup, "Sensor navn", "Sensor name"},
        {IdTransmitterGroup, "Transmitter", "Transmitter"},
        {IdCelsius, "Celsius", "Celsius"},
        {IdJtoUnit,
         "\xB0"
         "C",
         "\xB0"
         "C"},
    };
    for (const Row& row : rows) EXPECT_EQ(Text(row.id), L1(row.danish)) << row.id;
    SelectLanguage(1);
    EXPECT_TRUE(log.Contains(" I Language 0 -> 1\n"));
    EXPECT_EQ(window->m_language, 1);
    for (const Row& row : rows) EXPECT_EQ(Text(row.id), L1(row.english)) << row.id;
    SelectLanguage(0);
    for (const Row& row : rows) EXPECT_EQ(Text(row.id), L1(row.danish)) << row.id;
    // Choosing the language shown changes nothing and logs nothing.
    log.Clear();
    // Called directly, because selecting the same index again would raise no signal and the
    // handler would not run.
    window->OnLanguageChanged();
    EXPECT_EQ(log.Text(), "");
}

// Qt's own dialogs (files, printing, the buttons of its boxes) speak the
// window's language, from the moment the language box changes.
TEST_F(MainWindow, QtsOwnDialogsFollowTheLanguageBox)
{
    struct Shown {
        QString lookIn;   // the file dialog's label
        QString fileName; // and its other one
        QString cancel;   // a box's button
    };
    // A new file dialog is made for every reading, so that its labels are created under the
    // translations in force at that moment. The native dialog is turned off because it has no Qt
    // labels to find; a label that is missing reads as an empty text and fails the comparison.
    auto shown = [] {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto* lookIn = dialog.findChild<QLabel*>("lookInLabel");
        auto* fileName = dialog.findChild<QLabel*>("fileNameLabel");
        return Shown{lookIn ? lookIn->text() : "", fileName ? fileName->text() : "",
                     QCoreApplication::translate("QPlatformTheme", "Cancel")};
    };
    const Shown danish = {"Kig i:", "&Filnavn:", "Annuller"};
    const Shown english = {"Look in:", "File &name:", "Cancel"};
    // Runs through both languages twice, so that going back to one is tested as well as the first
    // change to it.
    for (int language : {0, 1, 0, 1}) {
        SelectLanguage(language);
        const Shown got = shown();
        const Shown& want = language == 0 ? danish : english;
        EXPECT_EQ(got.lookIn, want.lookIn) << language;
        EXPECT_EQ(got.fileName, want.fileName) << language;
        EXPECT_EQ(got.cancel, want.cancel) << language;
    }
    // A window that goes takes its translations with it.
    SelectLanguage(0);
    // Danish is selected beforehand for a reason: in English the word is "Cancel" with or without
    // a translation, so only from Danish does the result show that the translation is gone.
    window.reset();
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
}

// The bottom row's keys: each does what its button does, only while the
// button takes clicks, and no button's text changes for them.
TEST_F(MainWindow, KeysForTheBottomRow)
{
    window->show();
    // Shortcuts work in the active window, and offscreen nobody clicks the window to activate it.
    QApplication::setActiveWindow(window.get());
    QStringList texts;
    for (int id : {IdSaveFile, IdLoadFile, IdSend, IdTrend}) texts << Text(id);
    QWidget* field = window->Control(IdTt1);

    // No sensor: the form is off, and so are its keys; the trend is not.
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(prompts.FileRequests().empty());

    Connect();
    field->setFocus();
    // The answer has to be queued before the key, because the key press opens the file prompt and
    // does not return until it is answered. Cancelling keeps the test away from real files; the
    // request is recorded all the same.
    prompts.CancelFile();
    QTest::keyClick(field, Qt::Key_S, Qt::ControlModifier);
    prompts.CancelFile();
    QTest::keyClick(field, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(prompts.FileRequests().size(), 2u);
    EXPECT_TRUE(prompts.FileRequests()[0].save);
    EXPECT_FALSE(prompts.FileRequests()[1].save);

    log.Clear();
    // The keys go to a field and not to the window, as they would while the user is editing.
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(log.Contains("Set settings")) << "Ctrl+Return sends";
    log.Clear();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(log.Contains("Set settings")) << "Enter alone still sends nothing";

    EXPECT_EQ(window->OpenTrendWindow(), nullptr);
    QTest::keyClick(field, Qt::Key_T, Qt::ControlModifier);
    EXPECT_NE(window->OpenTrendWindow(), nullptr);

    QStringList after;
    for (int id : {IdSaveFile, IdLoadFile, IdSend, IdTrend}) after << Text(id);
    EXPECT_EQ(after, texts);
}

TEST_F(MainWindow, FieldsAreNamedByTheirLabelsInEitherLanguage)
{
    const std::pair<int, int> pairs[] = {{IdJtoLabel, IdJto},
                                         {IdJtfLabel, IdJtf},
                                         {IdTt1Label, IdTt1},
                                         {IdTt2Label, IdTt2},
                                         {IdStLabel, IdSt},
                                         {IdHtLabel, IdHt},
                                         {IdNameLabel, IdName},
                                         {IdSwitchInvLabel, IdSwitchInv},
                                         {IdSwitchModeLabel, IdSwitchMode},
                                         {IdTransmitterModeLabel, IdTransmitterMode}};
    // Danish comes last, because the checks after the loop compare with Danish texts.
    for (int language : {1, 0}) {
        SelectLanguage(language);
        for (auto [label, field] : pairs) {
            // The buddy ties a label to its field, and the accessible name must follow the label's
            // text when the language changes.
            EXPECT_EQ(static_cast<QLabel*>(window->Control(label))->buddy(), window->Control(field)) << label;
            // A temperature's name carries its unit, which stands beside it.
            const bool temperature =
                field == IdJto || field == IdTt1 || field == IdTt2 || field == IdSt || field == IdHt;
            EXPECT_EQ(window->Control(field)->accessibleName(),
                      Text(label) + (temperature ? QString::fromLatin1(", \xB0"
                                                                       "C")
                                                 : QString()))
                << label;
        }
        EXPECT_EQ(window->Control(IdLanguageBox)->accessibleName(), Text(IdLanguageGroup));
    }
    EXPECT_EQ(window->Control(IdTt1)->accessibleName(), QString::fromLatin1("Min. temperatur [Tt1], \xB0"
                                                                            "C"));
    // The unit is part of the name, so switching it has to rename the field even though the
    // label's text stays the same.
    window->ApplyUnit(true);
    EXPECT_EQ(window->Control(IdTt1)->accessibleName(), QString::fromLatin1("Min. temperatur [Tt1], \xB0"
                                                                            "F"));
}

// What a screen reader finds: every control of the window that takes input
// has a name, and the connection icon says what it shows.
TEST_F(MainWindow, EveryControlThatTakesInputHasAnAccessibleName)
{
    window->show();
    for (int language : {0, 1}) {
        SelectLanguage(language);
        // Walks the accessibility tree depth first with a stack of its own. Children are pushed
        // before a node is judged, because a container that takes no focus, or a node without a
        // widget, may still hold input fields.
        std::vector<QAccessibleInterface*> open = {QAccessible::queryAccessibleInterface(window.get())};
        int inputs = 0;
        while (!open.empty()) {
            QAccessibleInterface* node = open.back();
            open.pop_back();
            if (!node) continue;
            for (int i = 0; i < node->childCount(); ++i) open.push_back(node->child(i));
            auto* widget = qobject_cast<QWidget*>(node->object());
            if (!widget || !widget->isVisible() || widget->focusPolicy() == Qt::NoFocus) continue;
            ++inputs;
            EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty())
                << widget->metaObject()->className() << " " << widget->objectName().toStdString() << " role "
                << node->role();
        }
        // Without a lower bound the test would pass when the walk found nothing at all.
        EXPECT_GE(inputs, 20) << "the walk found the window's controls";
    }
    QWidget* icon = nullptr;
    // The icon is recognised as the status bar label that holds a picture. The language is still
    // English here, from the last round of the loop.
    for (auto* label : window->findChild<QStatusBar*>()->findChildren<QLabel*>())
        if (!label->pixmap().isNull()) icon = label;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->accessibleName(), "Not connected");
    SelectLanguage(0);
    EXPECT_EQ(icon->accessibleName(), "Ikke forbundet");
    Connect();
    // The connection by itself does not rename the icon in this test; the status has to be shown
    // first.
    window->ShowStatus();
    EXPECT_EQ(icon->accessibleName(), "Forbundet");
}

TEST_F(MainWindow, BurnModeTitle)
{
    CHXR820BGuiDlg burn(true, "/tmp/fw.bin", false);
    EXPECT_EQ(burn.windowTitle(), "----- BURN MODE -----");
    EXPECT_EQ(burn.m_burnFile, "/tmp/fw.bin");
    // This window is never shown, so isVisible() would be false for all its controls.
    // isVisibleTo() asks whether the button would appear if the window did.
    EXPECT_FALSE(burn.Control(IdCurrentCalibration)->isVisibleTo(&burn));
}

TEST_F(MainWindow, UnitSwitchConvertsAndClearsRejectedFields)
{
    // These two fields count in tenths: 2500 is 250.0 and 2 is 0.2. The first is a temperature and
    // becomes 250 * 1.8 + 32 = 482.0. The hysteresis is a difference, so no 32 is added: 0.2 * 1.8
    // = 0.36, shown as 0.4.
    ASSERT_TRUE(window->NumEdit(IdTt1)->SetScaled(2500));
    ASSERT_TRUE(window->NumEdit(IdHt)->SetScaled(2));
    Type(IdJto, "abc");
    auto* fahrenheit = static_cast<QRadioButton*>(window->Control(IdFahrenheit));
    fahrenheit->click();
    EXPECT_TRUE(log.Contains(" I Unit set to fahrenheit\n"));
    EXPECT_EQ(Edit(IdTt1)->text(), "482.0");
    EXPECT_EQ(Edit(IdHt)->text(), "0.4");
    // Text that is not a number cannot be converted, so the field is emptied rather than left
    // standing under the new unit.
    EXPECT_EQ(Edit(IdJto)->text(), "");
    EXPECT_EQ(Text(IdTt1Unit), L1("\xB0"
                                  "F"));
    log.Clear();
    fahrenheit->click(); // already checked
    EXPECT_EQ(log.Text().find("Unit set"), std::string::npos);
    static_cast<QRadioButton*>(window->Control(IdCelsius))->click();
    EXPECT_EQ(Edit(IdTt1)->text(), "250.0");
    // Rounding does not creep in on the way back: 0.4 / 1.8 = 0.22 shows as 0.2 again.
    EXPECT_EQ(Edit(IdHt)->text(), "0.2");
}

TEST_F(MainWindow, FieldErrorsInBothLanguages)
{
    // The text goes into one field of an otherwise valid form. The limits follow the unit: 250.0
    // Celsius is 482.0 Fahrenheit, so 500 is refused there. An empty field is an error too. Tt2 at
    // 20.0 is within its own range but equals Tt1, which has to be strictly lower.
    struct Case {
        int language;
        int field;
        QString text;
        const char* message;
        bool fahrenheit = false;
    } cases[] = {
        // The message as it stands, then the range in the unit shown, and
        // the decimal sign where a comma was typed.
        {0, IdTt1, "12,5",
         "Indtastningsfejl i feltet: Min. temperatur [Tt1]\nTilladt: -50.0 til 250.0 \xB0"
         "C\n"
         "Brug punktum som decimaltegn"},
        {1, IdJto, "9.00",
         "Value error in field: Sensor offset [Jto]\nAllowed: -5.00 to 5.00 \xB0"
         "C"},
        {1, IdHt, "",
         "Value error in field: Hysteresis [Ht]\nAllowed: 0.2 to 5.0 \xB0"
         "C"},
        {0, IdJtf, "1,5",
         "Indtastningsfejl i feltet: Sensor faktor [Jtf]\nTilladt: 0.8000 til 1.2000\n"
         "Brug punktum som decimaltegn"},
        {1, IdSt, "-60",
         "Value error in field: Switch temperature [St]\nAllowed: -50.0 to 250.0 \xB0"
         "C"},
        {1, IdSt, "500",
         "Value error in field: Switch temperature [St]\nAllowed: -58.0 to 482.0 \xB0"
         "F",
         true},
        {0, IdTt2, "20.0", "Min. temperatur [Tt1] skal v\xE6re < [Tt2]"},
        {1, IdTt2, "20.0", "Min. temperature [Tt1] must be < [Tt2]"},
    };
    window->show();
    // A disabled field cannot take the focus, and the focus is checked at the end of each case.
    window->EnableForm(true);                    // as with a sensor connected
    QApplication::setActiveWindow(window.get()); // the keyboard's window
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SelectLanguage(c.language);
        // The unit is set before the fields are filled, because switching it converts what they
        // hold.
        if ((window->m_fahrenheit != 0) != c.fahrenheit) window->ApplyUnit(c.fahrenheit);
        ASSERT_TRUE(window->NumEdit(IdJto)->SetScaled(0));
        ASSERT_TRUE(window->NumEdit(IdJtf)->SetScaled(10000));
        ASSERT_TRUE(window->NumEdit(IdTt1)->SetScaled(200));
        ASSERT_TRUE(window->NumEdit(IdTt2)->SetScaled(800));
        ASSERT_TRUE(window->NumEdit(IdSt)->SetScaled(250));
        ASSERT_TRUE(window->NumEdit(IdHt)->SetScaled(10));
        Type(c.field, c.text);
        // Boxes pile up over the cases, so the test counts from here: exactly one more must
        // appear, even though validation looks at several fields.
        std::size_t before = prompts.Boxes().size();
        EXPECT_FALSE(window->ValidateForm());
        ASSERT_EQ(prompts.Boxes().size(), before + 1);
        const ScriptedPrompts::Box& box = prompts.Boxes().back();
        EXPECT_EQ(box.text, L1(c.message));
        EXPECT_EQ(box.caption, c.language ? "Error" : "Fejl");
        EXPECT_EQ(box.icon, PromptIcon::Warning);
        // A field's box hands the keyboard back to that field, where it
        // takes input (the switch's fields are off in transmitter mode).
        QWidget* field = window->Control(c.field);
        // The Tt2 cases compare two fields with each other, so the focus is not checked for them.
        if (c.field != IdTt2 && field->isEnabled()) {
            EXPECT_TRUE(field->hasFocus()) << c.field;
        }
    }
}

TEST_F(MainWindow, SendWritesTheSensorAndShowsWhatItHolds)
{
    auto memory = Connect();
    EXPECT_TRUE(window->Control(IdSend)->isEnabled());
    // The record holds hundredths: 150 in Jto is 1.50, "10.0" becomes 1000 and "90.5" becomes
    // 9050. A field showing tenths is therefore multiplied by ten on its way to the sensor.
    ASSERT_TRUE(window->NumEdit(IdJto)->SetScaled(150));
    Type(IdTt1, "10.0");
    Type(IdTt2, "90.5");
    Type(IdName, L1("Kedel \xE6"
                    "1"));
    static_cast<QPushButton*>(window->Control(IdSend))->click();
    EXPECT_TRUE(prompts.Boxes().empty());
    EXPECT_TRUE(log.Contains(" I Set settings\n"));
    EXPECT_EQ(memory->settings.Jto, 150);
    EXPECT_EQ(memory->settings.Tt1, 1000);
    EXPECT_EQ(memory->settings.Tt2, 9050);
    EXPECT_STREQ(memory->settings.Name, "Kedel \xE6"
                                        "1");
    EXPECT_EQ(Edit(IdTt2)->text(), "90.5");

    // In Fahrenheit the sensor keeps Celsius and the unit flag.
    static_cast<QRadioButton*>(window->Control(IdFahrenheit))->click();
    Type(IdSt, "100.0");
    static_cast<QPushButton*>(window->Control(IdSend))->click();
    // 100.0 Fahrenheit is (100 - 32) / 1.8 = 37.78 Celsius, stored as 3778.
    EXPECT_EQ(memory->settings.St, 3778);
    EXPECT_EQ(memory->settings.Flags & FlagFahrenheit, FlagFahrenheit);
}

TEST_F(MainWindow, AFailedWriteIsShownAndEndsTheConnection)
{
    auto memory = Connect();
    // Drops the very next reply, so that the first exchange started by the click fails.
    memory->faults.dropReplyAt = memory->repliesMade + 1;
    // Puts a text into the pane first; otherwise finding it empty afterwards would prove nothing.
    window->SetPaneText(PaneIdentity, "\tID: 00000001");
    static_cast<QPushButton*>(window->Control(IdSend))->click();
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_EQ(prompts.Boxes()[0].text, "Kommunikationen fejlede");
    EXPECT_EQ(prompts.Boxes()[0].icon, PromptIcon::Error);
    // One failed exchange ends the connection for good: the device is let go, the pane is emptied
    // and the form is switched off together.
    EXPECT_FALSE(window->m_connection);
    EXPECT_EQ(window->PaneText(PaneIdentity), "");
    EXPECT_FALSE(window->PaneShowsConnected());
    EXPECT_FALSE(window->Control(IdSend)->isEnabled());
}

TEST_F(MainWindow, ModeTwoFromASensor)
{
    auto model = std::make_unique<SimSensor>("SIM0001");
    // The mode is written into the record and the record sealed before the sensor is plugged in,
    // so the window reads it as the sensor's stored settings.
    model->Memory()->settings.Mode = ModeConstantCurrent;
    model->Memory()->settings.Seal();
    bus.Plug(std::move(model));
    window->m_connection = FindDevice();
    GetSettings(*window, window->m_settings);
    // Neither check box is set for this mode, yet the form is not simply off: the two transmitter
    // limits are disabled while the switch temperature and hysteresis stay open.
    EXPECT_FALSE(static_cast<QCheckBox*>(window->Control(IdTransmitterMode))->isChecked());
    EXPECT_FALSE(static_cast<QCheckBox*>(window->Control(IdSwitchMode))->isChecked());
    window->EnableForm(true);
    EXPECT_FALSE(window->Control(IdTt1)->isEnabled());
    EXPECT_FALSE(window->Control(IdTt2)->isEnabled());
    EXPECT_TRUE(window->Control(IdSt)->isEnabled());
    EXPECT_TRUE(window->Control(IdHt)->isEnabled());
}

TEST_F(MainWindow, NameFieldTakesTenLatin1CharactersAndKeepsALongerName)
{
    auto memory = Connect();
    auto* name = Edit(IdName);
    window->show();
    name->setFocus();
    name->clear();
    // Sent as key presses, since setText() would not pass through the limit on typing. Twelve
    // letters are typed and ten are kept.
    QTest::keyClicks(name, "abcdefghijkl");
    EXPECT_EQ(name->text(), "abcdefghij");
    name->clear();
    QTest::keyClicks(name, "a");
    // Typed characters Latin-1 cannot hold are refused; those it can are taken.
    for (const char* typed : {"\xE2\x82\xAC", "\xC3\xA6"}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(typed));
        QApplication::sendEvent(name, &press);
    }
    EXPECT_EQ(name->text(), L1("a\xE6"));

    // Sixteen bytes are fifteen characters and the closing zero. The limit of ten applies to
    // typing, so a longer name from the sensor is shown whole and goes back unshortened.
    std::memcpy(memory->settings.Name, "FifteenCharsXYZ", 16);
    memory->settings.Seal();
    GetSettings(*window, window->m_settings);
    EXPECT_EQ(name->text(), "FifteenCharsXYZ");
    static_cast<QPushButton*>(window->Control(IdSend))->click();
    EXPECT_STREQ(memory->settings.Name, "FifteenCharsXYZ");
}

TEST_F(MainWindow, EscapeAndEnterLeaveItOpenAndTheUnlockCombinationToggles)
{
    Connect();
    window->show();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::keyClick(window->Control(IdJto), Qt::Key_Return);
    // A dialog normally closes on Escape, also when the key is pressed in one of its fields, so
    // both places are tried.
    QTest::keyClick(window->Control(IdJto), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->result(), 0);

    QWidget* firmware = window->Control(IdUpdateFirmware);
    EXPECT_FALSE(firmware->isEnabled());
    // Sent to a field the first time and to the window itself the second, because the combination
    // has to work wherever the focus is. The second press turns the button off again.
    QTest::keyClick(window->Control(IdJto), CHXR820BGuiDlg::UnlockKey, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(firmware->isEnabled());
    QTest::keyClick(window.get(), CHXR820BGuiDlg::UnlockKey, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(firmware->isEnabled());
    // The key alone, or with one modifier, is not the combination.
    QTest::keyClick(window.get(), CHXR820BGuiDlg::UnlockKey, Qt::ControlModifier);
    EXPECT_FALSE(firmware->isEnabled());
}

TEST_F(MainWindow, EnterInAControlSendsNothingAndAFocusedButtonTakesIt)
{
    auto memory = Connect();
    window->show();
    Type(IdTt1, "12.5"); // an unsent edit that Enter must not write
    // A copy of the whole record, so that any changed byte counts and not just the field that was
    // edited.
    const SettingsRecord before = memory->settings;
    for (int id : {IdJto, IdTt1, IdName, IdTransmitterMode, IdSwitchInv, IdLanguageBox, IdCelsius}) {
        SCOPED_TRACE(id);
        QWidget* control = window->Control(id);
        control->setFocus();
        // The main Enter key and the one on the number pad have different key codes, and both must
        // be ignored.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(control, key);
    }
    EXPECT_EQ(std::memcmp(&memory->settings, &before, sizeof before), 0);
    EXPECT_FALSE(log.Contains("Set settings"));
    EXPECT_TRUE(prompts.Boxes().empty());
    EXPECT_TRUE(window->isVisible());
    for (auto& [id, control] : window->Controls()) {
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            // In a QDialog, Enter pressed in a field clicks the default button, and push buttons
            // there are autoDefault unless told otherwise. Both must be off for the whole window,
            // or a button could pick up an Enter meant for a field.
            EXPECT_FALSE(button->isDefault()) << id;
            EXPECT_FALSE(button->autoDefault()) << id;
        }
    }

    // The focused button takes Enter, and Space, as a click.
    QWidget* send = window->Control(IdSend);
    send->setFocus();
    QTest::keyClick(send, Qt::Key_Return);
    // The edit made at the start, 12.5, reaches the sensor only now, as 1250.
    EXPECT_EQ(memory->settings.Tt1, 1250);
    EXPECT_EQ(log.Count(" I Set settings\n"), 1);
    QTest::keyClick(send, Qt::Key_Space);
    EXPECT_EQ(log.Count(" I Set settings\n"), 2);
}

TEST_F(MainWindow, APastedNameKeepsThePartThatFits)
{
    auto memory = Connect();
    auto* name = Edit(IdName);
    window->show();
    // The limit is ten characters and the selection makes room first. In the third case, replacing
    // "cde" leaves seven, so "XYZ" fits and the W is dropped, with the cursor behind it at 5. In
    // the second, the text already present stays whole and the paste is cut to seven characters.
    struct Case {
        const char* before;
        int selectFrom, selectLength; // the selection the paste replaces
        const char* pasted;
        const char* after;
        int cursor;
    } cases[] = {
        {"abc", 3, 0, "defghijklmnop", "abcdefghij", 10},    {"abc", 0, 0, "0123456789", "0123456abc", 7},
        {"abcdefghij", 2, 3, "XYZW", "abXYZfghij", 5},       {"abcdefghij", 10, 0, "k", "abcdefghij", 10},
        {"", 0, 0, "Tank A (north side)", "Tank A (no", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        name->setText(QString::fromLatin1(c.before));
        // With no selection, selectFrom is the cursor position.
        if (c.selectLength)
            name->setSelection(c.selectFrom, c.selectLength);
        else
            name->setCursorPosition(c.selectFrom);
        QApplication::clipboard()->setText(QString::fromLatin1(c.pasted));
        name->setFocus();
        QTest::keySequence(name, QKeySequence::Paste);
        EXPECT_EQ(name->text(), L1(c.after));
        EXPECT_EQ(name->cursorPosition(), c.cursor);
    }
    // A long name read from a sensor stays whole; a paste into it that
    // cannot fit changes nothing.
    std::memcpy(memory->settings.Name, "FifteenCharsXYZ", 16);
    memory->settings.Seal();
    GetSettings(*window, window->m_settings);
    // Fifteen characters are already over the limit, so there is no room to paste into. The old
    // text must not be cut down to ten either.
    name->setCursorPosition(15);
    QApplication::clipboard()->setText("more");
    QTest::keySequence(name, QKeySequence::Paste);
    EXPECT_EQ(name->text(), "FifteenCharsXYZ");
}

TEST_F(MainWindow, NumbersKeepTheirFullStopInADecimalCommaLocale)
{
    // Set before the sensor is read, so that the fields and panes are filled while the locale asks
    // for a comma.
    HXR_DECIMAL_COMMA_LOCALE(locale);
    auto memory = Connect();
    window->ShowStatus();
    EXPECT_TRUE(window->PaneText(PaneTemperature).contains('.')) << window->PaneText(PaneTemperature).toStdString();
    EXPECT_TRUE(window->PaneText(PaneCurrent).endsWith(" mA"));
    EXPECT_FALSE(window->PaneText(PaneCurrent).contains(','));
    for (int id : {IdJto, IdJtf, IdTt1, IdTt2, IdSt, IdHt}) {
        EXPECT_FALSE(Edit(id)->text().contains(',')) << id;
        EXPECT_TRUE(Edit(id)->text().contains('.')) << id;
    }
    // The untouched form goes back as it came; a typed value arrives whole.
    Type(IdTt1, "12.5");
    static_cast<QPushButton*>(window->Control(IdSend))->click();
    EXPECT_TRUE(prompts.Boxes().empty()) << prompts.Texts().join('|').toStdString();
    // Reading is tested as well as showing: a parser that followed the locale might stop at the
    // full stop and send 12 instead of 12.5.
    EXPECT_EQ(memory->settings.Tt1, 1250);
    // St and Ht take the user's correction in switch mode.
    static_cast<QCheckBox*>(window->Control(IdSwitchMode))->click();
    EXPECT_TRUE(window->Control(IdSt)->isEnabled());
    // Fahrenheit converts every temperature field rather than emptying it.
    static_cast<QRadioButton*>(window->Control(IdFahrenheit))->click();
    // 12.5 * 1.8 + 32 = 54.5. An empty field here would mean that its text was not understood as a
    // number, since the unit switch clears those.
    EXPECT_EQ(Edit(IdTt1)->text(), "54.5");
    for (int id : {IdJto, IdTt1, IdTt2, IdSt, IdHt}) EXPECT_FALSE(Edit(id)->text().isEmpty()) << id;
}

TEST_F(MainWindow, ASmallScreenScrollsTheFormAndKeepsTheStatusBarInView)
{
    // 1366 x 768 at 150 %: 911 x 512 logical pixels, less a task bar.
    const QSize full = window->size();
    // A window that fits must be left alone: same size and no scroll area.
    window->FitInto(QRect(0, 0, 1920, 1040));
    EXPECT_EQ(window->size(), full) << "no change where it fits";
    EXPECT_FALSE(window->ScrollArea());

    const QRect small(0, 0, 911, 480);
    window->FitInto(small);
    ASSERT_TRUE(window->ScrollArea());
    // The fitted window has to leave at least 48 pixels of height and 16 of width free, so it may
    // be at most 432 high and 895 wide here.
    EXPECT_LE(window->height() + 48, small.height());
    EXPECT_LE(window->width() + 16, small.width());
    auto* bar = window->findChild<QStatusBar*>();
    ASSERT_TRUE(bar);
    // bottom() is the last row inside the rectangle, one less than y plus height, hence the 1.
    EXPECT_EQ(bar->geometry().bottom(), window->height() - 1);
    EXPECT_EQ(bar->width(), window->width());
    // Every control is still there, and the lowest can be scrolled to.
    QScrollArea* scroll = window->ScrollArea();
    // The controls move into the scrolled content and keep their ids, so lookups by id work as
    // before. The status bar stays outside and does not scroll away.
    for (auto& [id, control] : window->Controls()) EXPECT_TRUE(scroll->widget()->isAncestorOf(control)) << id;
    // isHidden() is asked because the window is not shown yet and isVisible() would be false in
    // any case.
    EXPECT_FALSE(window->Control(IdCurrentCalibration)->isHidden());
    window->show();
    // Lets the pending layout events run, so that the scroll bar has its final range before it is
    // used.
    QApplication::processEvents();
    QWidget* lowest = window->Control(IdCurrentCalibration);
    scroll->ensureWidgetVisible(lowest);
    // The button's place is translated into viewport coordinates, where it must lie completely
    // inside, not just touch the edge.
    const QRect inViewport(lowest->mapTo(scroll->viewport(), QPoint(0, 0)), lowest->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport))
        << inViewport.y() << "+" << inViewport.height() << " of " << scroll->viewport()->height() << " max "
        << scroll->verticalScrollBar()->maximum() << " content " << scroll->widget()->height();
    // Shows that scrolling was really needed; if the button had been in view from the start, the
    // check above would say nothing about it.
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
}

TEST_F(MainWindow, TheStatusBarRunsAlongTheBottomBelowEveryControl)
{
    auto* bar = window->findChild<QStatusBar*>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->geometry().bottom(), window->height() - 1);
    EXPECT_EQ(bar->width(), window->width());
    // Strictly above: the last row of a control may not share a row with the bar.
    for (auto& [id, control] : window->Controls()) EXPECT_LT(control->geometry().bottom(), bar->y()) << id;
}

TEST_F(MainWindow, NoTextIsClippedInEitherLanguage)
{
    // Both languages are needed, as either can have the longer text: "Send indstillinger" is
    // longer than "Send settings", but "Current calibration" is longer than its Danish
    // counterpart.
    for (int language : {0, 1}) {
        SelectLanguage(language);
        std::vector<int> clipped = ClippedControls(window->Controls(), MainWindowTemplate());
        EXPECT_TRUE(clipped.empty()) << "language " << language << ", first clipped control "
                                     << (clipped.empty() ? 0 : clipped[0]);
    }
}

} // namespace
