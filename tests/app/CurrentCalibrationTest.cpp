// The main window's current-calibration sequence against the simulated sensor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <functional>

#include "app/CCurrentDlg.h"
#include "app/HXR820BGuiDlg.h"
#include "common/LogCapture.h"
#include "sim/SimSensor.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/usb/FakeHid.h"

namespace {

// Each test starts with a window already connected to one simulated sensor, SIM0001. The window is
// declared last, so it is destroyed first, while the bus, transport and log it may use still
// exist.
class CurrentCalibration : public testing::Test {
protected:
    CurrentCalibration() : transport(bus)
    {
        auto model = std::make_unique<SimSensor>("SIM0001");
        // The model is about to be moved into the bus. The shared pointer keeps its records within
        // reach, so tests can alter them before the dialog opens and inspect them afterwards.
        memory = model->Memory();
        bus.Plug(std::move(model));
        window = std::make_unique<CHXR820BGuiDlg>(false, "", true);
        // The tick is delivered by a direct call, so no test waits for a real timer.
        window->OnTimer(CHXR820BGuiDlg::SupervisionTimerId); // connects and reads
    }
    // Clicks the button; `answer` acts on the dialog once it is open.
    void Calibrate(const std::function<void(CCurrentDlg&)>& answer)
    {
        // Queued before the click, because click() does not return until the modal dialog has
        // closed. The zero timer fires inside the dialog's own event loop, and `answer` must
        // therefore close the dialog, or the click never returns. A failed ASSERT in here leaves
        // only the lambda, not the test.
        QTimer::singleShot(0, [answer] {
            auto* dialog = qobject_cast<CCurrentDlg*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            answer(*dialog);
        });
        static_cast<QPushButton*>(window->Control(IdCurrentCalibration))->click();
    }
    static void Type(CCurrentDlg& dialog, int id, const char* text)
    {
        static_cast<QLineEdit*>(dialog.Control(id))->setText(text);
    }

    ScriptedPrompts prompts;
    SimBus bus;
    TransportOn transport;
    LogCapture log;
    std::shared_ptr<SimSensorMemory> memory;
    std::unique_ptr<CHXR820BGuiDlg> window;
};

TEST_F(CurrentCalibration, ConstantCurrentModeSetThenCleared)
{
    ASSERT_TRUE(window->m_connection);
    EXPECT_TRUE(window->Control(IdCurrentCalibration)->isVisibleTo(window.get()));
    // An unsent edit of the form does not go out with the calibration.
    static_cast<QLineEdit*>(window->Control(IdJto))->setText("2.00");
    // The factor has five decimals, so "1.00210" is stored as 100210. The mode box decides whether
    // the settings record gets ModeConstantCurrent.
    Calibrate([](CCurrentDlg& dialog) {
        Type(dialog, CCurrentDlg::IdOffset, "-25");
        Type(dialog, CCurrentDlg::IdFactor, "1.00210");
        Type(dialog, CCurrentDlg::IdConstantCurrent, "20000");
        static_cast<QCheckBox*>(dialog.Control(CCurrentDlg::IdConstantCurrentMode))->setChecked(true);
        dialog.accept();
    });
    EXPECT_EQ(memory->calibration.CurrentOffset, -25);
    EXPECT_EQ(memory->calibration.CurrentFactor, 100210);
    EXPECT_EQ(memory->settings.Mode, ModeConstantCurrent);
    EXPECT_EQ(memory->settings.ConstantCurrent, 20000);
    // Still 0 although the form shows "2.00": the settings written here come from the sensor's
    // values, not from the edited form.
    EXPECT_EQ(memory->settings.Jto, 0);
    std::size_t calib = log.Text().find("Set Calib");
    std::size_t settings = log.Text().find("Set settings");
    ASSERT_NE(calib, std::string::npos);
    EXPECT_LT(calib, settings); // calibration first
    // Constant-current mode is neither of the two modes the form offers, so both boxes are clear.
    EXPECT_FALSE(static_cast<QCheckBox*>(window->Control(IdTransmitterMode))->isChecked());
    EXPECT_FALSE(static_cast<QCheckBox*>(window->Control(IdSwitchMode))->isChecked());
    EXPECT_FALSE(window->Control(IdTt1)->isEnabled());
    EXPECT_FALSE(window->Control(IdSt)->isEnabled());

    // Unchecked again: back to transmitter mode, not switch mode.
    Calibrate([](CCurrentDlg& dialog) {
        // The reopened dialog must show the mode stored by the first round before it is cleared.
        EXPECT_TRUE(static_cast<QCheckBox*>(dialog.Control(CCurrentDlg::IdConstantCurrentMode))->isChecked());
        static_cast<QCheckBox*>(dialog.Control(CCurrentDlg::IdConstantCurrentMode))->setChecked(false);
        dialog.accept();
    });
    EXPECT_EQ(memory->settings.Mode, ModeTransmitter);
}

TEST_F(CurrentCalibration, ARejectedFieldKeepsTheDialogOpenAndCancelSendsNothing)
{
    // The counter tells how many requests the sensor answered. One more after cancelling means
    // that opening the dialog read the calibration and nothing else was exchanged.
    std::uint32_t repliesBefore = memory->repliesMade;
    Calibrate([this](CCurrentDlg& dialog) {
        // The offset takes whole numbers only, so "12.5" is refused and accept() returns with the
        // dialog open.
        Type(dialog, CCurrentDlg::IdOffset, "12.5");
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(prompts.Boxes().size(), 1u);
        EXPECT_EQ(prompts.Boxes()[0].text, "Indtastningsfejl i feltet: Offset");
        dialog.reject();
    });
    EXPECT_EQ(memory->repliesMade, repliesBefore + 1); // the calibration read alone
    EXPECT_FALSE(log.Contains("Set Calib"));
}

TEST_F(CurrentCalibration, NoDialogWithoutTheCalibration)
{
    // Flipping one bit makes the stored checksum disagree with the record, so the read fails and
    // the dialog must not appear.
    memory->calibration.Crc ^= 1;
    bool opened = false;
    // Closes whatever modal window turns up, so that click() returns and the test can fail on
    // `opened` instead of hanging.
    QTimer::singleShot(0, [&] {
        if (QApplication::activeModalWidget()) {
            opened = true;
            QApplication::activeModalWidget()->close();
        }
    });
    static_cast<QPushButton*>(window->Control(IdCurrentCalibration))->click();
    // With no dialog there was no nested event loop to run the queued probe. It has to run here,
    // while the local `opened` it refers to still exists.
    QApplication::processEvents();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(log.Contains("Calib crc error"));
}

TEST_F(CurrentCalibration, AnotherUnitConnectedUnderTheDialogGetsNothing)
{
    // A (offset 250, factor 105000) is swapped for B (-100, 98000) while
    // the dialog shows A's values; OK must not write A's into B.
    memory->calibration.CurrentOffset = 250;
    memory->calibration.CurrentFactor = 105000;
    // Seals the record again after the edits; with a checksum that does not match, the dialog
    // would not open.
    memory->calibration.Seal();
    auto other = std::make_unique<SimSensor>("SIM0002");
    auto b = other->Memory();
    b->calibration.CurrentOffset = -100;
    b->calibration.CurrentFactor = 98000;
    b->calibration.Seal();
    // Whole copies taken beforehand let memcmp detect a write to any byte of B, not just to the
    // two values changed above.
    const CalibrationRecord bBefore = b->calibration;
    const SettingsRecord bSettings = b->settings;
    window->SetLanguage(LanguageEnglish);
    Calibrate([&](CCurrentDlg& dialog) {
        bus.Unplug(bus.Paths().front());
        bus.Plug(std::move(other));
        // After two ticks the window holds SIM0002. One tick after an unplug leaves it without a
        // connection, as the next test shows.
        for (int tick = 0; tick < 2; ++tick) window->OnTimer(CHXR820BGuiDlg::SupervisionTimerId);
        ASSERT_TRUE(window->m_connection);
        ASSERT_STREQ(window->m_connection->serial, "SIM0002");
        dialog.accept();
    });
    // B's records are compared as well as the log, so a write that went unlogged would still be
    // noticed.
    EXPECT_EQ(std::memcmp(&b->calibration, &bBefore, sizeof bBefore), 0);
    EXPECT_EQ(std::memcmp(&b->settings, &bSettings, sizeof bSettings), 0);
    EXPECT_FALSE(log.Contains("Set Calib"));
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_TRUE(prompts.Boxes()[0].text.startsWith("The sensor was changed while the dialog was open (SIM0001 (ID "))
        << prompts.Boxes()[0].text.toStdString();
    EXPECT_TRUE(prompts.Boxes()[0].text.contains("-> SIM0002 (ID "));
    EXPECT_TRUE(prompts.Boxes()[0].text.contains("Nothing was written"));
    EXPECT_EQ(prompts.Boxes()[0].icon, PromptIcon::Error);
}

TEST_F(CurrentCalibration, NoUnitLeftUnderTheDialogGivesTheCommunicationError)
{
    Calibrate([&](CCurrentDlg& dialog) {
        bus.Unplug(bus.Paths().front());
        // A single tick is enough for the window to notice the loss, so OK finds no unit to write
        // to. This gives the plain communication error, not the message about a changed sensor.
        window->OnTimer(CHXR820BGuiDlg::SupervisionTimerId);
        ASSERT_FALSE(window->m_connection);
        dialog.accept();
    });
    EXPECT_FALSE(log.Contains("Set Calib"));
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_EQ(prompts.Boxes()[0].text, "Kommunikationen fejlede");
}

} // namespace
