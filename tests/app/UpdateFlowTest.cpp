// The firmware update from the window and in burn mode, against the
// simulated sensor and bootloader. The worker's thread alone uses the
// virtual clock while it runs; the window thread polls it from the progress
// dialog's timer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>

#include "app/CWaitDlg.h"
#include "app/HXR820BGuiDlg.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "firmware/BootProtocol.h"
#include "firmware/FirmwareImage.h"
#include "sim/SimBootloader.h"
#include "sim/SimSensor.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/usb/FakeHid.h"

namespace {

constexpr char NewVersion[] = "2.07 03.12.2026";

// Virtual time in which other threads than the window's wait at a gate
// until the test opens it: the update worker then stays running for as long
// as the test looks at the window.
class GatedClock final : public Clock {
public:
    explicit GatedClock(Clock& inner) : inner_(inner), window_(std::this_thread::get_id()) {}
    ~GatedClock() override { Open(); }
    std::uint64_t NowMicros() override { return inner_.NowMicros(); }
    int Wait(pollfd* fds, unsigned count, std::uint64_t deadlineMicros) override
    {
        if (std::this_thread::get_id() != window_) {
            std::unique_lock<std::mutex> hold(lock_);
            opened_.wait(hold, [this] { return open_; });
        } else if (IsOpen()) {
            // Once the worker runs, both threads move the virtual clock. The
            // window's waits give the worker real time first: on a busy
            // machine its steps could otherwise run virtual time past the
            // worker's deadlines while the worker is not scheduled.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return inner_.Wait(fds, count, deadlineMicros);
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        opened_.notify_all();
    }
    bool IsOpen()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return open_;
    }

private:
    Clock& inner_;
    std::thread::id window_;
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

class UpdateFlow : public testing::Test {
protected:
    UpdateFlow() : transport(bus)
    {
        std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), NewVersion);
        imagePath = dir.Write("new.bin", std::string(image.begin(), image.end()));
    }
    void Open(bool burnMode, const std::string& burnFile = "")
    {
        window = std::make_unique<CHXR820BGuiDlg>(burnMode, burnFile, false);
    }
    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            SleepMs(200);
            window->OnTimer(CHXR820BGuiDlg::SupervisionTimerId);
        }
    }
    // The window open on a bootloader, its update button unlocked, and the
    // image chosen in the file dialog to come.
    void ReadyToUpdate()
    {
        Open(false);
        window->show();
        Tick();
        ASSERT_EQ(window->m_bootloaderPresent, 1);
        window->m_firmwareButtonUnlocked = 1;
        window->EnableForm(false);
        prompts.ChooseFile(QString::fromStdString(imagePath));
    }
    void ExpectSupervisionBack()
    {
        EXPECT_TRUE(window->SupervisionTimer().isActive());
        EXPECT_EQ(ActiveDeviceFilter().productId, SensorProductId);
        EXPECT_EQ(ActiveDeviceFilter().matchBits, std::uint32_t(MatchVid | MatchPid));
    }

    TempDir dir;
    std::string imagePath;
    ScriptedPrompts prompts;
    SimBus bus;
    TransportOn transport;
    LogCapture log;
    std::unique_ptr<CHXR820BGuiDlg> window;
};

TEST_F(UpdateFlow, AConnectedSensorIsSentIntoItsBootloaderAndComesBackUpdated)
{
    auto sensor = std::make_unique<SimSensor>("SIM0001");
    auto memory = sensor->Memory();
    bus.Plug(std::move(sensor));
    bus.Plug(std::make_unique<SimBootloader>("SIM0099")); // another unit's: not to be taken
    Open(false);
    Tick();
    ASSERT_TRUE(window->m_connection);
    window->m_firmwareButtonUnlocked = 1;
    window->EnableForm(true);
    ASSERT_TRUE(window->Control(IdUpdateFirmware)->isEnabled());
    prompts.ChooseFile(QString::fromStdString(imagePath));
    static_cast<QPushButton*>(window->Control(IdUpdateFirmware))->click();

    ASSERT_EQ(prompts.FileRequests().size(), 1u);
    EXPECT_EQ(prompts.FileRequests()[0].title, QString::fromLatin1("V\xE6lg HXR820B firmware fil"));
    EXPECT_EQ(prompts.FileRequests()[0].defaultExtension, "bin");
    for (const char* line : {" I Enter bootloader\n", " I Fw update start\n", " I Result: 1\n"})
        EXPECT_TRUE(log.Contains(line)) << line << log.Text();
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_EQ(prompts.Boxes()[0].text, QString::fromLatin1("Opdatering er fuldf\xF8rt"));
    EXPECT_EQ(prompts.Boxes()[0].caption, "Firmware opdatering");
    EXPECT_EQ(prompts.Boxes()[0].icon, PromptIcon::None);
    EXPECT_EQ(ImageVersionText(memory->flash), NewVersion);
    ExpectSupervisionBack();

    SleepMs(1000);
    Tick();
    ASSERT_TRUE(window->m_connection);
    EXPECT_STREQ(window->m_connection->serial, "SIM0001");
    EXPECT_EQ(window->PaneText(PaneFirmware), "FW: 2.07");
}

TEST_F(UpdateFlow, ABootloaderAloneIsTakenWithThePlainFilterAndAFailureIsShown)
{
    auto bootloader = std::make_unique<SimBootloader>("SIM0001");
    bootloader->Memory()->bootFaults.silent = true;
    bus.Plug(std::move(bootloader));
    Open(false);
    Tick();
    ASSERT_EQ(window->m_bootloaderPresent, 1);
    window->SetLanguage(LanguageEnglish);
    window->m_firmwareButtonUnlocked = 1;
    prompts.ChooseFile(QString::fromStdString(imagePath));
    window->OnUpdateFirmware();
    EXPECT_FALSE(log.Contains("Enter bootloader"));
    EXPECT_TRUE(log.Contains(" I Result: 6\n"));
    EXPECT_EQ(log.Count("Update failed, retry"), 2);
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_EQ(prompts.Boxes()[0].text, "Updating firmware failed (00000006)");
    EXPECT_EQ(prompts.Boxes()[0].caption, "Firmware update");
    EXPECT_EQ(prompts.Boxes()[0].icon, PromptIcon::Error);
    ExpectSupervisionBack();
}

TEST_F(UpdateFlow, AnotherUnitConnectedWhileTheFileIsChosenIsNotUpdated)
{
    bus.Plug(std::make_unique<SimSensor>("SIM0001"));
    auto other = std::make_unique<SimSensor>("SIM0002");
    auto b = other->Memory();
    Open(false);
    Tick();
    ASSERT_TRUE(window->m_connection);
    window->m_firmwareButtonUnlocked = 1;
    window->EnableForm(true);
    prompts.ChooseFile(QString::fromStdString(imagePath));
    prompts.onFileDialog = [&](const FileDialogRequest&) {
        bus.Unplug(bus.Paths().front());
        bus.Plug(std::move(other));
        Tick(2);
        ASSERT_STREQ(window->m_connection->serial, "SIM0002");
    };
    window->OnUpdateFirmware();
    EXPECT_FALSE(log.Contains("Enter bootloader"));
    EXPECT_FALSE(log.Contains("Fw update start"));
    EXPECT_NE(ImageVersionText(b->flash), NewVersion);
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_TRUE(prompts.Boxes()[0].text.startsWith(QString::fromLatin1("Sensoren blev skiftet, mens dialogen var \xE5"
                                                                       "ben (SIM0001 (ID ")));
    EXPECT_TRUE(window->SupervisionTimer().isActive());
    EXPECT_TRUE(window->m_connection);
}

TEST_F(UpdateFlow, NotAllowedOrCancelledIsSilent)
{
    bus.Plug(std::make_unique<SimSensor>("SIM0001"));
    Open(false);
    Tick();
    window->OnUpdateFirmware(); // locked
    window->m_firmwareButtonUnlocked = 1;
    window->OnUpdateFirmware(); // the file dialog cancelled
    EXPECT_EQ(prompts.FileRequests().size(), 1u);
    EXPECT_TRUE(prompts.Boxes().empty());
    EXPECT_TRUE(window->m_connection);
    EXPECT_TRUE(window->SupervisionTimer().isActive());
}

TEST_F(UpdateFlow, BurnModeRefusesAWrongFileWithOneBox)
{
    // Which file was tried (the one the command line named) and why; one
    // that is not there is no invalid file.
    const std::string wrong = dir.Write("short.bin", "not firmware");
    const std::string missing = dir.Path() + "/hxr820b";
    const struct {
        std::string path;
        QString text;
    } cases[] = {
        {wrong, QString::fromStdString("Ugyldig firmware-fil\n" + wrong) +
                    QString::fromLatin1(": forkert st\xF8rrelse: 12 bytes, skal v\xE6re 28672")},
        {missing, QString::fromLatin1("Firmware-filen kan ikke l\xE6ses\n") + QString::fromStdString(missing) +
                      ": No such file or directory"},
    };
    bus.Plug(std::make_unique<SimBootloader>("SIM0001"));
    std::size_t boxes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Open(true, c.path);
        Tick();
        EXPECT_TRUE(log.Contains(" I Burnmode Firmware update\n"));
        ASSERT_EQ(prompts.Boxes().size(), ++boxes);
        EXPECT_EQ(prompts.Boxes().back().text, c.text);
        EXPECT_EQ(prompts.Boxes().back().icon, PromptIcon::Warning);
        EXPECT_FALSE(log.Contains("Fw update start"));
        EXPECT_TRUE(window->SupervisionTimer().isActive());
    }
}

TEST_F(UpdateFlow, BurnModeBurnsEachBootloaderThatShowsUpWithoutAQuestion)
{
    auto first = std::make_unique<SimBootloader>("SIM0001");
    auto firstMemory = first->Memory();
    bus.Plug(std::move(first));
    Open(true, imagePath);
    Tick();
    EXPECT_TRUE(log.Contains(" I Result: 1\n"));
    EXPECT_TRUE(prompts.Boxes().empty());
    ExpectSupervisionBack();
    SleepMs(1000);
    Tick();
    ASSERT_TRUE(window->m_connection); // booted into the new firmware
    EXPECT_EQ(firstMemory->firmwareText, NewVersion);

    // The next unit comes in bootloader mode once the first is unplugged.
    bus.Unplug(bus.Paths().front());
    Tick();
    auto second = std::make_unique<SimBootloader>("SIM0002");
    auto secondMemory = second->Memory();
    second->Memory()->bootFaults.silent = true;
    bus.Plug(std::move(second));
    Tick();
    EXPECT_EQ(log.Count(" I Result: "), 2);
    EXPECT_TRUE(log.Contains(" I Result: 6\n"));
    ASSERT_EQ(prompts.Boxes().size(), 1u); // failure: the burn-mode box alone
    EXPECT_EQ(prompts.Boxes()[0].text, "Burnmode firmware update failed (00000006)");
    EXPECT_EQ(prompts.Boxes()[0].caption, "UPDATE FAILED");
    EXPECT_EQ(prompts.Boxes()[0].icon, PromptIcon::Error);
    ExpectSupervisionBack();
}

// An image deeper than 259 bytes of path (the limit of other systems, not
// of this one) is burnt from its whole path, chosen in the dialog and on
// burn mode's command line alike.
TEST_F(UpdateFlow, AnImageWithALongPathIsBurnt)
{
    const std::string folder = dir.DeepFolder(300);
    ASSERT_FALSE(folder.empty());
    const std::string longPath = folder + "/hxr820b_2.07.bin";
    ASSERT_EQ(std::rename(imagePath.c_str(), longPath.c_str()), 0);
    imagePath = longPath;
    for (bool burnMode : {false, true}) {
        SCOPED_TRACE(burnMode ? "burn mode" : "chosen in the dialog");
        log.Clear();
        auto model = std::make_unique<SimBootloader>(burnMode ? "SIM0002" : "SIM0001");
        auto memory = model->Memory();
        const std::string path = bus.Plug(std::move(model));
        if (burnMode) {
            Open(true, imagePath);
            Tick();
        } else {
            ASSERT_NO_FATAL_FAILURE(ReadyToUpdate());
            static_cast<QPushButton*>(window->Control(IdUpdateFirmware))->click();
        }
        EXPECT_TRUE(log.Contains(" I Result: 1\n")) << log.Text();
        EXPECT_FALSE(log.Contains("does not exist"));
        EXPECT_EQ(ImageVersionText(memory->flash), NewVersion);
        bus.Unplug(path);
        Tick();
    }
}

// Everything a user could do to the window while an update runs: each
// button by mouse, Enter and Space (enabled, so only the guard stops them),
// the language box, the unit buttons and (once the worker runs) the close
// box; a close before it starts is a test of its own.
class UpdateGuard : public UpdateFlow {
protected:
    void TryEverything(bool close)
    {
        tried = true;
        const std::size_t files = prompts.FileRequests().size();
        const std::size_t boxes = prompts.Boxes().size();
        // The one button the form's rules leave enabled is off while it runs.
        EXPECT_FALSE(window->Control(IdTrend)->isEnabled());
        for (int id : {IdSend, IdLoadFile, IdSaveFile, IdReport, IdCurrentCalibration, IdUpdateFirmware, IdTrend}) {
            QWidget* button = window->Control(id);
            button->setEnabled(true);
            QTest::mouseClick(button, Qt::LeftButton);
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Return);
            QTest::keyClick(button, Qt::Key_Space);
        }
        // The bottom row's keys as well.
        for (Qt::Key key : {Qt::Key_S, Qt::Key_O, Qt::Key_Return, Qt::Key_T})
            QTest::keyClick(window.get(), key, Qt::ControlModifier);
        QTest::keyClick(window->Control(IdLanguageBox), Qt::Key_Down);
        QTest::mouseClick(window->Control(IdFahrenheit), Qt::LeftButton);
        if (close) window->close();

        EXPECT_EQ(prompts.FileRequests().size(), files);
        EXPECT_EQ(prompts.Boxes().size(), boxes);
        EXPECT_EQ(window->OpenTrendWindow(), nullptr);
        EXPECT_EQ(static_cast<QComboBox*>(window->Control(IdLanguageBox))->currentIndex(), 0);
        EXPECT_EQ(window->m_language, LanguageDanish);
        EXPECT_EQ(window->m_fahrenheit, 0);
        EXPECT_TRUE(window->isVisible()) << "closed under the running update";
        EXPECT_EQ(log.Count("Burnmode Firmware update"), burnMode ? 1 : 0);
        EXPECT_FALSE(log.Contains("Set settings"));
        EXPECT_FALSE(log.Contains("Calib"));
    }
    void ExpectOneUpdate()
    {
        EXPECT_TRUE(tried);
        EXPECT_TRUE(window->Control(IdTrend)->isEnabled());
        EXPECT_EQ(log.Count(" I Fw update start\n"), 1);
        EXPECT_EQ(log.Count(" I Result: "), 1);
        EXPECT_TRUE(log.Contains(" I Result: 1\n"));
        EXPECT_FALSE(log.Contains("LOCK timeout"));
    }

    bool burnMode = false;
    bool tried = false;
};

TEST_F(UpdateGuard, NothingStartsDuringBurnModesPause)
{
    burnMode = true;
    bus.Plug(std::make_unique<SimBootloader>("SIM0001"));
    Open(true, imagePath);
    window->show();
    // Runs in the flow's first pause, before the worker starts.
    QTimer::singleShot(0, window.get(), [this] {
        EXPECT_TRUE(window->UpdateRunning());
        EXPECT_FALSE(log.Contains("Fw update start"));
        TryEverything(false);
    });
    Tick();
    ExpectOneUpdate();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(UpdateGuard, AStopDuringBurnModesPauseStartsNoBurn)
{
    // SIGTERM (or the close box) while the unit settles: it is left as it
    // came, and the window closes.
    auto bootloader = std::make_unique<SimBootloader>("SIM0001");
    auto memory = bootloader->Memory();
    bus.Plug(std::move(bootloader));
    Open(true, imagePath);
    window->show();
    QTimer::singleShot(0, window.get(), [this] { window->reject(); });
    Tick();
    EXPECT_TRUE(log.Contains(" I Stop requested, update not started\n"));
    EXPECT_FALSE(log.Contains("Fw update start"));
    EXPECT_EQ(memory->bootCounters.packets, 0u);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ActiveDeviceFilter().productId, SensorProductId);
}

TEST_F(UpdateGuard, NothingStartsWhileTheFlowWaitsForTheWorker)
{
    GatedClock gate(transport.Clock());
    ScopedClock useGate(gate);
    bus.Plug(std::make_unique<SimBootloader>("SIM0001"));
    ASSERT_NO_FATAL_FAILURE(ReadyToUpdate());
    // Enter ends the progress dialog while the worker (held at the gate)
    // runs on; the flow then waits for it, painting the window.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, window.get(), [&] {
        if (auto* progress = qobject_cast<CWaitDlg*>(QApplication::activeModalWidget())) {
            QTest::keyClick(progress, Qt::Key_Return);
        } else if (!tried && log.Contains(" W Not done: ")) {
            TryEverything(true);
            gate.Open();
        }
    });
    poll.start(1);
    QTest::mouseClick(window->Control(IdUpdateFirmware), Qt::LeftButton);
    poll.stop();
    gate.Open();
    ExpectOneUpdate();
    // The close asked for meanwhile is carried out once the update ended.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_EQ(prompts.Boxes()[0].text, QString::fromLatin1("Opdatering er fuldf\xF8rt"));
}

// The update held at two points until the test lets it go: the bootloader
// marks them (its first packet, when the worker still waits for it, and a
// block half way through the burn), and the clock below holds the worker
// at its next wait.
struct Hold {
    std::mutex lock;
    std::condition_variable changed;
    int reached = 0; // 1: the first packet, 2: the block
    int released = 0;
    bool Held()
    {
        std::lock_guard<std::mutex> held(lock);
        return reached > released;
    }
    void Release()
    {
        std::lock_guard<std::mutex> held(lock);
        ++released;
        changed.notify_all();
    }
};

class MarkingBootloader final : public SimDevice {
public:
    MarkingBootloader(const std::string& serial, std::shared_ptr<Hold> hold) : inner_(serial), hold_(std::move(hold)) {}
    SimIdentity Identity() const override { return inner_.Identity(); }
    void OnPlugged(SimContext& ctx) override { inner_.OnPlugged(ctx); }
    void OnTimer(SimContext& ctx) override { inner_.OnTimer(ctx); }
    void OnHostReport(const std::uint8_t* payload, SimContext& ctx) override
    {
        const bool block = std::memcmp(payload, BootMarker, 4) == 0 && (payload[4] | payload[5] << 8) == CmdFlashBlock;
        if (++packets_ == 1 || (block && ++blocks_ == 50)) {
            std::lock_guard<std::mutex> held(hold_->lock);
            ++hold_->reached;
        }
        inner_.OnHostReport(payload, ctx);
    }

private:
    SimBootloader inner_;
    std::shared_ptr<Hold> hold_;
    int packets_ = 0;
    int blocks_ = 0;
};

// Virtual time that stands still while the update is held: the other
// threads wait for the test, the window's waits take real time without
// moving the clock, so it goes on answering and no deadline of the held
// worker runs out.
class StillWhileHeld final : public Clock {
public:
    StillWhileHeld(Clock& inner, std::shared_ptr<Hold> hold)
        : inner_(inner), hold_(std::move(hold)), window_(std::this_thread::get_id())
    {}
    std::uint64_t NowMicros() override { return inner_.NowMicros(); }
    int Wait(pollfd* fds, unsigned count, std::uint64_t deadlineMicros) override
    {
        if (std::this_thread::get_id() == window_) {
            if (hold_->Held()) {
                if (count) return ::poll(fds, count, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 0;
            }
            // Once the worker runs, both threads move the clock: the
            // window's waits give the worker real time first, or on a busy
            // machine they could run past its deadlines while it is not
            // scheduled.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            std::unique_lock<std::mutex> held(hold_->lock);
            // Bounded: a test that never lets go fails instead of hanging.
            hold_->changed.wait_for(held, std::chrono::seconds(20),
                                    [this] { return hold_->reached <= hold_->released; });
        }
        return inner_.Wait(fds, count, deadlineMicros);
    }
    bool Settle(pollfd* fds, unsigned count, std::uint64_t realMicros) override
    {
        return inner_.Settle(fds, count, realMicros);
    }

private:
    Clock& inner_;
    std::shared_ptr<Hold> hold_;
    std::thread::id window_;
};

// Until the update flow has ended the window says that it runs, also after
// Enter closed the progress dialog; the wait for the bootloader shows as
// such, in the dialog and in the status bar, not as 0 %.
TEST_F(UpdateFlow, TheWindowSaysAnUpdateRunsUntilItHasEnded)
{
    auto hold = std::make_shared<Hold>();
    StillWhileHeld still(transport.Clock(), hold);
    ScopedClock useStill(still);
    bus.Plug(std::make_unique<MarkingBootloader>("SIM0001", hold));
    ASSERT_NO_FATAL_FAILURE(ReadyToUpdate());
    auto* bar = window->findChild<QStatusBar*>();
    auto reached = [&] {
        std::lock_guard<std::mutex> held(hold->lock);
        return hold->reached;
    };
    auto release = [&] { hold->Release(); };
    const QRegularExpression burning("^Opdaterer firmware: ([0-9]+) % - tag ikke sensoren ud$");
    bool dialogWaited = false;
    bool windowWaited = false;
    bool windowBurnt = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, window.get(), [&] {
        auto* progress = qobject_cast<CWaitDlg*>(QApplication::activeModalWidget());
        if (progress && reached() == 1 && !dialogWaited) {
            auto* lower = qobject_cast<QLabel*>(progress->Control(CWaitDlg::IdLowerText));
            auto* meter = qobject_cast<QProgressBar*>(progress->Control(CWaitDlg::IdProgress));
            if (lower->text() != QString::fromLatin1("Venter p\xE5 bootloader ...")) return; // its next tick
            EXPECT_EQ(meter->maximum(), 0) << "a busy bar, not 0 %";
            dialogWaited = true;
            QTest::keyClick(progress, Qt::Key_Return);
        } else if (!progress && dialogWaited && !windowWaited) {
            if (bar->currentMessage() != QString::fromLatin1("Venter p\xE5 bootloader ...")) return;
            windowWaited = true;
            release();
        } else if (windowWaited && !windowBurnt && reached() == 2) {
            const QRegularExpressionMatch match = burning.match(bar->currentMessage());
            if (!match.hasMatch()) return;
            EXPECT_GT(match.captured(1).toInt(), 30) << "half way";
            EXPECT_LT(match.captured(1).toInt(), 60);
            // For a look at what the technician sees with the dialog closed.
            QDir().mkpath(HXR_SCREENSHOT_DIR);
            window->grab().save(QString(HXR_SCREENSHOT_DIR) + "/main-window-updating-da.png");
            windowBurnt = true;
            release();
        }
    });
    poll.start(1);
    QTest::mouseClick(window->Control(IdUpdateFirmware), Qt::LeftButton);
    poll.stop();
    release();
    release();
    EXPECT_TRUE(dialogWaited);
    EXPECT_TRUE(windowWaited);
    EXPECT_TRUE(windowBurnt);
    EXPECT_TRUE(log.Contains(" I Result: 1\n"));
    EXPECT_EQ(bar->currentMessage(), "") << "said after the flow ended";
}

} // namespace
