// The current-calibration dialog offscreen: texts in both languages, the
// values shown from the record, the checks on OK and what OK and Cancel
// leave in the record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

#include "app/CCurrentDlg.h"
#include "app/CNumEdit.h"
#include "app/DialogTemplate.h"
#include "tests/app/ScriptedPrompts.h"

namespace {

// The expected texts hold Latin-1 bytes such as \xF8. Converting them implicitly to QString would
// read them as UTF-8, where that byte alone is invalid.
QString L1(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

// In order: factor 1.00210, offset -25, constant current 4000, constant-current mode off, Danish
// texts. Tests copy it and change single members, so a check against it shows whether the dialog
// touched the record.
const CurrentCalibParams SensorRecord{100210, -25, 4000, 0, 1};

// The dialog works on `record` through a pointer, and the tests read the outcome there. The record
// is declared before the dialog so that it outlives it.
class CurrentDlg : public testing::Test {
protected:
    // The dialog on `record`, shown (Enter and closing need a visible dialog).
    void Open(const CurrentCalibParams& initial)
    {
        // Filled in before the dialog is built, as the dialog takes its values and language from
        // it. Calling Open again replaces the previous dialog, so one test can go through several
        // records.
        record = initial;
        dialog = std::make_unique<CCurrentDlg>(&record);
        dialog->show();
    }
    // Labels, group boxes and buttons each keep their text under a different property. The button
    // case covers the check box too; any other kind of control gives an empty string.
    QString Text(int id)
    {
        QWidget* control = dialog->Control(id);
        if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
        if (auto* group = qobject_cast<QGroupBox*>(control)) return group->title();
        if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
        return {};
    }
    // Gives nullptr when the control is not a CNumEdit, which the fixed-size test checks for all
    // three fields.
    CNumEdit* Edit(int id) { return qobject_cast<CNumEdit*>(dialog->Control(id)); }
    QCheckBox* ModeBox() { return qobject_cast<QCheckBox*>(dialog->Control(CCurrentDlg::IdConstantCurrentMode)); }
    void Fill(const char* offset, const char* factor, const char* constantCurrent)
    {
        Edit(CCurrentDlg::IdOffset)->setText(offset);
        Edit(CCurrentDlg::IdFactor)->setText(factor);
        Edit(CCurrentDlg::IdConstantCurrent)->setText(constantCurrent);
    }
    // Still open, nothing returned and the record as it came in.
    void ExpectStillOpenAndUntouched(const CurrentCalibParams& initial)
    {
        // Visibility has to be checked as well as the result: 0 is the result of a dialog still
        // open, but also the value of QDialog::Rejected.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), 0);
        EXPECT_EQ(record.factor, initial.factor);
        EXPECT_EQ(record.offset, initial.offset);
        EXPECT_EQ(record.constantCurrent, initial.constantCurrent);
        EXPECT_EQ(record.constantCurrentMode, initial.constantCurrentMode);
    }

    ScriptedPrompts prompts;
    CurrentCalibParams record{};
    std::unique_ptr<CCurrentDlg> dialog;
};

TEST_F(CurrentDlg, TextsAndCaptionFollowTheRecordsLanguage)
{
    // The escape \xF8 ends at the following 'm', which is no hex digit. A text where a digit or a
    // letter from a to f follows would need its literal split in two.
    struct Row {
        int id;
        const char* danish;
        const char* english;
    } const rows[] = {
        {CCurrentDlg::IdOk, "Ok", "Ok"},
        {CCurrentDlg::IdOffsetLabel, "Offset", "Offset"},
        {CCurrentDlg::IdOffsetUnit, "uA", "uA"},
        {CCurrentDlg::IdFactorLabel, "Faktor", "Factor"},
        {CCurrentDlg::IdCalibrationGroup, "Str\xF8m kalibrering", "Current calibration"},
        {CCurrentDlg::IdConstantCurrentGroup, "Konstant str\xF8m", "Constant current"},
        {CCurrentDlg::IdConstantCurrentLabel, "Konstant str\xF8m", "Constant current"},
        {CCurrentDlg::IdConstantCurrentUnit, "uA", "uA"},
        {CCurrentDlg::IdConstantCurrentModeLabel, "Aktiver konstant str\xF8m mode", "Enable constant current mode"},
        {CCurrentDlg::IdConstantCurrentMode, "", ""},
    };
    // The flag is converted to int in the messages below because a std::uint8_t would be streamed
    // as a character.
    for (std::uint8_t danish : {1, 0}) {
        CurrentCalibParams params = SensorRecord;
        params.danish = danish;
        Open(params);
        EXPECT_EQ(dialog->windowTitle(), L1(danish ? "Str\xF8m kalibrering og test" : "Current calibration and test"));
        for (const Row& row : rows)
            EXPECT_EQ(Text(row.id), L1(danish ? row.danish : row.english))
                << "control " << row.id << ", danish " << int(danish);
        // A screen reader names each field by its label.
        EXPECT_EQ(dialog->Control(CCurrentDlg::IdFactor)->accessibleName(), L1(danish ? "Faktor" : "Factor"));
        // The check box has no text of its own; its caption is a separate label, so the accessible
        // name is what ties the two together.
        EXPECT_EQ(dialog->Control(CCurrentDlg::IdConstantCurrentMode)->accessibleName(),
                  L1(danish ? "Aktiver konstant str\xF8m mode" : "Enable constant current mode"));
    }
}

TEST_F(CurrentDlg, NoTextIsClippedInEitherLanguage)
{
    for (std::uint8_t danish : {1, 0}) {
        CurrentCalibParams params = SensorRecord;
        params.danish = danish;
        Open(params);
        // Both languages share one template, so each control must have room for the longer of its
        // two texts. The result lists the ids of those that do not fit.
        std::vector<int> clipped = ClippedControls(dialog->Controls(), CurrentDialogTemplate());
        EXPECT_TRUE(clipped.empty()) << "danish " << int(danish) << ", first clipped control "
                                     << (clipped.empty() ? 0 : clipped[0]);
    }
}

TEST_F(CurrentDlg, IsAFixedSizeDialogWithOkAsDefault)
{
    Open(SensorRecord);
    // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    const Qt::WindowFlags flags = dialog->windowFlags();
    // The mask covers three buttons at once; a single one of them being present makes the check
    // fail.
    EXPECT_FALSE(flags &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(qobject_cast<QPushButton*>(dialog->Control(CCurrentDlg::IdOk))->isDefault());
    for (int id : {CCurrentDlg::IdOffset, CCurrentDlg::IdFactor, CCurrentDlg::IdConstantCurrent}) {
        ASSERT_NE(Edit(id), nullptr) << id;
        EXPECT_TRUE(Edit(id)->alignment() & Qt::AlignRight) << id;
    }
}

TEST_F(CurrentDlg, ShowsTheRecordsValuesInTheFieldsRanges)
{
    // Limits are in scaled units: 80000 to 120000 at scale 100000 is a factor of 0.8 to 1.2. The
    // record's 100210 is shown as "1.00210", trailing zero included, while scale 1 shows whole
    // numbers.
    struct Row {
        int id;
        std::int32_t minimum, maximum, scale;
        const char* shown;
    } const rows[] = {
        {CCurrentDlg::IdOffset, -1000, 1000, 1, "-25"},
        {CCurrentDlg::IdFactor, 80000, 120000, 100000, "1.00210"},
        {CCurrentDlg::IdConstantCurrent, 3400, 34000, 1, "4000"},
    };
    Open(SensorRecord);
    for (const Row& row : rows) {
        const NumField& field = Edit(row.id)->Field();
        EXPECT_EQ(field.Minimum(), row.minimum) << row.id;
        EXPECT_EQ(field.Maximum(), row.maximum) << row.id;
        EXPECT_EQ(field.Scale(), row.scale) << row.id;
        EXPECT_EQ(Edit(row.id)->text(), row.shown) << row.id;
    }
    EXPECT_FALSE(ModeBox()->isChecked());

    // SensorRecord has the mode off, so a second dialog is needed to see the box follow the flag.
    CurrentCalibParams inMode = SensorRecord;
    inMode.constantCurrentMode = 1;
    Open(inMode);
    EXPECT_TRUE(ModeBox()->isChecked());
}

// Each rejected field is named in the record's language; the others hold
// accepted values so the field at hand is the first problem.
TEST_F(CurrentDlg, RejectedFieldIsNamedAndTheDialogStaysOpen)
{
    // The values sit just outside what is accepted: 1001 is one above the offset's maximum,
    // 0.79999 (79999) one below the factor's minimum and 3399 one below the current's. "1.200001"
    // has six decimals where the scale holds five; dropping the last digit would wrongly turn it
    // into the accepted 1.20000. "12.5" has a decimal where the offset allows none.
    struct Case {
        const char* offset;
        const char* factor;
        const char* constantCurrent;
        const char* danishMessage;
        const char* englishMessage;
    } const cases[] = {
        {"12.5", "1", "4000", "Indtastningsfejl i feltet: Offset", "Value error in field: Offset"},
        {"1001", "1", "4000", "Indtastningsfejl i feltet: Offset", "Value error in field: Offset"},
        {"0", "1.200001", "4000", "Indtastningsfejl i feltet: Faktor", "Value error in field: Factor"},
        {"0", "0.79999", "4000", "Indtastningsfejl i feltet: Faktor", "Value error in field: Factor"},
        {"0", "1", "3399", "Indtastningsfejl i feltet: Konstant str\xF8m", "Value error in field: Constant current"},
        {"0", "1", "", "Indtastningsfejl i feltet: Konstant str\xF8m", "Value error in field: Constant current"},
        // All three wrong: only the first is reported.
        {"x", "2", "1", "Indtastningsfejl i feltet: Offset", "Value error in field: Offset"},
        {"0", "2", "1", "Indtastningsfejl i feltet: Faktor", "Value error in field: Factor"},
    };
    for (const Case& c : cases) {
        for (std::uint8_t danish : {1, 0}) {
            CurrentCalibParams params = SensorRecord;
            params.danish = danish;
            Open(params);
            Fill(c.offset, c.factor, c.constantCurrent);
            // The prompts pile up over all cases and both languages, so each round checks for
            // exactly one more than before.
            const size_t before = prompts.Boxes().size();
            dialog->accept();

            ASSERT_EQ(prompts.Boxes().size(), before + 1) << c.offset << " " << c.factor << " " << c.constantCurrent;
            const ScriptedPrompts::Box& box = prompts.Boxes().back();
            EXPECT_EQ(box.text, L1(danish ? c.danishMessage : c.englishMessage));
            EXPECT_EQ(box.caption, danish ? "Fejl" : "Error");
            EXPECT_EQ(box.icon, PromptIcon::Warning);
            EXPECT_EQ(box.buttons, PromptButtons::Ok);
            // A rejected field must also hold back the accepted ones, so the record may not be
            // partly filled.
            ExpectStillOpenAndUntouched(params);
            // The user's input stays for correcting.
            EXPECT_EQ(Edit(CCurrentDlg::IdFactor)->text(), c.factor);
        }
    }
}

TEST_F(CurrentDlg, OkStoresTheValuesAndTheModeFlag)
{
    // The first two rows use the ends of the ranges, which are themselves accepted: 0.8 gives
    // 80000 and 1.2 gives 120000. 0.99999 must come out as exactly 99999, without a rounding error
    // in the last digit. 34000 is above 32767, so the current needs an unsigned 16-bit member.
    struct Case {
        const char* offset;
        const char* factor;
        const char* constantCurrent;
        bool modeChecked;
        std::int16_t offsetStored;
        std::int32_t factorStored;
        std::uint16_t constantCurrentStored;
    } const cases[] = {
        {"12", "1.2", "3400", true, 12, 120000, 3400},
        {"-1000", "0.8", "34000", false, -1000, 80000, 34000},
        {"1000", "0.99999", "12345", true, 1000, 99999, 12345},
    };
    for (const Case& c : cases) {
        CurrentCalibParams params = SensorRecord;
        // Starts from the opposite state, so that the one click below ends in the wanted one and
        // the flag in the record really has to change.
        params.constantCurrentMode = c.modeChecked ? 0 : 1; // the box is toggled
        Open(params);
        Fill(c.offset, c.factor, c.constantCurrent);
        ModeBox()->click();
        // Stops here if the click did not toggle the box, as the stored flag would then prove
        // nothing.
        ASSERT_EQ(ModeBox()->isChecked(), c.modeChecked);
        QTest::mouseClick(dialog->Control(CCurrentDlg::IdOk), Qt::LeftButton);

        EXPECT_EQ(dialog->result(), QDialog::Accepted) << c.factor;
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(record.offset, c.offsetStored);
        EXPECT_EQ(record.factor, c.factorStored);
        EXPECT_EQ(record.constantCurrent, c.constantCurrentStored);
        EXPECT_EQ(record.constantCurrentMode, c.modeChecked ? 1 : 0);
        // The language flag is input only; OK must leave it as it was.
        EXPECT_EQ(record.danish, 1);
    }
    EXPECT_TRUE(prompts.Boxes().empty());
}

TEST_F(CurrentDlg, EnterIsOk)
{
    Open(SensorRecord);
    Edit(CCurrentDlg::IdFactor)->setText("1.2");
    // Key_Return is the main Enter key and Key_Enter the one on the keypad. Both are sent to an
    // edit field and must reach the default button from there.
    QTest::keyClick(Edit(CCurrentDlg::IdFactor), Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(record.factor, 120000);

    Open(SensorRecord);
    // 1.3 is 130000, above the maximum of 120000, so this Enter must run the same checks as a
    // click on OK.
    Edit(CCurrentDlg::IdFactor)->setText("1.3");
    QTest::keyClick(Edit(CCurrentDlg::IdFactor), Qt::Key_Enter);
    // The full list holds one text, which also shows that the first, accepted Enter raised no
    // prompt.
    EXPECT_EQ(prompts.Texts(), QStringList{"Indtastningsfejl i feltet: Faktor"});
    ExpectStillOpenAndUntouched(SensorRecord);
}

TEST_F(CurrentDlg, EscapeAndTheCloseBoxCancelAndKeepTheRecord)
{
    Open(SensorRecord);
    // Values that OK would accept, so only the cancelling can be what keeps them out of the
    // record.
    Fill("1", "1.1", "5000");
    ModeBox()->click();
    QTest::keyClick(Edit(CCurrentDlg::IdOffset), Qt::Key_Escape);
    // A dialog that is still open also has the result 0, so it is the visibility check that shows
    // Escape closed it.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(record.factor, SensorRecord.factor);
    EXPECT_EQ(record.offset, SensorRecord.offset);
    EXPECT_EQ(record.constantCurrent, SensorRecord.constantCurrent);
    EXPECT_EQ(record.constantCurrentMode, 0);

    Open(SensorRecord);
    // An invalid field does not hold up cancelling.
    Fill("x", "", "");
    // QDialog turns close() into a rejection, the same path as the close box in the title bar.
    dialog->close();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(prompts.Boxes().empty());
}

TEST_F(CurrentDlg, HelpRequestsShowNothing)
{
    Open(SensorRecord);
    // Help can be asked for by F1, by Shift+F1 and by the two What's This events, so each is
    // tried. sendEvent delivers at once and does not take ownership, which allows events on the
    // stack.
    QTest::keyClick(dialog.get(), Qt::Key_F1);
    QTest::keyClick(dialog.get(), Qt::Key_F1, Qt::ShiftModifier);
    QEvent whatsThis(QEvent::WhatsThis);
    QApplication::sendEvent(dialog.get(), &whatsThis);
    QEvent enterMode(QEvent::EnterWhatsThisMode);
    QApplication::sendEvent(dialog.get(), &enterMode);

    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_TRUE(prompts.Boxes().empty());
    // The list also contains hidden top-level widgets, so only a visible one other than the dialog
    // counts as a help window.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != dialog.get()) {
            EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
        }
    }
}

} // namespace
