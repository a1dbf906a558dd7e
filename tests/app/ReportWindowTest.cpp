// The window's report: its button, the dialog's note about unsent edits and
// its remembered operator, and the report saved or printed from a sensor read
// afresh, the same report the command-line tool makes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <functional>

#include "app/CNumEdit.h"
#include "app/CReportDlg.h"
#include "app/DialogTemplate.h"
#include "app/HXR820BGuiDlg.h"
#include "common/DecimalCommaLocale.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "report/ReportContent.h"
#include "report/ReportPage.h"
#include "report/ReportPdf.h"
#include "sim/SimSensor.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/app/UserSettingsIn.h"
#include "tests/report/FixedReportStamp.h"
#include "tests/usb/FakeHid.h"

namespace {

// The text poppler finds in a PDF file, laid out as on the page.
std::string PdfText(const std::string& path)
{
    QProcess process;
    // The final "-" makes pdftotext write to standard output, where the process object collects
    // it.
    process.start("pdftotext", {"-layout", QString::fromStdString(path), "-"});
    // waitForFinished is also false when the program could not be started. The exit code is
    // checked last because it means something only after a normal exit.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext (poppler-utils) could not read " << path << ": "
                      << process.readAllStandardError().toStdString();
        // A function that returns a value cannot use ASSERT, so the failure is recorded and an
        // empty text goes back to the caller.
        return {};
    }
    return process.readAllStandardOutput().toStdString();
}

// A main window connected to a simulated sensor on a simulated bus, with its prompts, user
// settings and report stamp all under the test's control. Tests act on the window's controls or on
// the sensor's memory, then look at the dialog, the recorded prompts and the files written.
class ReportWindow : public testing::Test {
protected:
    // Members are set up in the order they are declared, so the settings folder and the bus exist
    // before the objects built from them.
    ReportWindow() : settings(settingsDir.Path()), transport(bus)
    {
        auto model = std::make_unique<SimSensor>("SIM0001");
        // The memory is fetched before the model is moved onto the bus. Sharing it lets a test
        // change the sensor's record, inject faults, and later plug in a sensor that holds the
        // same data.
        memory = model->Memory();
        // A steady reading, so that two reports made one after the other agree.
        memory->fixedRawTemperature = 23.4f;
        path = bus.Plug(std::move(model));
        window = std::make_unique<CHXR820BGuiDlg>(false, "", true);
        // The window asks this for the stamp of each report. A fixed stamp lets two reports be
        // compared as text, and the list keeps the operator names exactly as they arrived.
        window->reportStamp = [this](const std::string& operatorName) {
            operators.push_back(operatorName);
            return FixedReportStamp(operatorName);
        };
        window->OnTimer(CHXR820BGuiDlg::SupervisionTimerId); // connects and reads
    }

    // The supervision's next tick (a pulled sensor is found gone, a new one read).
    void Tick() { window->OnTimer(CHXR820BGuiDlg::SupervisionTimerId); }
    // The sensor's record changed behind the window's back, then read again.
    void SensorHolds(const std::function<void(SettingsRecord&)>& change)
    {
        // The record is changed first, then sealed, then read back through the window, so form and
        // sensor agree again and later edits are the sole difference between them.
        change(memory->settings);
        memory->settings.Seal();
        GetSettings(*window, window->m_settings);
    }
    // Gives null when the control is not a line edit.
    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(window->Control(id)); }
    // The cast is unchecked, so the id has to be that of a button.
    void Click(int id) { static_cast<QAbstractButton*>(window->Control(id))->click(); }
    void SelectLanguage(int language)
    {
        // The language constant doubles as the index in the box, so the two orders have to match.
        static_cast<QComboBox*>(window->Control(IdLanguageBox))->setCurrentIndex(language);
    }
    // The dialog is built but not shown. Clicking its buttons still works, and result() tells
    // afterwards whether it closed accepted.
    std::unique_ptr<CReportDlg> Dialog() { return std::make_unique<CReportDlg>(*window); }
    static QLineEdit* OperatorField(CReportDlg& dialog)
    {
        return qobject_cast<QLineEdit*>(dialog.Control(CReportDlg::IdOperator));
    }
    std::string File(const char* name) const { return files.Path() + "/" + name; }

    // The report of the same sensor made as the command-line tool makes it.
    std::string DirectReportText(int language, const std::string& operatorName)
    {
        // Goes round the report dialog: the sensor is read again through the window, then the
        // report is built and laid out with the same fixed stamp and the locale's paper.
        ReportSource source;
        EXPECT_TRUE(ReadReportSource(*window, source));
        const std::string pdf = ReportPdf(BuildReport(source, FixedReportStamp(operatorName), language), LocalePaper());
        EXPECT_FALSE(pdf.empty());
        // The same file name serves for every call, so a later direct report replaces the earlier
        // one.
        return PdfText(files.Write("direct.pdf", pdf));
    }

    // Saves through the dialog into `file`; true when the dialog closed
    // accepted.
    bool Save(const std::string& file, const QString& operatorName = "")
    {
        auto dialog = Dialog();
        OperatorField(*dialog)->setText(operatorName);
        // The answer is queued before the click, because the click runs the whole save, file
        // dialog included, before it returns.
        prompts.ChooseFile(QString::fromStdString(file));
        static_cast<QPushButton*>(dialog->Control(CReportDlg::IdSavePdf))->click();
        // A dialog that was not accepted keeps the result Rejected, so a failed or cancelled save
        // gives false.
        return dialog->result() == QDialog::Accepted;
    }

    // The order of these members matters: each one that is built from another stands after it, and
    // the window comes after the bus, transport and prompts, so it is destroyed while they still
    // exist.
    TempDir settingsDir;
    UserSettingsIn settings;
    TempDir files;
    ScriptedPrompts prompts;
    SimBus bus;
    TransportOn transport;
    LogCapture log;
    std::shared_ptr<SimSensorMemory> memory;
    // Where the sensor is plugged in, needed to unplug it; to be set again after each new Plug.
    std::string path;
    std::unique_ptr<CHXR820BGuiDlg> window;
    std::vector<std::string> operators; // as the stamp was asked for them
};

// The steps build on each other: each starts in the state the one before it left, so their order
// cannot be changed freely.
TEST_F(ReportWindow, TheButtonIsEnabledAsSendIsAndOpensTheDialog)
{
    QWidget* report = window->Control(IdReport);
    const struct {
        const char* step;
        std::function<void()> act;
        bool enabled;
    } steps[] = {
        {"connected and read", [] {}, true},
        {"form disabled", [this] { window->EnableForm(false); }, false},
        {"form enabled", [this] { window->EnableForm(true); }, true},
        {"sensor pulled",
         [this] {
             // The unplugging alone tells the window nothing; the tick that follows finds the
             // sensor gone.
             bus.Unplug(path);
             Tick();
         },
         false},
        {"no sensor", [this] { Tick(); }, false},
        {"plugged in again",
         [this] {
             // A new sensor object on the old memory, as when the same unit is plugged in again.
             // The path is taken anew, as it belongs to this plugging.
             path = bus.Plug(std::make_unique<SimSensor>(memory));
             Tick();
         },
         true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        EXPECT_EQ(report->isEnabled(), step.enabled);
        // The rule itself: whatever state the window is in, the report can be asked for exactly
        // when the settings can be sent.
        EXPECT_EQ(report->isEnabled(), window->Control(IdSend)->isEnabled());
    }

    // The button opens the dialog in the window's language, over the window.
    SelectLanguage(LanguageEnglish);
    bool opened = false;
    // Scheduled before the click, because the click does not return until the modal dialog is
    // closed. The lambda has to close it, or the test would hang there.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CReportDlg*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        opened = true;
        EXPECT_EQ(dialog->windowTitle(), "Configuration report");
        EXPECT_EQ(dialog->parentWidget(), window.get());
        static_cast<QPushButton*>(dialog->Control(CReportDlg::IdClose))->click();
    });
    static_cast<QPushButton*>(report)->click();
    // Fails when no dialog appeared, in which case the checks inside the timer proved nothing.
    EXPECT_TRUE(opened);
    EXPECT_TRUE(prompts.Boxes().empty());
}

TEST_F(ReportWindow, TheDialogSpeaksTheWindowsLanguageWithNoTextClipped)
{
    Edit(IdTt1)->setText("12.5"); // so that the note is shown too
    // The hex escapes are Latin-1, hence fromLatin1 in the comparisons. An escape swallows each
    // hex digit that follows it, so a text with a letter from a to f right after one would have to
    // be split.
    const struct {
        int language;
        const char* caption;
        const char* operatorLabel;
        const char* note;
        const char* save;
        const char* print;
        const char* close;
    } cases[] = {
        {LanguageDanish, "Konfigurationsrapport", "Operat\xF8r",
         "Formularen har \xE6ndringer, som ikke er sendt til sensoren.\n"
         "Rapporten viser det, sensoren har gemt, ikke formularen.",
         "Gem som PDF...", "Udskriv...", "Luk"},
        {LanguageEnglish, "Configuration report", "Operator",
         "The form has changes that were not sent to the sensor.\n"
         "The report shows what the sensor holds, not the form.",
         "Save as PDF...", "Print...", "Close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        // The language is selected before the dialog is made, and each case makes a new one.
        SelectLanguage(c.language);
        auto dialog = Dialog();
        // Handles labels and buttons; the cast for buttons is unchecked, so other kinds of control
        // must not be asked for.
        auto text = [&](int id) {
            QWidget* control = dialog->Control(id);
            if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
            return static_cast<QAbstractButton*>(control)->text();
        };
        EXPECT_EQ(dialog->windowTitle(), QString::fromLatin1(c.caption));
        EXPECT_EQ(text(CReportDlg::IdOperatorLabel), QString::fromLatin1(c.operatorLabel));
        EXPECT_EQ(text(CReportDlg::IdUnsentNote), QString::fromLatin1(c.note));
        EXPECT_EQ(text(CReportDlg::IdSavePdf), QString::fromLatin1(c.save));
        EXPECT_EQ(text(CReportDlg::IdPrint), QString::fromLatin1(c.print));
        EXPECT_EQ(text(CReportDlg::IdClose), QString::fromLatin1(c.close));
        // A screen reader gets the same name for the field as the label shows, in the same
        // language.
        EXPECT_EQ(OperatorField(*dialog)->accessibleName(), QString::fromLatin1(c.operatorLabel));
        const std::vector<int> clipped = ClippedControls(dialog->Controls(), ReportDialogTemplate());
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(clipped.empty()) << "first clipped control " << clipped.front();
    }
}

TEST_F(ReportWindow, TheNoteShowsWhenTheFormHoldsEditsNotSent)
{
    // Each row starts from the factory record, makes one change and says whether the note should
    // show. Values are compared, not text: typing 100 where the field already holds that value is
    // no edit, while an emptied or unreadable field counts as one.
    const struct {
        const char* edit;
        std::function<void()> act;
        bool note;
    } cases[] = {
        {"nothing", [] {}, false},
        {"a field's value", [this] { Edit(IdTt1)->setText("12.5"); }, true},
        {"the same value typed otherwise", [this] { Edit(IdTt2)->setText("100"); }, false},
        {"a text that is no value", [this] { Edit(IdJto)->setText("abc"); }, true},
        {"an emptied field", [this] { Edit(IdHt)->setText(""); }, true},
        {"the factor", [this] { Edit(IdJtf)->setText("1.010"); }, true},
        {"the switch mode", [this] { Click(IdSwitchMode); }, true},
        {"the transmitter mode clicked again", [this] { Click(IdTransmitterMode); }, false},
        {"the inversion",
         [this] {
             // The sensor is put in switch mode first, so that the inversion is the one thing that
             // differs from what it holds.
             SensorHolds([](SettingsRecord& s) { s.Mode = ModeSwitch; });
             Click(IdSwitchInv);
         },
         true},
        {"the name", [this] { Edit(IdName)->setText("Tank 2"); }, true},
        {"the name changed and changed back",
         [this] {
             // Changing back to the stored name clears the note, so the form is compared with the
             // record and no flag is kept of having been touched.
             Edit(IdName)->setText("Tank 2");
             Edit(IdName)->setText("HXR820B");
         },
         false},
        {"the unit", [this] { Click(IdFahrenheit); }, true},
        {"an edit sent",
         [this] {
             // Sending makes the sensor hold the edit, after which form and record agree.
             Edit(IdTt1)->setText("12.5");
             Click(IdSend);
         },
         false},
        {"a sensor in Fahrenheit, untouched",
         [this] { SensorHolds([](SettingsRecord& s) { s.Flags |= FlagFahrenheit; }); }, false},
        {"a sensor in Fahrenheit shown in Celsius",
         [this] {
             // The unit is part of what the sensor stores, so showing another unit than the stored
             // one is an unsent edit too.
             SensorHolds([](SettingsRecord& s) { s.Flags |= FlagFahrenheit; });
             Click(IdCelsius);
         },
         true},
        {"a sensor in switch mode, untouched", [this] { SensorHolds([](SettingsRecord& s) { s.Mode = ModeSwitch; }); },
         false},
        {"a sensor in constant-current mode, untouched",
         [this] { SensorHolds([](SettingsRecord& s) { s.Mode = ModeConstantCurrent; }); }, false},
    };
    // A copy, since the cases change the record in the sensor's memory.
    const SettingsRecord factory = memory->settings;
    // Each keeps the last height of its kind. The table has rows of both kinds, so neither is
    // still 0 when they are compared.
    int heightWithNote = 0;
    int heightWithout = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        // Replaces the whole record, which undoes both the form edits and the sensor changes of
        // the case before.
        SensorHolds([&](SettingsRecord& s) { s = factory; });
        c.act();
        EXPECT_TRUE(prompts.Boxes().empty()) << prompts.Texts().join('|').toStdString();
        EXPECT_EQ(window->FormHasUnsentEdits(), c.note);
        auto dialog = Dialog();
        EXPECT_EQ(dialog->NoteShown(), c.note);
        // isVisible would be false throughout, as the dialog itself is not shown; isVisibleTo
        // tells whether the note would appear along with it.
        EXPECT_EQ(dialog->Control(CReportDlg::IdUnsentNote)->isVisibleTo(dialog.get()), c.note);
        (c.note ? heightWithNote : heightWithout) = dialog->height();
    }
    // Without the note the dialog has no empty space for it.
    EXPECT_LT(heightWithout, heightWithNote);
}

// The window and the command-line tool make the same report: the PDF the
// dialog saves reads as the one made directly from the same sensor.
TEST_F(ReportWindow, SaveWritesTheReportTheCommandLineMakes)
{
    for (int language : {LanguageDanish, LanguageEnglish}) {
        SCOPED_TRACE(language);
        SelectLanguage(language);
        const std::string file = File(language == LanguageDanish ? "da.pdf" : "en.pdf");
        // The spaces around the name are deliberate: the direct report below is made with the bare
        // name, so the texts match only if the dialog trims it.
        ASSERT_TRUE(Save(file, "  Jens Hansen "));
        EXPECT_TRUE(prompts.Boxes().empty()) << prompts.Texts().join('|').toStdString();
        // The latest request is the one from this turn's save.
        const FileDialogRequest& request = prompts.FileRequests().back();
        EXPECT_TRUE(request.save);
        EXPECT_EQ(request.title,
                  language == LanguageDanish ? "Gem konfigurationsrapport" : "Save configuration report");
        EXPECT_EQ(request.filter, "PDF (*.pdf)");
        EXPECT_EQ(request.defaultExtension, "pdf");
        // The proposed name is the sensor's serial number with the extension added.
        EXPECT_EQ(request.proposedName, "SIM0001.pdf");
        // A PDF file starts with these five characters, so this tells a real PDF from an empty or
        // partial file before its text is read.
        EXPECT_EQ(FileContents(file).substr(0, 5), "%PDF-");
        const std::string text = PdfText(file);
        EXPECT_EQ(text, DirectReportText(language, "Jens Hansen"));
        EXPECT_NE(text.find("SIM0001"), std::string::npos) << text;
        EXPECT_NE(text.find("Jens Hansen"), std::string::npos) << text;
        EXPECT_NE(text.find("bench-7"), std::string::npos) << text;
    }
}

TEST_F(ReportWindow, SaveWritesTheSameReportInADecimalCommaLocale)
{
    HXR_DECIMAL_COMMA_LOCALE(locale);
    ASSERT_TRUE(Save(File("komma.pdf")));
    const std::string text = PdfText(File("komma.pdf"));
    // No language was selected, so this also shows that the window starts in Danish.
    EXPECT_EQ(text, DirectReportText(LanguageDanish, ""));
    // The fixed reading of 23.4 degrees, with its full stop.
    EXPECT_NE(text.find("23.4"), std::string::npos) << text;
    // Both spellings are searched for, because a report that printed the value twice, once with a
    // comma, would pass the first check.
    EXPECT_EQ(text.find("23,4"), std::string::npos) << text;
}

TEST_F(ReportWindow, TheOperatorIsRememberedInTheUserSettings)
{
    // The settings folder is new for each test, so no name is stored yet.
    EXPECT_EQ(OperatorField(*Dialog())->text(), "");
    // The first letter, C5 81 in UTF-8, does not exist in Latin-1, so a name that passed through
    // Latin-1 on its way to the settings or the report would come out changed.
    const QString name = QString::fromUtf8("\xC5\x81ukasz \xC3\x86r\xC3\xB8");
    ASSERT_TRUE(Save(File("a.pdf"), name));
    // One save asks for one stamp.
    ASSERT_EQ(operators.size(), 1u);
    EXPECT_EQ(operators[0], "\xC5\x81ukasz \xC3\x86r\xC3\xB8"); // UTF-8 into the report

    // The next dialog, also after the application's next start, has it.
    EXPECT_EQ(OperatorField(*Dialog())->text(), name);
    QSettings stored;
    // Guards the user's own settings: the default QSettings must have been redirected into the
    // test's folder.
    EXPECT_TRUE(stored.fileName().startsWith(QString::fromStdString(settingsDir.Path())))
        << stored.fileName().toStdString();
    EXPECT_EQ(stored.value(OperatorSettingsKey).toString(), name);

    // A name changed is remembered by printing as well.
    auto dialog = Dialog();
    OperatorField(*dialog)->setText("Mette");
    prompts.PrintToPdf(QString::fromStdString(File("b.pdf")));
    static_cast<QPushButton*>(dialog->Control(CReportDlg::IdPrint))->click();
    // A dialog made afterwards reads the name back, though this one was printed and not saved.
    EXPECT_EQ(OperatorField(*Dialog())->text(), "Mette");
    EXPECT_EQ(operators.back(), "Mette");
}

TEST_F(ReportWindow, UnsentEditsStayAndTheReportShowsTheSensor)
{
    SensorHolds([](SettingsRecord& s) {
        // Stored in hundredths: 1234 is 12.34 and 6789 is 67.89. The searches for 12.3 and 67.8
        // below match if the second decimal is printed or cut off, but rounding to one decimal
        // would give 67.9 and fail.
        s.Tt1 = 1234;
        s.Tt2 = 6789;
        // sizeof counts the closing zero too, 8 bytes for 7 characters, so nothing of a longer old
        // name can show after the new one.
        std::memcpy(s.Name, "Kedel 4", sizeof "Kedel 4");
    });
    Click(IdFahrenheit);
    // Typed after the unit was changed, so whatever that click does to the field, 87.3 is what it
    // holds when the report is made.
    Edit(IdTt1)->setText("87.3");
    Edit(IdName)->setText("Edited");
    Click(IdSwitchMode);
    // A snapshot of the form as the user sees it: the text of the fields, then 1 or 0 for each
    // button that can be checked.
    auto shown = [this] {
        QStringList texts;
        for (int id : {IdJto, IdJtf, IdTt1, IdTt2, IdSt, IdHt, IdName}) texts << Edit(id)->text();
        for (int id : {IdTransmitterMode, IdSwitchMode, IdSwitchInv, IdFahrenheit})
            texts << (static_cast<QAbstractButton*>(window->Control(id))->isChecked() ? "1" : "0");
        return texts;
    };
    // Three states are kept apart: what the form shows, the record the window works on, and the
    // record in the sensor. Making a report may read the sensor but must leave all three as they
    // were.
    const QStringList before = shown();
    const SettingsRecord working = window->m_settings;
    const SettingsRecord held = memory->settings;

    ASSERT_TRUE(Dialog()->NoteShown());
    ASSERT_TRUE(Save(File("sensor.pdf")));
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(window->m_fahrenheit, 1);
    // Compared byte by byte, so a change is seen even in parts of the record that the form does
    // not show.
    EXPECT_EQ(std::memcmp(&window->m_settings, &working, sizeof working), 0);
    EXPECT_EQ(std::memcmp(&memory->settings, &held, sizeof held), 0) << "the report wrote to the sensor";
    EXPECT_TRUE(window->FormHasUnsentEdits());

    const std::string text = PdfText(File("sensor.pdf"));
    for (const char* sensor : {"Kedel 4", "12.3", "67.8"}) EXPECT_NE(text.find(sensor), std::string::npos) << sensor;
    // The other direction: values that exist only in the form must not reach the report.
    for (const char* form : {"Edited", "87.3"}) EXPECT_EQ(text.find(form), std::string::npos) << form;
}

TEST_F(ReportWindow, PrintingGoesThroughThePrintDialog)
{
    // Runs for both print dialogs below and sees the printer as it is handed over, with paper,
    // orientation and document name already set.
    prompts.onPrintDialog = [](QPrinter& printer) {
        EXPECT_EQ(printer.pageLayout().pageSize().id(), PageSizeOf(LocalePaper()).id());
        EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
        EXPECT_TRUE(printer.docName().contains("SIM0001")) << printer.docName().toStdString();
    };
    // Cancelled: nothing is read and nothing printed; the dialog stays.
    auto dialog = Dialog();
    prompts.CancelPrint();
    // The log has such a line for each reading of the settings, so an unchanged count means that
    // the sensor was left alone.
    const int readsBefore = log.Count("Got settings");
    static_cast<QPushButton*>(dialog->Control(CReportDlg::IdPrint))->click();
    EXPECT_EQ(log.Count("Got settings"), readsBefore);
    EXPECT_NE(dialog->result(), QDialog::Accepted);

    SelectLanguage(LanguageEnglish);
    dialog = Dialog();
    prompts.PrintToPdf(QString::fromStdString(File("printed.pdf")));
    static_cast<QPushButton*>(dialog->Control(CReportDlg::IdPrint))->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The cancelled dialog counts as well as the accepted one.
    EXPECT_EQ(prompts.PrintDialogs(), 2);
    EXPECT_TRUE(prompts.Boxes().empty()) << prompts.Texts().join('|').toStdString();
    const std::string text = PdfText(File("printed.pdf"));
    EXPECT_EQ(text, DirectReportText(LanguageEnglish, ""));
}

TEST_F(ReportWindow, ASensorThatStopsAnsweringGivesTheErrorAndNoFile)
{
    // A report reads settings, calibration and status in that order, one reply each. The faults
    // count replies from the sensor's start: with 40 made so far, dropping number 42 lets the
    // settings through and loses the calibration.
    const struct {
        const char* fault;
        std::function<void()> cause;
    } faults[] = {
        {"settings not answered", [this] { memory->faults.dropReplyAt = memory->repliesMade + 1; }},
        {"calibration not answered", [this] { memory->faults.dropReplyAt = memory->repliesMade + 2; }},
        {"status not answered", [this] { memory->faults.dropReplyAt = memory->repliesMade + 3; }},
        {"settings garbled", [this] { memory->faults.corruptCrcAt = memory->repliesMade + 1; }},
        {"sensor pulled", [this] { bus.Unplug(path); }},
    };
    // An existing file is the target of each save, to show that a report that fails does not empty
    // or replace it.
    const std::string earlier = files.Write("earlier.pdf", "an earlier report");
    for (const auto& fault : faults) {
        for (const bool print : {false, true}) {
            SCOPED_TRACE(testing::Message() << fault.fault << (print ? ", printing" : ", saving"));
            // The round before ended with the connection dropped. A sensor is plugged in again
            // only if the bus is empty, which is the case after it was pulled; the tick then
            // connects.
            if (!window->m_connection) {
                if (bus.Paths().empty()) path = bus.Plug(std::make_unique<SimSensor>(memory));
                Tick();
            }
            ASSERT_TRUE(window->m_connection);
            auto dialog = Dialog();
            // Called after the dialog is made, so that the reply number is worked out from the
            // count just before the report starts.
            fault.cause();
            const std::size_t boxes = prompts.Boxes().size();
            if (print) {
                prompts.PrintToPdf(QString::fromStdString(File("printed.pdf")));
                static_cast<QPushButton*>(dialog->Control(CReportDlg::IdPrint))->click();
            } else {
                prompts.ChooseFile(QString::fromStdString(earlier));
                static_cast<QPushButton*>(dialog->Control(CReportDlg::IdSavePdf))->click();
            }
            // Exactly one message for each failure, and asserted because the last box is looked at
            // next.
            ASSERT_EQ(prompts.Boxes().size(), boxes + 1);
            EXPECT_EQ(prompts.Boxes().back().text, "Kommunikationen fejlede");
            EXPECT_EQ(prompts.Boxes().back().icon, PromptIcon::Error);
            // A failed reading ends the connection, which also disables the report button until a
            // later tick connects again.
            EXPECT_FALSE(window->m_connection);
            EXPECT_FALSE(window->Control(IdReport)->isEnabled());
            EXPECT_NE(dialog->result(), QDialog::Accepted);
            // Cleared before the next round, so that reconnecting and its reading run without a
            // fault.
            memory->faults = {};
        }
    }
    // The earlier file is as it was, and nothing else was written.
    EXPECT_EQ(FileContents(earlier), "an earlier report");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files.Path()))
        names.push_back(entry.path().filename().string());
    // Also shows that the failed prints left no printed.pdf and that no half-written file stayed
    // behind.
    EXPECT_EQ(names, std::vector<std::string>{"earlier.pdf"});
}

TEST_F(ReportWindow, AFileThatCannotBeWrittenIsTold)
{
    SelectLanguage(LanguageEnglish);
    // The folder does not exist, so the sensor is read without trouble and the failure comes when
    // the file is opened.
    EXPECT_FALSE(Save(File("no-such-folder/r.pdf")));
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    // The message, then the file and why it could not be written.
    EXPECT_EQ(prompts.Boxes()[0].text,
              QString::fromStdString("An error occurred, file not saved!\n" + File("no-such-folder/r.pdf") +
                                     ": No such file or directory"));
    EXPECT_EQ(prompts.Boxes()[0].caption, "Error");
    // A file error is not a communication error, so the sensor stays connected.
    EXPECT_TRUE(window->m_connection);
    // A cancelled file dialog reads nothing and tells nothing.
    const int readsBefore = log.Count("Got settings");
    auto dialog = Dialog();
    prompts.CancelFile();
    static_cast<QPushButton*>(dialog->Control(CReportDlg::IdSavePdf))->click();
    EXPECT_EQ(log.Count("Got settings"), readsBefore);
    // Still the one box from the failed save.
    EXPECT_EQ(prompts.Boxes().size(), 1u);
}

// The main window as the report dialog sees it, and no more: the dialog
// runs on this without a main window, reading the sensor it is given.
class HostOfReport : public ReportHost {
public:
    // The sensor the host holds, opened straight from the bus.
    class HeldSensor : public SensorHost {
    public:
        // Lends the device without giving up ownership; null when no sensor was opened or after
        // Disconnect.
        UsbDevice* Connection() override { return device.get(); }
        void Disconnect() override { device.reset(); }
        bool Fahrenheit() const override { return false; }
        void ApplyUnit(bool) override {}
        void FillForm() override {}
        // Counts instead of showing a box, so the test can tell that the error went through the
        // host.
        void ShowCommunicationError() override { ++errorsShown; }

        std::unique_ptr<UsbDevice> device;
        int errorsShown = 0;
    };

    QWidget* OwnerWidget() override { return nullptr; }
    int Language() const override { return language; }
    bool FormHasUnsentEdits() override { return unsent; }
    UnitIdentity ConnectedUnit() const override { return unit; }
    bool StillTheUnit(const UnitIdentity& before) override { return before == unit; }
    SensorHost& Sensor() override { return sensor; }
    ReportStamp StampFor(const std::string& operatorName) override { return FixedReportStamp(operatorName); }
    bool ChooseFile(const FileDialogRequest& request, std::string& path, QWidget*) override
    {
        // Recorded before the answer is given, so a cancelled dialog leaves its request too.
        requests.push_back(request);
        path = file;
        return !file.empty();
    }

    int language = LanguageDanish;
    bool unsent = false;
    UnitIdentity unit;
    HeldSensor sensor;
    std::string file; // what the file dialog gives; empty: cancelled
    std::vector<FileDialogRequest> requests;
};

// Three courses of a save: no sensor, which gives the communication error before any file is asked
// for; a sensor but a cancelled file dialog; and a complete save.
TEST(ReportDialogOnItsHost, TheHostsLanguageEditsUnitAndSensorReachTheDialog)
{
    TempDir settingsDir;
    UserSettingsIn settings(settingsDir.Path());
    TempDir files;
    ScriptedPrompts prompts;
    SimBus bus;
    TransportOn transport(bus);
    LogCapture log;
    // Another serial number than the window tests use, to be found again in the proposed name and
    // the report.
    bus.Plug(std::make_unique<SimSensor>("SIM0009"));

    const struct {
        int language;
        bool unsent;
        bool unitThere;
        const char* file; // chosen in the dialog; "" cancelled
        const char* caption;
        int errorsShown;   // the communication error, through the host's sensor
        const char* title; // of the file dialog; nullptr: none asked for
        bool saved;
    } cases[] = {
        {LanguageEnglish, true, false, "", "Configuration report", 1, nullptr, false},
        {LanguageDanish, false, true, "", "Konfigurationsrapport", 0, "Gem konfigurationsrapport", false},
        {LanguageEnglish, false, true, "en.pdf", "Configuration report", 0, "Save configuration report", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption + std::string(c.file));
        // A new host for each case, declared before the dialog so that it outlives it.
        HostOfReport host;
        host.language = c.language;
        host.unsent = c.unsent;
        if (c.unitThere) {
            // Opens the simulated sensor through the transport set up above; the host then owns
            // the device.
            host.sensor.device = FindDevice();
            ASSERT_TRUE(host.sensor.device);
            host.unit = {true, host.sensor.device->serial, 0};
        }
        if (*c.file) host.file = files.Path() + "/" + c.file;
        CReportDlg dialog(host);
        EXPECT_EQ(dialog.windowTitle(), c.caption);
        EXPECT_EQ(dialog.NoteShown(), c.unsent);
        qobject_cast<QLineEdit*>(dialog.Control(CReportDlg::IdOperator))->setText("Jens Hansen");
        static_cast<QPushButton*>(dialog.Control(CReportDlg::IdSavePdf))->click();
        EXPECT_EQ(host.sensor.errorsShown, c.errorsShown);
        // Asserted because the first request is looked at next. The case without a sensor must not
        // have asked for a file at all.
        ASSERT_EQ(host.requests.size(), c.title ? 1u : 0u);
        if (c.title) {
            EXPECT_EQ(host.requests[0].title, c.title);
            EXPECT_EQ(host.requests[0].proposedName, "SIM0009.pdf");
        }
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.saved);
        if (c.saved) {
            const std::string text = PdfText(host.file);
            EXPECT_NE(text.find("SIM0009"), std::string::npos) << text;
            EXPECT_NE(text.find("Jens Hansen"), std::string::npos) << text;
            EXPECT_NE(text.find("bench-7"), std::string::npos) << text;
        }
        // The dialog went through its host for both errors and file names, so the global prompts
        // saw no box.
        EXPECT_TRUE(prompts.Boxes().empty()) << prompts.Texts().join('|').toStdString();
    }
}

} // namespace
