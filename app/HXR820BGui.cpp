// Start-up of the configuration tool: options, log, transport, the main
// window shown modally, and the transport shut down once it has closed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#include "app/DialogTemplate.h"
#include "app/HXR820BGuiDlg.h"
#include "sim/SimBus.h"
#include "sim/SimDemo.h"
#include "support/CommandLine.h"
#include "support/Log.h"
#include "support/Version.h"
#include "usb/USBinterface.h"

namespace {

// SIGTERM, SIGINT and SIGHUP (a closed terminal, a dropped SSH session)
// close the main window the way its close box does, so the transport is shut
// down and the run ends as usual; an update under way is finished first.
int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    char byte = 1;
    ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

} // namespace

class CHXR820BGuiApp {
public:
    int InitInstance(int argc, char** argv);
};

int CHXR820BGuiApp::InitInstance(int argc, char** argv)
{
    // A stop request that comes before the window exists waits in the pipe
    // and closes the window as soon as it runs.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);
    }
    // A log reader that goes away (-console | head) must not end the run,
    // least of all in the middle of a burn: the write fails, nothing else.
    ::signal(SIGPIPE, SIG_IGN);
    const std::string commandLine = JoinCommandLine(argc, argv);
    const StartupOptions options = ParseStartupOptions(commandLine.c_str());
    // Answered before Qt starts, so they work with no display; a failed
    // write (a full disk, a closed pipe) shows in the exit status.
    if (options.help || options.version) {
        if (options.help) {
            std::fputs(StartupHelpText, stdout);
        } else {
            VersionInfo version;
            version.Parse(VersionText);
            std::printf("hxr820b-gui %s\n", version.Display().c_str());
        }
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (options.console) LogOpenConsole();
    LOG_I("** Application started **\n");
    LOG_I("Version: %s\n", VersionText);
    LOG_I("CmdLine: %s\n", commandLine.c_str());

    // The platform's own set-up: Qt in place of the common controls and the
    // application framework. The settings key has no counterpart: nothing is
    // ever stored.
    QApplication application(argc, argv);
    QApplication::setApplicationName("hxr820b-gui");
    QApplication::setOrganizationName("Brimvale Application");
    // Lets a Wayland desktop match the window to the installed launcher and
    // its icon.
    QApplication::setDesktopFileName("dk.brimvale.HXR820B");
    QApplication::setFont(DialogFont());

    // Demo mode: the simulated bus stands in for hidraw.
    std::unique_ptr<SimBus> simulated;
    if (options.simulate) {
        simulated = std::make_unique<SimBus>();
        for (const std::string& item : PlugDemoDevices(*simulated, options.simulateList))
            LOG_W("Unknown simulated device: %s\n", item.c_str());
        SetHidBackend(simulated.get());
    }
    InitTransport();

    // Logged before the window sets itself up, as its set-up comes with
    // showing it.
    if (options.burnMode) {
        LOG_I("--BURN MODE--\n");
        LOG_I("Burn file: %s\n", options.burnFile.c_str());
    }
    int result;
    {
        CHXR820BGuiDlg window(options.burnMode, options.burnFile, options.currentCalib);
        std::unique_ptr<QSocketNotifier> notifier;
        std::unique_ptr<QTimer> closer;
        if (signalPipe[0] >= 0) {
            notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
            // Boxes and dialogs open over the window (an update's progress, a
            // burn-mode failure box) are closed too, now and as they come,
            // until the window's own loop has ended.
            auto closeModals = std::make_unique<QTimer>();
            closeModals->setInterval(50);
            QObject::connect(closeModals.get(), &QTimer::timeout, &window, [&window] {
                QWidget* modal = QApplication::activeModalWidget();
                if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog != &window) dialog->done(QDialog::Rejected);
            });
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&window, timer = closeModals.get()] {
                char drained[16];
                while (::read(signalPipe[0], drained, sizeof drained) > 0) {
                }
                timer->start();
                window.reject();
            });
            closer = std::move(closeModals);
        }
        result = window.exec();
        (void)result;
    }
    ShutdownTransport();
    SetHidBackend(nullptr);
    return 0;
}

int main(int argc, char** argv)
{
    CHXR820BGuiApp app;
    return app.InitInstance(argc, argv);
}
