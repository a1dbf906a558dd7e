// The window's file buttons: the dialogs in both languages, what is saved
// and loaded, the error boxes, and the current folder left as it was.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstring>

#include "app/CNumEdit.h"
#include "app/HXR820BGuiDlg.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "sim/SimSensor.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/usb/FakeHid.h"

namespace {

// A fixture with one simulated sensor, already connected, so that each test starts from a filled
// and enabled form. The tests drive the real controls by id. ScriptedPrompts answers the file
// dialogs and keeps every request and message box in order, which is why the tests count entries
// or look at the last one.
class SettingsFileWindow : public testing::Test {
protected:
    // Members are initialised in the order they are declared, so the bus exists before the
    // transport that takes it, and both before the window.
    SettingsFileWindow() : transport(bus), window(std::make_unique<CHXR820BGuiDlg>(false, "", true))
    {
        bus.Plug(std::make_unique<SimSensor>("SIM0001"));
        // The connection is made by hand here instead of by a supervision tick. The settings are
        // read before the form is enabled, so the fields hold the sensor's values when a test
        // first looks at them.
        window->m_connection = FindDevice();
        GetSettings(*window, window->m_settings);
        // Needed for the clicks: QAbstractButton::click() does nothing on a disabled button, and
        // the file buttons are enabled only with the form.
        window->EnableForm(true);
    }

    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(window->Control(id)); }
    // The static_cast is unchecked, so the id must be that of a button. Edit() gives null for a
    // control that is not a line edit.
    bool Checked(int id) { return static_cast<QAbstractButton*>(window->Control(id))->isChecked(); }
    void Click(int id) { static_cast<QAbstractButton*>(window->Control(id))->click(); }
    void SelectLanguage(int index) { static_cast<QComboBox*>(window->Control(IdLanguageBox))->setCurrentIndex(index); }
    QStringList FieldTexts()
    {
        QStringList texts;
        // Only the numeric fields are compared as a group; the name, the unit, the mode and the
        // check boxes need checks of their own.
        for (int id : {IdJto, IdJtf, IdTt1, IdTt2, IdSt, IdHt}) texts << Edit(id)->text();
        return texts;
    }

    ScriptedPrompts prompts;
    SimBus bus;
    TransportOn transport;
    LogCapture log;
    TempDir dir;
    // Declared last, so it is destroyed first, while the prompts, the bus and the transport it may
    // still use are alive.
    std::unique_ptr<CHXR820BGuiDlg> window;
};

TEST_F(SettingsFileWindow, SaveAndLoadInBothLanguages)
{
    Click(IdFahrenheit);
    Edit(IdJto)->setText("0.25");
    // \xE6 is a letter outside ASCII, and & and < must be escaped in XML, so this name tests both
    // the encoding and the escaping.
    Edit(IdName)->setText(QString::fromLatin1("Kedel \xE6&<"));
    Click(IdSwitchMode);
    Click(IdSwitchInv);
    const QStringList saved = FieldTexts();

    // Browsing in the dialog does not move the current folder.
    const QString folder = QDir::currentPath();
    // The hook stays set for the whole test, so it moves the folder during the load dialogs
    // further down as well.
    prompts.onFileDialog = [](const FileDialogRequest&) { QDir::setCurrent("/"); };

    struct Case {
        int language;
        const char* title;
        const char* filter;
        const char* file;
    } cases[] = {
        {LanguageDanish, "Gem sensor indstillinger", "HXR820B indstillinger (*.xml)", "da.xml"},
        {LanguageEnglish, "Save sensor settings", "HXR820B settings (*.xml)", "en.xml"},
    };
    for (const Case& c : cases) {
        SelectLanguage(c.language);
        // The answer must be queued before the click, because the dialog is asked and answered
        // inside it.
        prompts.ChooseFile(QString::fromStdString(dir.Path() + "/" + c.file));
        Click(IdSaveFile);
        ASSERT_FALSE(prompts.FileRequests().empty());
        const FileDialogRequest& request = prompts.FileRequests().back();
        EXPECT_TRUE(request.save);
        EXPECT_EQ(request.title, c.title);
        EXPECT_EQ(request.filter, c.filter);
        EXPECT_EQ(request.defaultExtension, "xml");
        EXPECT_EQ(request.proposedName, QString::fromLatin1("Kedel \xE6&<"));
        EXPECT_EQ(QDir::currentPath(), folder);
    }
    EXPECT_TRUE(prompts.Boxes().empty());
    const std::string danish = FileContents(dir.Path() + "/da.xml");
    // The language changes the dialogs but not one byte of the file, so a file saved in one
    // language loads in the other.
    EXPECT_EQ(danish, FileContents(dir.Path() + "/en.xml"));
    EXPECT_NE(danish.find("<Fahrenheit>1</Fahrenheit><Jto>0.25</Jto>"), std::string::npos) << danish;
    EXPECT_NE(danish.find("<Mode>1</Mode>"), std::string::npos);
    // The letter is expected as the single byte E6, as in Latin-1; in UTF-8 it would be the two
    // bytes C3 A6.
    EXPECT_NE(danish.find("<SwitchInv>1</SwitchInv><Name>Kedel \xE6&amp;&lt;</Name>"), std::string::npos);

    // Change everything, then load: the window shows the file again.
    Click(IdCelsius);
    Click(IdTransmitterMode);
    Click(IdSwitchInv);
    Edit(IdJtf)->setText("0.9");
    Edit(IdName)->setText("x");
    for (const Case& c : cases) {
        SelectLanguage(c.language);
        prompts.ChooseFile(QString::fromStdString(dir.Path() + "/" + c.file));
        Click(IdLoadFile);
        const FileDialogRequest& request = prompts.FileRequests().back();
        EXPECT_FALSE(request.save);
        EXPECT_EQ(request.title, c.language == LanguageDanish ? "Hent sensor indstillinger" : "Load sensor settings");
        EXPECT_EQ(request.filter, c.filter);
        EXPECT_EQ(request.defaultExtension, "xml");
        EXPECT_TRUE(request.proposedName.isEmpty());
        EXPECT_EQ(QDir::currentPath(), folder);
        EXPECT_EQ(FieldTexts(), saved);
        EXPECT_EQ(window->m_fahrenheit, 1);
        EXPECT_TRUE(Checked(IdFahrenheit));
        // The literal is split because F is a hex digit: "\xB0F" would be read as one escape.
        EXPECT_EQ(static_cast<QLabel*>(window->Control(IdTt1Unit))->text(), QString::fromLatin1("\xB0"
                                                                                                "F"));
        EXPECT_TRUE(Checked(IdSwitchMode));
        EXPECT_FALSE(Checked(IdTransmitterMode));
        // Loading must also switch which fields are enabled: in switch mode St is open and Tt1 is
        // closed.
        EXPECT_TRUE(window->Control(IdSt)->isEnabled());
        EXPECT_FALSE(window->Control(IdTt1)->isEnabled());
        EXPECT_EQ(window->m_settings.Mode, ModeSwitch);
        EXPECT_TRUE(Checked(IdSwitchInv));
        EXPECT_EQ(Edit(IdName)->text(), QString::fromLatin1("Kedel \xE6&<"));
    }
    EXPECT_TRUE(prompts.Boxes().empty());
}

TEST_F(SettingsFileWindow, CancelledDialogsAndAFormThatDoesNotValidateDoNothing)
{
    const QStringList before = FieldTexts();
    // No file has been chosen for either dialog, so both count as cancelled. Each is still
    // recorded, which gives the two requests expected below.
    Click(IdSaveFile);
    Click(IdLoadFile);
    EXPECT_EQ(prompts.FileRequests().size(), 2u);
    EXPECT_TRUE(prompts.Boxes().empty());
    EXPECT_EQ(FieldTexts(), before);

    // A field the form refuses stops the save before the dialog.
    Edit(IdTt1)->setText("abc");
    Click(IdSaveFile);
    // Still two: the refused field ended the save before a third dialog was asked for.
    EXPECT_EQ(prompts.FileRequests().size(), 2u);
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_EQ(prompts.Boxes()[0].text,
              "Indtastningsfejl i feltet: " + static_cast<QLabel*>(window->Control(IdTt1Label))->text() +
                  QString::fromLatin1("\nTilladt: -50.0 til 250.0 \xB0"
                                      "C"));
}

TEST_F(SettingsFileWindow, FailuresShowTheirBoxesInEachLanguage)
{
    // Well-formed XML with a different root element, so the load is refused for what the file
    // holds and not for its syntax.
    const std::string refused = dir.Write("refused.xml", "<?xml version=\"1.0\"?>\n<Brimvale />");
    // This file lies in the folder that one of the refused saves names as its target; the last
    // check shows that its content survived.
    const std::string earlier = dir.Write("kept.xml", "earlier");
    const QStringList before = FieldTexts();
    struct Case {
        int language;
        const char* saveText;
        const char* loadText;
        const char* caption;
    } cases[] = {
        {LanguageDanish, "Der opstod en fejl, filen blev ikke gemt!",
         "Filen kunne ikke l\xE6ses!\n%1: ikke en indstillingsfil, som dette v\xE6rkt\xF8j kan l\xE6se", "Fejl"},
        {LanguageEnglish, "An error occurred, file not saved!",
         "Error reading file!\n%1: not a settings file this tool can read", "Error"},
    };
    // Where a save goes, and why the system refuses it (its own words).
    const std::pair<std::string, const char*> refusals[] = {
        {dir.Path() + "/no/such/folder.xml", "No such file or directory"},
        {dir.Path(), "Is a directory"},
    };
    for (const Case& c : cases) {
        SelectLanguage(c.language);
        // Boxes pile up over both languages, so each round counts from here: 0 in the first and 3
        // in the second. Offsets 0 and 1 are the two saves, offset 2 is the load.
        std::size_t boxes = prompts.Boxes().size();
        for (const auto& [path, reason] : refusals) {
            prompts.ChooseFile(QString::fromStdString(path));
            Click(IdSaveFile);
        }
        prompts.ChooseFile(QString::fromStdString(refused));
        Click(IdLoadFile);
        ASSERT_EQ(prompts.Boxes().size(), boxes + 3);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(prompts.Boxes()[boxes + i].text, QString::fromLatin1(c.saveText) + "\n" +
                                                           QString::fromStdString(refusals[i].first) + ": " +
                                                           refusals[i].second);
        }
        // The file and why it was refused, as for a save.
        EXPECT_EQ(prompts.Boxes()[boxes + 2].text,
                  QString::fromLatin1(c.loadText).arg(QString::fromStdString(refused)));
        for (std::size_t i = boxes; i < boxes + 3; ++i) {
            EXPECT_EQ(prompts.Boxes()[i].caption, c.caption);
            EXPECT_EQ(prompts.Boxes()[i].icon, PromptIcon::Error);
            EXPECT_EQ(prompts.Boxes()[i].buttons, PromptButtons::Ok);
        }
    }
    EXPECT_EQ(FieldTexts(), before);
    EXPECT_EQ(FileContents(earlier), "earlier");
}

TEST_F(SettingsFileWindow, TheSaveHoldsTheFormAsCheckedThoughAnotherUnitRefillsIt)
{
    // "Tank A" with an unsent edit; "Boiler B" comes while the dialog is
    // open and the supervision refills the form from it.
    Edit(IdName)->setText("Tank A");
    Edit(IdTt1)->setText("12.5");
    auto other = std::make_unique<SimSensor>("SIM0002");
    // Nine bytes: the eight characters of "Boiler B" and the terminating zero.
    std::memcpy(other->Memory()->settings.Name, "Boiler B", 9);
    // The record was changed directly in memory, so it is sealed again before the window reads it.
    other->Memory()->settings.Seal();
    prompts.ChooseFile(QString::fromStdString(dir.Path() + "/tank.xml"));
    prompts.onFileDialog = [&](const FileDialogRequest&) {
        bus.Unplug(bus.Paths().front());
        // The sensor is moved out of the test's variable, so this hook is good for one dialog
        // only.
        bus.Plug(std::move(other));
        // The ticks are called directly, with enough of them to notice the loss and then connect
        // to the new unit.
        for (int tick = 0; tick < 3; ++tick) window->OnTimer(CHXR820BGuiDlg::SupervisionTimerId);
        // Without this the test could pass with the form never refilled. A failed ASSERT here
        // leaves only the lambda, and the save goes on.
        ASSERT_EQ(Edit(IdName)->text(), "Boiler B");
    };
    Click(IdSaveFile);
    EXPECT_EQ(prompts.FileRequests().back().proposedName, "Tank A");
    const std::string saved = FileContents(dir.Path() + "/tank.xml");
    EXPECT_NE(saved.find("<Tt1>12.5</Tt1>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<Name>Tank A</Name>"), std::string::npos) << saved;
    EXPECT_TRUE(prompts.Boxes().empty());
}

TEST_F(SettingsFileWindow, TheProposedFileNameHoldsOnlyWhatAFileNameCan)
{
    // A slash or a tab becomes a dash, so "Kedel 1/2" gives "Kedel 1-2". Outer spaces are dropped,
    // ".." leaves no proposal at all, and the Latin-1 letter F8 is kept.
    struct Case {
        const char* name;
        const char* proposed;
    } cases[] = {
        {"Kedel 1/2", "Kedel 1-2"}, {"/", "-"}, {"..", ""}, {"a\tb", "a-b"}, {" x ", "x"}, {"K\xF8l", "K\xF8l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Edit(IdName)->setText(QString::fromLatin1(c.name));
        // Cancelling is enough here, since the proposed name is recorded with the request before
        // any file is written.
        prompts.CancelFile();
        Click(IdSaveFile);
        EXPECT_EQ(prompts.FileRequests().back().proposedName, QString::fromLatin1(c.proposed));
    }
    // The proposal is a file the save can make.
    Edit(IdName)->setText("Kedel 1/2");
    prompts.ChooseFile(QString::fromStdString(dir.Path() + "/Kedel 1-2.xml"));
    Click(IdSaveFile);
    EXPECT_TRUE(prompts.Boxes().empty());
    // Only the file's name is adapted; the sensor name stored inside keeps its slash.
    EXPECT_NE(FileContents(dir.Path() + "/Kedel 1-2.xml").find("<Name>Kedel 1/2</Name>"), std::string::npos);
}

TEST_F(SettingsFileWindow, TheFileButtonsFollowTheForm)
{
    EXPECT_TRUE(window->Control(IdSaveFile)->isEnabled());
    EXPECT_TRUE(window->Control(IdLoadFile)->isEnabled());
    // Disconnecting must disable both buttons, as there is then no sensor whose settings the form
    // could show.
    window->Disconnect();
    EXPECT_FALSE(window->Control(IdSaveFile)->isEnabled());
    EXPECT_FALSE(window->Control(IdLoadFile)->isEnabled());
}

} // namespace
