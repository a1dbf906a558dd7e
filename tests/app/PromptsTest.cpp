/*
 * Tests the two kinds of prompts the program can run on: a scripted one that answers from queues a
 * test fills beforehand, and the Qt one that opens real modal dialogs. Callers reach whichever is
 * current through CurrentPrompts(), and SetPrompts() swaps it, so the first tests pin down how a
 * replacement is installed and taken back. The scripted tests queue answers, make the calls, then
 * inspect what was recorded. The Qt tests block inside a modal dialog, so the code that inspects
 * and answers the dialog has to be scheduled with WhenShown before the call that opens it.
 */
#include "app/Prompts.h"
#include "common/TempDir.h"
#include "tests/app/ScriptedPrompts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Replacements nest: constructing one makes it current, and its end brings back the one before it,
// down to the Qt prompts when the outermost is gone.
TEST(ScriptedPrompts, IsInUseWhileItLives)
{
    // The dynamic_cast gives null for any other implementation, so a replacement left installed by
    // an earlier test stops this one here.
    ASSERT_NE(dynamic_cast<QtPrompts*>(&CurrentPrompts()), nullptr);
    {
        ScriptedPrompts outer;
        EXPECT_EQ(&CurrentPrompts(), &outer);
        {
            ScriptedPrompts inner;
            EXPECT_EQ(&CurrentPrompts(), &inner);
        }
        EXPECT_EQ(&CurrentPrompts(), &outer);
    }
    EXPECT_NE(dynamic_cast<QtPrompts*>(&CurrentPrompts()), nullptr);
}

TEST(ScriptedPrompts, SetPromptsReturnsThePreviousReplacement)
{
    ScriptedPrompts scripted;
    ScriptedPrompts other;
    // A null argument takes the replacement away, and the return value is the one that was in use:
    // the later of the two constructed.
    EXPECT_EQ(SetPrompts(nullptr), &other);
    EXPECT_NE(dynamic_cast<QtPrompts*>(&CurrentPrompts()), nullptr);
    // Null comes back because the Qt default does not count as a replacement. Putting `other` back
    // also lets both objects be destroyed in the state their constructors left.
    EXPECT_EQ(SetPrompts(&other), nullptr);
}

TEST(ScriptedPrompts, RecordsBoxesAndAnswersThemInTurn)
{
    ScriptedPrompts prompts;
    // Two answers are queued for three boxes, taken first in, first out.
    prompts.Answer(PromptAnswer::Yes);
    prompts.Answer(PromptAnswer::Cancel);
    int seen = 0;
    // The hook runs once for each box, with the recorded box as its argument; the count of 3 below
    // proves that it was not skipped.
    prompts.onBox = [&](const ScriptedPrompts::Box& box) {
        ++seen;
        EXPECT_EQ(box.caption, "Fejl");
    };

    Prompts& current = CurrentPrompts();
    EXPECT_EQ(current.MessageBox(nullptr, "Opdater?", "Fejl", PromptIcon::Question, PromptButtons::YesNo),
              PromptAnswer::Yes);
    EXPECT_EQ(current.MessageBox(nullptr, "Gem?", "Fejl", PromptIcon::Warning, PromptButtons::OkCancel),
              PromptAnswer::Cancel);
    // The queue is empty by now, and a box that has just an OK button is still answered with Ok.
    EXPECT_EQ(current.MessageBox(nullptr, "Kommunikationen fejlede", "Fejl", PromptIcon::Error, PromptButtons::Ok),
              PromptAnswer::Ok);

    EXPECT_EQ(seen, 3);
    // The size is asserted, not expected, because the indexing below would run past the end if a
    // box were missing.
    ASSERT_EQ(prompts.Boxes().size(), 3u);
    const ScriptedPrompts::Box& last = prompts.Boxes()[2];
    EXPECT_EQ(last.text, "Kommunikationen fejlede");
    EXPECT_EQ(last.icon, PromptIcon::Error);
    EXPECT_EQ(last.buttons, PromptButtons::Ok);
    EXPECT_EQ(prompts.Boxes()[0].icon, PromptIcon::Question);
    EXPECT_EQ(prompts.Boxes()[1].buttons, PromptButtons::OkCancel);
    EXPECT_EQ(prompts.Texts(), (QStringList{"Opdater?", "Gem?", "Kommunikationen fejlede"}));
}

TEST(ScriptedPrompts, RecordsFileDialogsAndCancelsWhenOutOfAnswers)
{
    ScriptedPrompts prompts;
    // One choice and one cancellation for three calls: the third call finds no answer left and has
    // to count as cancelled.
    prompts.ChooseFile("/tmp/sensor.xml");
    prompts.CancelFile();

    FileDialogRequest request;
    request.save = true;
    request.title = "Gem til fil";
    request.filter = "XML files (*.xml)";
    request.defaultExtension = "xml";
    request.proposedName = "sensor";

    // A marker value, so that a cancelled dialog that cleared or overwrote the path would be
    // noticed.
    QString path = "untouched";
    EXPECT_TRUE(CurrentPrompts().FileDialog(nullptr, request, path));
    EXPECT_EQ(path, "/tmp/sensor.xml");
    path = "untouched";
    EXPECT_FALSE(CurrentPrompts().FileDialog(nullptr, request, path));
    // A default request differs from the first two in its `save` flag, which is how the last check
    // tells the third record from the others.
    EXPECT_FALSE(CurrentPrompts().FileDialog(nullptr, FileDialogRequest{}, path));
    EXPECT_EQ(path, "untouched");

    ASSERT_EQ(prompts.FileRequests().size(), 3u);
    const FileDialogRequest& first = prompts.FileRequests()[0];
    EXPECT_TRUE(first.save);
    EXPECT_EQ(first.title, "Gem til fil");
    EXPECT_EQ(first.filter, "XML files (*.xml)");
    EXPECT_EQ(first.defaultExtension, "xml");
    EXPECT_EQ(first.proposedName, "sensor");
    EXPECT_FALSE(prompts.FileRequests()[2].save);
}

TEST(ScriptedPrompts, AnswersPrintDialogsWithAPdfFileOrCancels)
{
    ScriptedPrompts prompts;
    prompts.PrintToPdf("/tmp/report.pdf");
    prompts.CancelPrint();
    QString seen;
    // The hook gets the caller's own printer, so it can see what was set on it before the dialog,
    // here the document name.
    prompts.onPrintDialog = [&](QPrinter& printer) { seen = printer.docName(); };

    QPrinter printer;
    printer.setDocName("SIM0001");
    // Accepting sets the caller's printer to PDF output into the queued file, so whatever is then
    // printed lands there without a real printer.
    EXPECT_TRUE(CurrentPrompts().PrintDialog(nullptr, printer));
    EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
    EXPECT_EQ(printer.outputFileName(), "/tmp/report.pdf");
    EXPECT_EQ(seen, "SIM0001");
    // A fresh printer, since the first one already has an output file. Its first call uses the
    // queued cancellation and its second finds no answer; neither may set a file name.
    QPrinter other;
    EXPECT_FALSE(CurrentPrompts().PrintDialog(nullptr, other));
    EXPECT_FALSE(CurrentPrompts().PrintDialog(nullptr, other));
    EXPECT_TRUE(other.outputFileName().isEmpty());
    // Cancelled dialogs are counted as well: one accepted and two cancelled make 3.
    EXPECT_EQ(prompts.PrintDialogs(), 3);
}

// Runs `act` on the modal window as soon as it is shown.
template <class Window>
void WhenShown(std::function<void(Window*)> act)
{
    // A zero timer waits for the next run of the event loop, which is the one the modal dialog
    // starts. This must therefore be called before the blocking call. `act` is copied into the
    // timer, but whatever it captures by reference has to live until the dialog has closed.
    QTimer::singleShot(0, [act] {
        auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        act(window);
    });
}

// Each row gives the prompt's icon and buttons, the Qt ones expected for them, the button to press
// and the answer that must come back.
TEST(QtPrompts, MessageBoxShowsWhatItIsGivenAndReportsTheButton)
{
    struct Case {
        PromptIcon icon;
        PromptButtons buttons;
        QMessageBox::Icon boxIcon;
        QMessageBox::StandardButtons boxButtons;
        QMessageBox::StandardButton press; // NoButton: Escape
        PromptAnswer answer;
    };
    // The Escape rows fix what closing without a choice means: Cancel for OK and Cancel, No for
    // Yes and No, and Ok when that is the sole button.
    const Case cases[] = {
        {PromptIcon::Error, PromptButtons::Ok, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok,
         PromptAnswer::Ok},
        {PromptIcon::Warning, PromptButtons::OkCancel, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel,
         QMessageBox::Cancel, PromptAnswer::Cancel},
        {PromptIcon::Information, PromptButtons::OkCancel, QMessageBox::Information,
         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton, PromptAnswer::Cancel},
        {PromptIcon::Question, PromptButtons::YesNo, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes, PromptAnswer::Yes},
        {PromptIcon::None, PromptButtons::YesNo, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::NoButton, PromptAnswer::No},
        {PromptIcon::None, PromptButtons::Ok, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::NoButton,
         PromptAnswer::Ok},
    };
    QtPrompts prompts;
    for (const Case& c : cases) {
        bool shown = false;
        // Capturing `shown` and the row by reference works because MessageBox returns within the
        // same turn of the loop, after the timer has run.
        WhenShown<QMessageBox>([&](QMessageBox* box) {
            shown = true;
            // The escape is a Latin-1 byte, which is not valid UTF-8 by itself, so the text goes
            // through fromLatin1 on both sides.
            EXPECT_EQ(box->windowTitle(), QString::fromLatin1("Fejl \xE6"));
            EXPECT_EQ(box->text(), "Tekst");
            EXPECT_EQ(box->icon(), c.boxIcon);
            EXPECT_EQ(box->standardButtons(), c.boxButtons);
            // The first button is the default, as Enter would answer.
            EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()),
                      box->button(c.buttons == PromptButtons::YesNo ? QMessageBox::Yes : QMessageBox::Ok));
            if (c.press == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(c.press)->click();
        });
        EXPECT_EQ(prompts.MessageBox(nullptr, "Tekst", QString::fromLatin1("Fejl \xE6"), c.icon, c.buttons), c.answer);
        // Without this, prompts that returned the right answer without opening a box would pass,
        // as the checks above sit inside the timer.
        EXPECT_TRUE(shown);
    }
}

TEST(QtPrompts, SaveDialogAddsTheDefaultExtension)
{
    TempDir folder;
    // With an empty folder path the proposed name below would point at the root of the file
    // system.
    ASSERT_FALSE(folder.Path().empty());
    const QString dir = QString::fromStdString(folder.Path());

    FileDialogRequest request;
    request.save = true;
    request.title = "Gem til fil";
    request.filter = "XML files (*.xml)";
    request.defaultExtension = "xml";
    // The name is given without an extension, so the ".xml" in the resulting path can come from
    // the default suffix alone.
    request.proposedName = dir + "/hxr820b-settings";

    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Gem til fil");
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), QStringList{"XML files (*.xml)"});
        EXPECT_EQ(dialog->defaultSuffix(), "xml");
        // The call is virtual, so QFileDialog's own accept still runs through the base pointer.
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
    });
    QString path;
    EXPECT_TRUE(QtPrompts().FileDialog(nullptr, request, path));
    EXPECT_EQ(path, dir + "/hxr820b-settings.xml");
}

TEST(QtPrompts, OpenDialogReturnsTheChosenFileOrCancels)
{
    TempDir folder;
    // The file has to exist on disk, since a dialog in ExistingFile mode does not accept the name
    // of a missing one.
    const QString file = QString::fromStdString(folder.Write("a.xml", "<x/>"));

    FileDialogRequest request;
    request.title = "Hent fra fil";
    request.filter = "XML files (*.xml)";
    request.defaultExtension = "xml";

    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        dialog->selectFile(file);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
    });
    QString path;
    EXPECT_TRUE(QtPrompts().FileDialog(nullptr, request, path));
    EXPECT_EQ(path, file);

    // The first timer fired once and is spent, so the second dialog needs its own.
    WhenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    path = "untouched";
    EXPECT_FALSE(QtPrompts().FileDialog(nullptr, request, path));
    EXPECT_EQ(path, "untouched");
}

TEST(QtPrompts, PrintDialogOffersOnePageAndReportsTheAnswer)
{
    // Both answers go through the same checks: the dialog works on the caller's printer, and page
    // ranges and selections are not offered.
    for (const bool accept : {true, false}) {
        QPrinter printer;
        WhenShown<QPrintDialog>([&](QPrintDialog* dialog) {
            EXPECT_EQ(dialog->printer(), &printer);
            EXPECT_FALSE(dialog->testOption(QAbstractPrintDialog::PrintPageRange));
            EXPECT_FALSE(dialog->testOption(QAbstractPrintDialog::PrintSelection));
            if (accept)
                dialog->accept();
            else
                dialog->reject();
        });
        EXPECT_EQ(QtPrompts().PrintDialog(nullptr, printer), accept);
    }
}

} // namespace
