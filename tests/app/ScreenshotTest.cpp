// Under Xvfb (the xcb platform): the main window as a user sees it, without
// and with a sensor, the report dialog and the trend window, in each
// language, saved as PNG files for a look, with no text clipped. Offscreen
// runs skip it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTest>

#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "app/CReportDlg.h"
#include "app/DialogTemplate.h"
#include "app/HXR820BGuiDlg.h"
#include "app/TrendPlot.h"
#include "app/TrendWindow.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "form/FormTexts.h"
#include "sim/SimSensor.h"
#include "tests/app/UserSettingsIn.h"
#include "tests/usb/FakeHid.h"

namespace {

// Saves what `window` shows as `name`; true when it is a picture rather than
// an empty frame (many colours).
void SaveShot(QWidget& window, const char* name)
{
    QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), window.width());
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 20) << name;
    EXPECT_TRUE(shot.save(QString(HXR_SCREENSHOT_DIR) + "/" + name));
}

TEST(Screenshot, MainWindowInBothLanguages)
{
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run by the app_screenshots test)";
    FakeBackend nothing;
    TransportOn transport(nothing);
    LogCapture quiet;
    CHXR820BGuiDlg window(false, "", true);
    window.move(20, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QDir().mkpath(HXR_SCREENSHOT_DIR);
    const char* names[] = {"main-window-da.png", "main-window-en.png"};
    for (int language : {0, 1}) {
        static_cast<QComboBox*>(window.Control(IdLanguageBox))->setCurrentIndex(language);
        QTest::qWait(200);
        SaveShot(window, names[language]);
        EXPECT_TRUE(ClippedControls(window.Controls(), MainWindowTemplate()).empty()) << "language " << language;
    }
}

TEST(Screenshot, ConnectedWindowAndReportDialogInBothLanguages)
{
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run by the app_screenshots test)";
    TempDir settingsDir;
    UserSettingsIn settings(settingsDir.Path());
    SimBus bus;
    TransportOn transport(bus);
    bus.Plug(std::make_unique<SimSensor>("SIM0001"));
    LogCapture quiet;
    CHXR820BGuiDlg window(false, "", true);
    window.OnTimer(CHXR820BGuiDlg::SupervisionTimerId); // connects and reads
    ASSERT_TRUE(window.m_connection);
    // An edit not sent, so that the dialog shows its note.
    static_cast<QLineEdit*>(window.Control(IdTt1))->setText("12.5");
    window.move(20, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QDir().mkpath(HXR_SCREENSHOT_DIR);
    const struct {
        const char* window;
        const char* dialog;
    } names[] = {{"main-window-connected-da.png", "report-dialog-da.png"},
                 {"main-window-connected-en.png", "report-dialog-en.png"}};
    for (int language : {0, 1}) {
        static_cast<QComboBox*>(window.Control(IdLanguageBox))->setCurrentIndex(language);
        QTest::qWait(200);
        SaveShot(window, names[language].window);
        EXPECT_TRUE(ClippedControls(window.Controls(), MainWindowTemplate()).empty()) << "language " << language;

        CReportDlg dialog(window);
        static_cast<QLineEdit*>(dialog.Control(CReportDlg::IdOperator))->setText("Jens Hansen");
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(200);
        SaveShot(dialog, names[language].dialog);
        EXPECT_TRUE(ClippedControls(dialog.Controls(), ReportDialogTemplate()).empty()) << "language " << language;
    }
}

// What the status bar says of the unit beyond its readings: a constant
// current (a line of its own over the panes), a unit that does not answer,
// and edits kept over a short loss, each whole in both languages.
TEST(Screenshot, StatusBarStatesInBothLanguages)
{
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run by the app_screenshots test)";
    SimBus bus;
    TransportOn transport(bus);
    LogCapture quiet;
    CHXR820BGuiDlg window(false, "", true);
    window.move(20, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QDir().mkpath(HXR_SCREENSHOT_DIR);
    auto* bar = window.findChild<QStatusBar*>();
    auto tick = [&](int times) {
        for (int i = 0; i < times; ++i) {
            SleepMs(200);
            window.OnTimer(CHXR820BGuiDlg::SupervisionTimerId);
        }
    };
    // The text fits where it is shown, with nothing cut.
    auto fits = [](QWidget* where, const QString& text) {
        return where->fontMetrics().horizontalAdvance(text) + 8 <= where->width();
    };
    for (int language : {0, 1}) {
        SCOPED_TRACE(language);
        const std::string suffix = language == 0 ? "-da.png" : "-en.png";
        static_cast<QComboBox*>(window.Control(IdLanguageBox))->setCurrentIndex(language);

        auto model = std::make_unique<SimSensor>("SIM0001");
        std::shared_ptr<SimSensorMemory> memory = model->Memory();
        memory->settings.Mode = ModeConstantCurrent;
        memory->settings.ConstantCurrent = 12345;
        memory->settings.Seal();
        std::string path = bus.Plug(std::move(model));
        tick(2);
        QTest::qWait(200);
        const QString line = window.NoteLineText();
        ASSERT_FALSE(line.isEmpty());
        QLabel* lineLabel = nullptr;
        for (QLabel* label : window.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (!label->isHidden() && label->text() == line) lineLabel = label;
        ASSERT_TRUE(lineLabel);
        EXPECT_TRUE(fits(lineLabel, line)) << line.toStdString();
        SaveShot(window, ("main-window-constant-current" + suffix).c_str());

        // Edits kept over a short loss of the same unit.
        memory->settings.Mode = ModeTransmitter;
        memory->settings.Seal();
        bus.Unplug(path);
        tick(1);
        path = bus.Plug(std::make_unique<SimSensor>(memory));
        tick(2);
        static_cast<QLineEdit*>(window.Control(IdTt1))->setText("12.5");
        bus.Unplug(path);
        tick(1);
        path = bus.Plug(std::make_unique<SimSensor>(memory));
        tick(1);
        QTest::qWait(200);
        ASSERT_FALSE(bar->currentMessage().isEmpty());
        EXPECT_TRUE(fits(bar, bar->currentMessage())) << bar->currentMessage().toStdString();
        SaveShot(window, ("main-window-changes-not-sent" + suffix).c_str());
        bus.Unplug(path);
        tick(1);

        // A unit that does not answer.
        SimFaults mute;
        mute.stalled = true;
        path = bus.Plug(std::make_unique<SimSensor>("SIM0002"), mute);
        tick(3);
        QTest::qWait(200);
        ASSERT_FALSE(bar->currentMessage().isEmpty());
        EXPECT_TRUE(fits(bar, bar->currentMessage())) << bar->currentMessage().toStdString();
        SaveShot(window, ("main-window-does-not-answer" + suffix).c_str());
        bus.Unplug(path);
        tick(1);
        bar->clearMessage();
    }
}

// Every text the status bar shows in place of its panes, filled as it is
// shown, fits the bar beside the connection icon in both languages. (Burn
// mode's notices of a device it cannot open are longer: they go on the
// wrapped line over the panes, below.)
TEST(Screenshot, StatusBarMessagesFitTheBar)
{
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run by the app_screenshots test)";
    FakeBackend nothing;
    TransportOn transport(nothing);
    LogCapture quiet;
    CHXR820BGuiDlg window(false, "", true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* bar = window.findChild<QStatusBar*>();
    const struct {
        FormMessage message;
        const char* argument;
    } shown[] = {
        {FormMessage::UpdateStatus, "100"},
        {FormMessage::WaitingForBootloader, nullptr},
        {FormMessage::SensorDoesNotAnswer, nullptr},
        {FormMessage::ChangesNotSent, nullptr},
    };
    // The bar's room: its width less the icon and the margins around it.
    const int room = bar->width() - 16 - 3 * bar->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    for (int language : {0, 1}) {
        for (const auto& s : shown) {
            QString text = QString::fromLatin1(FormMessageText(s.message, language)).section('\n', 0, 0);
            if (s.argument) text = text.arg(s.argument);
            EXPECT_LE(bar->fontMetrics().horizontalAdvance(text), room) << text.toStdString();
        }
    }
}

// Burn mode's notice of a sensor that another program holds, wrapped
// whole on the line over the panes.
TEST(Screenshot, BurnModesNoticeInBothLanguages)
{
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run by the app_screenshots test)";
    FakeBackend busy;
    FakeInterface info = OneFakeDevice::Named("/dev/hidraw10");
    info.openError = EBUSY;
    busy.interfaces = {info};
    TransportOn transport(busy);
    LogCapture quiet;
    for (int language : {0, 1}) {
        CHXR820BGuiDlg window(true, "fw.bin", true);
        window.SetLanguage(language);
        window.move(20, 20);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (int i = 0; i < 5; ++i) window.OnTimer(CHXR820BGuiDlg::SupervisionTimerId);
        QTest::qWait(200);
        const QString note = window.NoteLineText();
        ASSERT_TRUE(note.endsWith("(/dev/hidraw10).")) << note.toStdString();
        QLabel* line = nullptr;
        for (QLabel* label : window.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (!label->isHidden() && label->text() == note) line = label;
        ASSERT_TRUE(line);
        EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "every line of it shown";
        SaveShot(window, language == 0 ? "main-window-burn-notice-da.png" : "main-window-burn-notice-en.png");
    }
}

// Ten minutes of the simulated room's swing, a sensor break, the sensor
// unplugged and plugged in again: the whole run in view and the read-out at
// the pointer. A switch that goes on and off with the swing in both
// languages; a transmitter with the factory settings, whose levels lie far
// outside the readings, in one.
TEST(Screenshot, TrendWindowInBothLanguages)
{
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run by the app_screenshots test)";
    const struct {
        bool switchMode;
        std::vector<const char*> names; // by language
    } runs[] = {
        {true, {"trend-window-da.png", "trend-window-en.png"}},
        {false, {nullptr, "trend-window-transmitter-en.png"}},
    };
    for (const auto& run : runs) {
        SimBus bus;
        TransportOn transport(bus);
        auto model = std::make_unique<SimSensor>("SIM0001");
        auto memory = model->Memory();
        if (run.switchMode) {
            memory->settings.Mode = ModeSwitch;
            memory->settings.St = 2180;
            memory->settings.Ht = 40;
            memory->settings.Seal();
        }
        std::string path = bus.Plug(std::move(model));
        LogCapture quiet;
        CHXR820BGuiDlg window(false, "", true);
        // 2026-12-15 08:00:00 UTC at the clock's start.
        window.trendClock = [&transport] {
            return 1797321600000 + static_cast<std::int64_t>(transport.Clock().NowMicros() / 1000);
        };
        auto tick = [&](int times) {
            for (int i = 0; i < times; ++i) {
                SleepMs(CHXR820BGuiDlg::SupervisionPeriodMs);
                window.OnTimer(CHXR820BGuiDlg::SupervisionTimerId);
            }
        };
        tick(3000); // ten minutes
        memory->faults.sensorBreak = true;
        tick(100);
        memory->faults.sensorBreak = false;
        tick(250);
        bus.Unplug(path);
        tick(100);
        path = bus.Plug(std::make_unique<SimSensor>(memory));
        tick(600);
        ASSERT_TRUE(window.m_connection);

        window.move(20, 20);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        static_cast<QPushButton*>(window.Control(IdTrend))->click();
        TrendWindow* trend = window.OpenTrendWindow();
        ASSERT_TRUE(trend);
        trend->move(40, 60);
        trend->resize(1000, 560);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(trend));
        trend->SpanBox()->setCurrentIndex(TrendWindow::Everything);
        QDir().mkpath(HXR_SCREENSHOT_DIR);
        for (int language : {0, 1}) {
            if (!run.names[language]) continue;
            static_cast<QComboBox*>(window.Control(IdLanguageBox))->setCurrentIndex(language);
            TrendPlot* plot = trend->Plot();
            const QRect area = plot->PlotArea();
            const QPointF at(area.left() + area.width() * 0.66, area.center().y());
            QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(plot, &move);
            QTest::qWait(200);
            SaveShot(*trend, run.names[language]);
            for (QWidget* control : trend->findChildren<QWidget*>())
                EXPECT_GE(control->width(), control->sizeHint().width()) << control->metaObject()->className();
        }
    }
}

} // namespace
