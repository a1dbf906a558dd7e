// Start-up of the configuration tool: options, log, transport, the main
// window shown modally, and the transport shut down once it has closed.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/DialogTemplate.h"
#include "app/HXR820BGuiDlg.h"
#include "form/FormTexts.h"
#include "sim/SimBus.h"
#include "sim/SimDemo.h"
#include "support/CommandLine.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "support/Version.h"
#include "usb/ReportTrace.h"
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

bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// True when a local X display ":N" answers on its socket (abstract or in
// /tmp/.X11-unix); another form (host:N, a forwarded display) is trusted.
bool LocalXDisplayAnswers(const std::string& display)
{
    if (display.empty() || display[0] != ':') return true;
    const std::string number =
        display.substr(1, display.find('.') == std::string::npos ? std::string::npos : display.find('.') - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
    const std::string path = "/tmp/.X11-unix/X" + number;
    for (bool abstract : {true, false}) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return true;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.c_str(), path.size());
        const socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        ::close(fd);
        if (answered) return true;
    }
    return false;
}

// Whether Qt will find a display for the platform it is asked for: without
// one it aborts with a core dump instead of saying so.
bool DisplayFound(int argc, char** argv)
{
    std::string platforms;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0) platforms = argv[i + 1];
    if (platforms.empty() && Set("QT_QPA_PLATFORM")) platforms = std::getenv("QT_QPA_PLATFORM");
    const bool x = Set("DISPLAY") && LocalXDisplayAnswers(std::getenv("DISPLAY"));
    const bool wayland = Set("WAYLAND_DISPLAY");
    if (platforms.empty()) return x || wayland;
    // A list ("wayland;xcb") is tried in order: any one that can start will.
    std::size_t start = 0;
    while (start <= platforms.size()) {
        std::size_t end = platforms.find(';', start);
        const std::string platform =
            platforms.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string name = platform.substr(0, platform.find(':'));
        if (name == "xcb") {
            if (x) return true;
        } else if (name.rfind("wayland", 0) == 0) {
            if (wayland) return true;
        } else if (!name.empty()) {
            return true; // offscreen, vnc, eglfs, ...: no display server needed
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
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
            std::printf("hxr820b-gui %s\n", ProgramVersionDisplay().c_str());
        }
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (!DisplayFound(argc, argv)) {
        std::fputs(Utf8(FormMessageText(FormMessage::NoDisplay, LanguageFromEnvironment())).c_str(), stderr);
        return 1;
    }
    if (options.console || options.trace) LogOpenConsole();
    if (options.trace) SetReportTrace(true);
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
                if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog != &window)
                    dialog->done(QDialog::Rejected);
            });
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &window,
                             [&window, timer = closeModals.get()] {
                                 char drained[16];
                                 while (::read(signalPipe[0], drained, sizeof drained) > 0) {}
                                 timer->start();
                                 window.reject();
                             });
            closer = std::move(closeModals);
        }
        // Opened once the main window shows, over it.
        if (options.trend) QTimer::singleShot(0, &window, [&window] { window.OnTrend(); });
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
