// Under Xvfb (the xcb platform): the main window as a user sees it, without
// and with a sensor, and the report dialog, in each language, saved as PNG
// files for a look, with no text clipped. Offscreen runs skip it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <QLineEdit>

#include "app/CReportDlg.h"
#include "app/DialogTemplate.h"
#include "app/HXR820BGuiDlg.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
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

} // namespace
