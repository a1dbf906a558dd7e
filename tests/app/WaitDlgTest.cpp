// The progress dialog offscreen, on a real update worker: one whose attempt
// has ended (or never started) and one held inside its attempt until the
// test lets it go.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <chrono>
#include <future>
#include <thread>

#include "app/CWaitDlg.h"
#include "app/DialogTemplate.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "firmware/FwUpdate.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/usb/FakeHid.h"

namespace {

// Every listing waits until the test opens the gate, so an attempt stays
// inside its search for the bootloader as long as the test needs.
class GateBackend final : public HidBackend {
public:
    void Open()
    {
        if (!opened_) {
            opened_ = true;
            gate_.set_value();
        }
    }
    bool ListInterfaces(std::vector<HidInterface>&, std::size_t) override
    {
        passage_.wait();
        return true;
    }
    std::unique_ptr<HidHandle> Open(const std::string&, int& error) override
    {
        error = ENOENT;
        return nullptr;
    }

private:
    std::promise<void> gate_;
    std::shared_future<void> passage_ = gate_.get_future().share();
    bool opened_ = false;
};

class WaitDlg : public testing::Test {
protected:
    ~WaitDlg() override
    {
        if (!holding_) return;
        gate.Open();
        // The worker's own thread ends the attempt; this thread only polls.
        for (int i = 0; i < 100000 && worker.IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        EXPECT_FALSE(worker.IsRunning());
        SetHidBackend(previous_);
    }

    // Starts an attempt that keeps running until the fixture ends.
    void HoldWorker()
    {
        previous_ = SetHidBackend(&gate);
        holding_ = true;
        const std::string image = dir.Write("image.bin", "image");
        worker.SetTransport(image.c_str(), TransportUsbHid, 0);
        ASSERT_TRUE(worker.SetFilter(BootloaderFilter()));
        worker.burnMode = true;
        ASSERT_TRUE(worker.StartUpdate());
    }

    // Runs the dialog modally; one still open after a few seconds is ended
    // and fails the test rather than hanging it.
    static int Run(CWaitDlg& dialog)
    {
        bool stuck = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &dialog, [&] {
            stuck = true;
            dialog.done(-1);
        });
        guard.start(5000);
        const int result = dialog.exec();
        EXPECT_FALSE(stuck) << "the dialog did not end by itself";
        return result;
    }

    // One timer tick, delivered at once.
    static void Tick(CWaitDlg& dialog)
    {
        QTimerEvent tick(157);
        QCoreApplication::sendEvent(&dialog, &tick);
    }

    static QLabel* Label(CWaitDlg& dialog, int id) { return qobject_cast<QLabel*>(dialog.Control(id)); }
    static QProgressBar* Bar(CWaitDlg& dialog)
    {
        return qobject_cast<QProgressBar*>(dialog.Control(CWaitDlg::IdProgress));
    }
    static QPushButton* Cancel(CWaitDlg& dialog)
    {
        return qobject_cast<QPushButton*>(dialog.Control(CWaitDlg::IdCancel));
    }

    FakeBackend backend;
    TransportOn transport{backend};
    LogCapture log;
    TempDir dir;
    GateBackend gate;
    HidBackend* previous_ = nullptr;
    bool holding_ = false;
    FwUpdate worker;
};

TEST_F(WaitDlg, AFinishedWorkerEndsTheDialogAccepted)
{
    const struct {
        const char* name;
        bool start; // an attempt on a missing image, over within milliseconds
    } cases[] = {
        {"never started", false},
        {"attempt ended", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        worker.Init();
        if (c.start) {
            worker.SetTransport((dir.Path() + "/missing.bin").c_str(), TransportUsbHid, 0);
            ASSERT_TRUE(worker.SetFilter(BootloaderFilter()));
            worker.burnMode = true;
            ASSERT_TRUE(worker.StartUpdate());
        }
        CWaitDlg dialog("Firmware", &worker, false);
        EXPECT_EQ(Run(dialog), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(worker.GetResult(), c.start ? int{ExitNoImage} : int{ResultNoThread});
    }
    EXPECT_TRUE(log.Contains(" W File " + dir.Path() + "/missing.bin does not exist\n"));
}

TEST_F(WaitDlg, OpeningSetsUpCaptionTextsAndBar)
{
    HoldWorker();
    CWaitDlg dialog("Firmware update", &worker, false);
    dialog.SetText("Updating firmware...");
    EXPECT_EQ(Label(dialog, CWaitDlg::IdUpperText)->text(), ""); // shown only once it opens

    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Firmware update");
    EXPECT_EQ(Label(dialog, CWaitDlg::IdUpperText)->text(), "Updating firmware...");
    EXPECT_EQ(Label(dialog, CWaitDlg::IdLowerText)->text(), "");
    EXPECT_EQ(Bar(dialog)->minimum(), 0);
    EXPECT_EQ(Bar(dialog)->maximum(), 100);
    EXPECT_EQ(Bar(dialog)->value(), 0);
    EXPECT_FALSE(Cancel(dialog)->isVisible());
    // No close box, and a fixed size.
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());

    // Once open, a new text shows at once.
    dialog.SetText("Opdaterer firmware...");
    EXPECT_EQ(Label(dialog, CWaitDlg::IdUpperText)->text(), "Opdaterer firmware...");
}

TEST_F(WaitDlg, TextsAreNotClipped)
{
    HoldWorker();
    for (const char* text : {"Updating firmware...", "Opdaterer firmware..."}) {
        SCOPED_TRACE(text);
        CWaitDlg dialog("Firmware", &worker, true);
        dialog.SetText(text);
        dialog.show();
        EXPECT_TRUE(Cancel(dialog)->isVisible());
        EXPECT_TRUE(ClippedControls(dialog.Controls(), WaitDialogTemplate()).empty());
    }
}

TEST_F(WaitDlg, EscapeAndClosingLeaveItOpen)
{
    HoldWorker();
    CWaitDlg dialog("Firmware", &worker, false);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(WaitDlg, CancelClosesOnlyWhenConfirmed)
{
    HoldWorker();
    ScriptedPrompts prompts;
    prompts.Answer(PromptAnswer::No);
    prompts.Answer(PromptAnswer::Yes);
    CWaitDlg dialog("Firmware", &worker, true);
    bool openAfterNo = false;
    QTimer::singleShot(0, &dialog, [&] {
        Cancel(dialog)->click();
        openAfterNo = dialog.isVisible();
        // Enter on the focused button presses it too.
        QTest::keyClick(Cancel(dialog), Qt::Key_Return);
    });
    EXPECT_EQ(Run(dialog), QDialog::Rejected);
    EXPECT_TRUE(openAfterNo);
    ASSERT_EQ(prompts.Boxes().size(), 2u);
    for (const ScriptedPrompts::Box& box : prompts.Boxes()) {
        EXPECT_EQ(box.text, "Are you sure?");
        EXPECT_EQ(box.caption, "Cancel");
        EXPECT_EQ(box.icon, PromptIcon::Question);
        EXPECT_EQ(box.buttons, PromptButtons::YesNo);
    }
    // Cancelling stops watching, not the worker.
    EXPECT_TRUE(worker.IsRunning());
}

TEST_F(WaitDlg, EnterEndsItAcceptedWhileTheWorkerRuns)
{
    HoldWorker();
    ScriptedPrompts prompts;
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {Qt::Key_Return, Qt::NoModifier},
        {Qt::Key_Enter, Qt::KeypadModifier},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.key);
        CWaitDlg dialog("Firmware", &worker, false);
        QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, key.key, key.modifiers); });
        EXPECT_EQ(Run(dialog), QDialog::Accepted);
    }
    EXPECT_TRUE(prompts.Boxes().empty());
    EXPECT_TRUE(worker.IsRunning());
}

TEST_F(WaitDlg, TheBarFollowsThePercentageWritingOnlyChanges)
{
    HoldWorker();
    CWaitDlg dialog("Firmware", &worker, false);
    dialog.show();
    const struct {
        std::uint32_t percentage;
        int writes; // bar writes so far
    } ticks[] = {
        {0, 0}, {37, 1}, {37, 1}, {38, 2}, {38, 2}, {0, 3}, // a retry starts again at 0
    };
    for (const auto& tick : ticks) {
        UpdatePercentage(&worker, tick.percentage, 100);
        Tick(dialog);
        EXPECT_EQ(Bar(dialog)->value(), static_cast<int>(tick.percentage));
        EXPECT_EQ(dialog.ProgressWrites(), tick.writes);
    }
    EXPECT_TRUE(dialog.isVisible());
}

} // namespace
