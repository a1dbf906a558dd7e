// The supervision timer's ticks, driven directly, with the simulated bus on
// virtual time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QStatusBar>

#include <chrono>
#include <cstring>
#include <thread>

#include "app/HXR820BGuiDlg.h"
#include "common/LogCapture.h"
#include "sim/ScriptedDevice.h"
#include "sim/SimBootloader.h"
#include "sim/SimSensor.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/usb/FakeHid.h"

namespace {

class Supervision : public testing::Test {
protected:
    Supervision() : transport(bus) { window = std::make_unique<CHXR820BGuiDlg>(false, "", true); }
    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            SleepMs(200);
            window->OnTimer(CHXR820BGuiDlg::SupervisionTimerId);
        }
    }
    bool FormEnabled() { return window->Control(IdSend)->isEnabled() && window->Control(IdJto)->isEnabled(); }

    ScriptedPrompts prompts;
    SimBus bus;
    TransportOn transport;
    LogCapture log;
    std::unique_ptr<CHXR820BGuiDlg> window;
};

TEST_F(Supervision, NothingThenASensorThenNothing)
{
    EXPECT_TRUE(window->SupervisionTimer().isActive());
    EXPECT_EQ(window->SupervisionTimer().interval(), 200);
    Tick(3);
    EXPECT_EQ(log.Count("No Connection"), 1);
    EXPECT_FALSE(FormEnabled());
    EXPECT_FALSE(window->PaneShowsConnected());

    std::string path = bus.Plug(std::make_unique<SimSensor>("SIM0001"));
    Tick();
    EXPECT_TRUE(log.Contains(" I Device connected: HXR820B SIM0001\n"));
    EXPECT_TRUE(window->m_connection);
    EXPECT_TRUE(FormEnabled());
    EXPECT_TRUE(window->PaneShowsConnected());
    EXPECT_TRUE(window->PaneText(PaneIdentity).startsWith("ID: "));
    EXPECT_EQ(window->PaneText(PaneFirmware), "FW: 2.04");
    EXPECT_TRUE(window->PaneText(PaneCurrent).endsWith(" mA"));
    EXPECT_TRUE(log.Contains("Got settings"));

    // Connected: every tick refreshes the status, nothing else.
    std::string before = log.Text();
    Tick(5);
    EXPECT_EQ(log.Text(), before);

    bus.Unplug(path);
    Tick();
    EXPECT_TRUE(log.Contains(" W SendReceive error\n"));
    EXPECT_EQ(log.Count("No Connection"), 2);
    EXPECT_FALSE(window->m_connection);
    EXPECT_FALSE(FormEnabled());
    EXPECT_FALSE(window->PaneShowsConnected());
    EXPECT_EQ(window->PaneText(PaneIdentity), "");
}

// A unit that drops out for a moment and comes back keeps what the user
// typed and had not sent; another unit refills the form.
TEST_F(Supervision, EditsNotSentOutliveAShortLossOfTheSameUnit)
{
    struct Case {
        const char* what;
        bool edit;
        bool sameUnit;
        const char* tt1;     // the field once a unit is back
        const char* message; // the status bar's
    } cases[] = {
        {"the same unit, edited", true, true, "12.5", "\xC6ndringer er ikke sendt"},
        {"another unit, edited", true, false, "0.0", ""},
        {"the same unit, nothing edited", false, true, "0.0", ""},
    };
    window->show();
    QApplication::setActiveWindow(window.get()); // the keyboard's window
    auto* tt1 = qobject_cast<QLineEdit*>(window->Control(IdTt1));
    auto* bar = window->findChild<QStatusBar*>();
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string serial = "SIM09" + std::to_string(10 + number++);
        auto model = std::make_unique<SimSensor>(serial);
        std::shared_ptr<SimSensorMemory> memory = model->Memory();
        bus.Plug(std::move(model));
        Tick(2);
        ASSERT_TRUE(window->m_connection);
        ASSERT_EQ(tt1->text(), "0.0");
        if (c.edit) tt1->setText("12.5");
        tt1->setFocus();
        bus.Unplug(bus.Paths().front());
        Tick();
        ASSERT_FALSE(window->m_connection);
        bus.Plug(c.sameUnit ? std::make_unique<SimSensor>(memory) : std::make_unique<SimSensor>(serial + "B"));
        Tick();
        ASSERT_TRUE(window->m_connection);
        EXPECT_EQ(tt1->text(), c.tt1);
        EXPECT_EQ(bar->currentMessage(), QString::fromLatin1(c.message));
        if (c.edit && c.sameUnit) {
            EXPECT_TRUE(tt1->hasFocus()) << "the focus went elsewhere";
            // The edits are real edits still: Send writes them.
            window->OnSend();
            EXPECT_EQ(memory->settings.Tt1, 1250);
        }
        bar->clearMessage();
        bus.Unplug(bus.Paths().front());
        Tick();
    }
}

// A unit driving a constant current says so over the panes, which go on
// showing its readings: the window is a line taller while it does. The mode
// is the unit's, not the mode boxes' before a send.
TEST_F(Supervision, ConstantCurrentIsShownOverThePanes)
{
    window->show();
    const int height = window->height();
    auto model = std::make_unique<SimSensor>("SIM0001");
    std::shared_ptr<SimSensorMemory> memory = model->Memory();
    memory->settings.Mode = ModeConstantCurrent;
    memory->settings.ConstantCurrent = 12345;
    memory->settings.Seal();
    std::string path = bus.Plug(std::move(model));
    Tick(2);
    ASSERT_TRUE(window->m_connection);
    EXPECT_EQ(window->NoteLineText(), QString::fromLatin1("Konstant str\xF8m: 12.345 mA"));
    EXPECT_GT(window->height(), height);
    EXPECT_TRUE(window->PaneText(PaneTemperature)
                    .endsWith(QString::fromLatin1(" \xB0"
                                                  "C")));
    window->SetLanguage(LanguageEnglish);
    Tick(2);
    EXPECT_EQ(window->NoteLineText(), "Constant current: 12.345 mA");

    // Clicked off in the form: still the unit's mode until it is sent.
    window->OnTransmitterModeClicked();
    Tick(2);
    EXPECT_EQ(window->NoteLineText(), "Constant current: 12.345 mA");
    window->OnSend();
    Tick(2);
    EXPECT_EQ(memory->settings.Mode, ModeTransmitter);
    EXPECT_EQ(window->NoteLineText(), "");
    EXPECT_EQ(window->height(), height);

    // The lowest current the unit takes, and a unit that goes.
    memory->settings.Mode = ModeConstantCurrent;
    memory->settings.ConstantCurrent = 3400;
    memory->settings.Seal();
    bus.Unplug(path);
    Tick(2);
    path = bus.Plug(std::make_unique<SimSensor>(memory));
    Tick(2);
    EXPECT_EQ(window->NoteLineText(), "Constant current: 3.400 mA");
    bus.Unplug(path);
    Tick(2);
    EXPECT_EQ(window->NoteLineText(), "");
    EXPECT_EQ(window->height(), height);
}

// A unit that does not answer is tried three times in a row, then only
// every 5 s (its time-outs held the window each tick); plugged in again, or
// another unit, it is tried at once.
TEST_F(Supervision, AUnitThatDoesNotAnswerIsTriedOnlyNowAndThen)
{
    SimFaults mute;
    mute.stalled = true;
    auto model = std::make_unique<SimSensor>("SIM0001");
    std::shared_ptr<SimSensorMemory> memory = model->Memory();
    std::string path = bus.Plug(std::move(model), mute);
    auto* bar = window->findChild<QStatusBar*>();
    Tick(3);
    EXPECT_EQ(log.Count("Device connected"), 3);
    EXPECT_EQ(bar->currentMessage(), QString::fromLatin1("Sensoren svarer ikke"));
    EXPECT_TRUE(log.Contains(" W Sensor SIM0001 does not answer: tried again every 5 s\n"));
    const std::uint32_t seen = bus.HostReportsSeen(path);
    Tick(20); // 4 s
    EXPECT_EQ(log.Count("Device connected"), 3);
    EXPECT_EQ(bus.HostReportsSeen(path), seen) << "nothing sent to it meanwhile";
    Tick(5); // past 5 s: one more try
    EXPECT_EQ(log.Count("Device connected"), 4);
    EXPECT_GT(bus.HostReportsSeen(path), seen);

    // Plugged in again (as a unit that answers now): tried at once.
    bus.Unplug(path);
    Tick();
    bus.Plug(std::make_unique<SimSensor>(memory));
    Tick(2);
    EXPECT_TRUE(window->m_connection);
    EXPECT_EQ(bar->currentMessage(), "");
}

TEST_F(Supervision, TwoSensorsEndTheApplication)
{
    bus.Plug(std::make_unique<SimSensor>("SIM0001"));
    bus.Plug(std::make_unique<SimSensor>("SIM0002"));
    Tick();
    EXPECT_TRUE(log.Contains(" W More than one!\n"));
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_EQ(prompts.Boxes()[0].text, QString::fromLatin1("Mere end \xE9n sensor er tilsluttet!"));
    EXPECT_EQ(prompts.Boxes()[0].caption, "Fejl");
    EXPECT_EQ(prompts.Boxes()[0].icon, PromptIcon::Error);
    EXPECT_FALSE(window->SupervisionTimer().isActive());
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_FALSE(window->m_connection);
    EXPECT_FALSE(log.Contains("Got settings")); // nothing was sent to either
}

TEST_F(Supervision, ABootloaderComesAndGoesAndASensorRestartsFromIt)
{
    std::string path = bus.Plug(std::make_unique<SimBootloader>("SIM0001"));
    Tick(3);
    EXPECT_EQ(log.Count(" I BL pressent\n"), 1);
    EXPECT_EQ(window->m_bootloaderPresent, 1);
    bus.Unplug(path);
    Tick(2);
    EXPECT_EQ(log.Count(" I BL gone\n"), 1);
    EXPECT_EQ(window->m_bootloaderPresent, 0);

    path = bus.Plug(std::make_unique<SimBootloader>("SIM0001"));
    Tick();
    bus.Unplug(path);
    bus.Plug(std::make_unique<SimSensor>("SIM0001"));
    Tick();
    EXPECT_TRUE(log.Contains(" I BL gone, due to sensor\n"));
    EXPECT_EQ(window->m_bootloaderPresent, 0);
    EXPECT_TRUE(FormEnabled());
}

TEST_F(Supervision, BurnModeStartsTheUpdateWhenABootloaderAppears)
{
    window = std::make_unique<CHXR820BGuiDlg>(true, "/tmp/fw.bin", false);
    int started = 0;
    window->burnModeUpdate = [&] { ++started; };
    bus.Plug(std::make_unique<SimBootloader>("SIM0001"));
    Tick(3);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ActiveDeviceFilter().productId, SensorProductId);
}

TEST_F(Supervision, ASensorThatAnswersItsStatusButNotItsSettings)
{
    auto model = std::make_unique<ScriptedDevice>("SIM0001");
    model->SetHandler([](const std::uint8_t* payload, SimContext& ctx) {
        CommandFrame request;
        std::memcpy(request.bytes, payload, FrameSize);
        if (request.Command() != CmdGetStatus) return;
        CommandFrame reply = CommandFrame::For(ReplyWord(CmdGetStatus));
        reply.Seal();
        ctx.Send(reply.bytes);
    });
    bus.Plug(std::move(model));
    Tick(3);
    EXPECT_EQ(log.Count("Device connected"), 3);
    EXPECT_EQ(log.Count("SendReceive error"), 3);
    EXPECT_EQ(log.Count("No Connection"), 4);
    EXPECT_FALSE(FormEnabled());
}

// A node busy for a moment (another window's probe opening it at the same
// time) is no device in use; in burn mode nobody waits for a box at all.
TEST_F(Supervision, ABusyMomentIsNotInUseAndBurnModeShowsNoBox)
{
    FakeBackend busy;
    FakeInterface info = OneFakeDevice::Named("/dev/hidraw7");
    info.openError = EBUSY;
    busy.interfaces = {info};
    HidBackend* previous = SetHidBackend(&busy);
    window->SetLanguage(LanguageEnglish);
    Tick(4);
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompts.Boxes().empty()) << "busy for four ticks";
    Tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.Boxes().size(), 1u) << "busy for five";
    SetHidBackend(previous);

    window = std::make_unique<CHXR820BGuiDlg>(true, "fw.bin", true);
    window->SetLanguage(LanguageEnglish);
    previous = SetHidBackend(&busy);
    Tick(5);
    QCoreApplication::processEvents();
    SetHidBackend(previous);
    EXPECT_EQ(prompts.Boxes().size(), 1u) << "no box in burn mode";
    // Said whole, on the line over the panes: it is too long for the bar.
    EXPECT_EQ(window->NoteLineText(), "A sensor is connected, but another program is using it (/dev/hidraw7).");
    EXPECT_TRUE(log.Contains(" W A sensor is connected, but another program is using it (/dev/hidraw7).\n"));
}

// The search goes on under the box: the holder lets go while the box is
// still up, and the window connects meanwhile.
TEST_F(Supervision, TheSearchGoesOnUnderTheBox)
{
    std::string path = bus.Plug(std::make_unique<SimSensor>("SIM0001"));
    int error = 0;
    std::unique_ptr<HidHandle> elsewhere = bus.Open(path, error);
    ASSERT_TRUE(elsewhere);
    bool connectedUnderTheBox = false;
    prompts.onBox = [&](const ScriptedPrompts::Box&) {
        elsewhere.reset(); // the other program lets go
        // The window's own timer, while the box is up; bounded.
        for (int i = 0; i < 5000 && !window->m_connection; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        connectedUnderTheBox = window->m_connection != nullptr;
    };
    // Everything from the window's own timer, as in use.
    window->SupervisionTimer().setInterval(1);
    for (int i = 0; i < 5000 && prompts.Boxes().empty(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_TRUE(connectedUnderTheBox);
}

TEST_F(Supervision, DevicesThatCannotBeOpenedAreToldOnceEach)
{
    // Five ticks under each box: it is shown once per device. The ticks that
    // run under a box must look for sensors, not take a bootloader for one.
    struct Case {
        const char* path;
        std::uint16_t product;
        int error;
        const char* starts;
    } cases[] = {
        {"/dev/hidraw3", SensorProductId, EACCES,
         "A sensor is connected, but this user may not open it (/dev/hidraw3)"},
        {"/dev/hidraw4", BootloaderProductId, EACCES,
         "A bootloader is connected, but this user may not open it (/dev/hidraw4)"},
        {"/dev/hidraw6", BootloaderProductId, EBUSY,
         "A bootloader is connected, but another program is using it (/dev/hidraw6)"},
        {"/dev/hidraw5", SensorProductId, EBUSY,
         "A sensor is connected, but another program is using it (/dev/hidraw5)"},
    };
    window->SetLanguage(LanguageEnglish);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FakeBackend unopenable;
        FakeInterface info = OneFakeDevice::Named(c.path);
        info.productId = c.product;
        info.openError = c.error;
        unopenable.interfaces = {info};
        HidBackend* previous = SetHidBackend(&unopenable);
        std::vector<DeviceFilter> filters;
        prompts.onBox = [&](const ScriptedPrompts::Box&) { filters.push_back(ActiveDeviceFilter()); };
        const std::size_t before = prompts.Boxes().size();
        Tick(5);
        SetHidBackend(previous);
        // The box comes once the tick has returned.
        EXPECT_EQ(prompts.Boxes().size(), before);
        QCoreApplication::processEvents();
        ASSERT_EQ(prompts.Boxes().size(), before + 1);
        const ScriptedPrompts::Box& box = prompts.Boxes().back();
        EXPECT_TRUE(box.text.startsWith(c.starts)) << box.text.toStdString();
        if (c.error == EACCES) {
            EXPECT_TRUE(box.text.contains("70-hxr820b.rules"));
        }
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.icon, PromptIcon::Warning);
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(filters[0].productId, SensorProductId);
        EXPECT_FALSE(window->m_connection);
    }
}

} // namespace
