// Under Xvfb (the xcb platform): the main window as a user sees it, in each
// language, saved as PNG files for a look, with no text clipped. Offscreen
// runs skip it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include "app/DialogTemplate.h"
#include "app/HXR820BGuiDlg.h"
#include "common/LogCapture.h"
#include "tests/usb/FakeHid.h"

namespace {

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
        QImage shot = window.screen()->grabWindow(window.winId()).toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_GE(shot.width(), window.width());
        // A picture, not an empty frame: many colours.
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 7)
            for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 20);
        EXPECT_TRUE(shot.save(QString(HXR_SCREENSHOT_DIR) + "/" + names[language]));
        EXPECT_TRUE(ClippedControls(window.Controls(), MainWindowTemplate()).empty()) << "language " << language;
    }
}

} // namespace
