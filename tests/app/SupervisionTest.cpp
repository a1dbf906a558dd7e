// The supervision timer's ticks, driven directly, with the simulated bus on
// virtual time.
#include <gtest/gtest.h>

#include <QCheckBox>

#include <cstring>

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

TEST_F(Supervision, NoPermissionIsToldOnce)
{
    FakeBackend locked;
    FakeInterface info = OneFakeDevice::Named("/dev/hidraw3");
    info.openError = EACCES;
    locked.interfaces = {info};
    HidBackend* previous = SetHidBackend(&locked);
    window->SetLanguage(LanguageEnglish);
    Tick(5);
    SetHidBackend(previous);
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_TRUE(prompts.Boxes()[0].text.contains("/dev/hidraw3"));
    EXPECT_TRUE(prompts.Boxes()[0].text.contains("70-hxr820b.rules"));
    EXPECT_EQ(prompts.Boxes()[0].caption, "Error");
}

TEST_F(Supervision, ASensorHeldByAnotherProgramIsToldOnce)
{
    FakeBackend held;
    FakeInterface info = OneFakeDevice::Named("/dev/hidraw5");
    info.openError = EBUSY;
    held.interfaces = {info};
    HidBackend* previous = SetHidBackend(&held);
    window->SetLanguage(LanguageEnglish);
    Tick(5);
    SetHidBackend(previous);
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_TRUE(prompts.Boxes()[0].text.startsWith("A sensor is connected, but another program is using it (/dev/hidraw5)"))
        << prompts.Boxes()[0].text.toStdString();
    EXPECT_EQ(prompts.Boxes()[0].icon, PromptIcon::Warning);
    EXPECT_FALSE(window->m_connection);
}

TEST_F(Supervision, TheAccessBoxForABootloaderComesWithTheSensorFilterBack)
{
    // Ticks run under the box: they must look for sensors then.
    FakeBackend locked;
    FakeInterface info = OneFakeDevice::Named("/dev/hidraw4");
    info.productId = BootloaderProductId;
    info.openError = EACCES;
    locked.interfaces = {info};
    HidBackend* previous = SetHidBackend(&locked);
    std::vector<DeviceFilter> filters;
    prompts.onBox = [&](const ScriptedPrompts::Box&) { filters.push_back(ActiveDeviceFilter()); };
    Tick(2);
    SetHidBackend(previous);
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_TRUE(prompts.Boxes()[0].text.contains("/dev/hidraw4"));
    EXPECT_EQ(filters[0].productId, SensorProductId);
}

} // namespace
