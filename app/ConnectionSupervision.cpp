// Logs under the window's name, as it did as part of the window.
#define HXR_LOG_FILE "HXR820BGuiDlg.cpp"

#include "app/ConnectionSupervision.h"

#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "app/HXR820BGuiDlg.h"
#include "app/Prompts.h"
#include "form/FormTexts.h"
#include "sensor/SensorExchange.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "usb/USBinterface.h"

namespace {

// After this many first exchanges failed in a row, a unit is tried again
// only every MuteRetryMs.
constexpr int MuteAfterFailures = 3;
constexpr std::uint32_t MuteRetryMs = 5000;

// How long the status bar says that edits stayed behind a reconnection.
constexpr int ChangesNotSentShownMs = 5000;

} // namespace

void ConnectionSupervision::Tick()
{
    if (window_.m_connection) {
        window_.ShowStatus();
        return;
    }
    window_.m_connection = FindDevice();
    TellAboutAccess(false);
    if (!window_.m_connection) {
        ForgetMuteUnit(); // gone: plugged in again, it is tried at once
    } else if (window_.m_connection->path == mute_.path && window_.m_connection->serial == mute_.serial &&
               mute_.failures >= MuteAfterFailures && CurrentClock().NowMicros() < mute_.nextTryMicros) {
        // The unit that does not answer: left alone until its next try, so
        // the window stays free for input meanwhile.
        CloseDevice(window_.m_connection.get());
        window_.m_connection.reset();
        return;
    }
    if (window_.m_connection) {
        const std::string path = window_.m_connection->path;
        const std::string serial = window_.m_connection->serial;
        LOG_I("Device connected: %s %s\n", window_.m_connection->product, window_.m_connection->serial);
        window_.ShowBurnNotice({});
        if (auto second = FindDevice()) {
            LOG_W("More than one!\n");
            window_.timer102_.stop();
            secondSensor_ = std::move(second);
            window_.Disconnect();
            CurrentPrompts().MessageBox(
                &window_, QString::fromLatin1(FormMessageText(FormMessage::MoreThanOneSensor, window_.m_language)),
                QString::fromLatin1(FormMessageText(FormMessage::ErrorCaption, window_.m_language)), PromptIcon::Error,
                PromptButtons::Ok);
            window_.done(QDialog::Rejected);
            return;
        }
        window_.ShowStatus();
        // The unit that left with edits not sent is back: its settings are
        // read as ever, but the form keeps the edits (and the working copy
        // the mode boxes' clicks went into). Another unit refills it.
        const SettingsRecord edited = window_.m_settings;
        window_.keepEditedForm_ =
            window_.m_connection && window_.leftWithEdits_ && window_.ConnectedUnit() == *window_.leftWithEdits_;
        GetSettings(window_, window_.m_settings);
        const bool kept = std::exchange(window_.keepEditedForm_, false) && window_.m_connection;
        if (kept) window_.m_settings = edited;
        if (window_.m_connection) {
            window_.leftWithEdits_.reset();
            if (window_.m_bootloaderPresent) {
                LOG_I("BL gone, due to sensor\n");
                window_.m_bootloaderPresent = 0;
            }
            window_.EnableForm(true);
            ForgetMuteUnit();
            if (kept) {
                LOG_I("Unsent edits kept\n");
                window_.statusBar_->showMessage(
                    QString::fromLatin1(FormMessageText(FormMessage::ChangesNotSent, window_.m_language)),
                    ChangesNotSentShownMs);
                if (window_.leftFocus_ && window_.leftFocus_->isEnabled()) window_.leftFocus_->setFocus();
            }
        } else {
            NoteMuteUnit(path, serial);
        }
        return;
    }
    ProbeBootloader();
}

void ConnectionSupervision::ForgetMuteUnit()
{
    if (mute_.failures >= MuteAfterFailures &&
        window_.statusBar_->currentMessage() == window_.Text(FormMessage::SensorDoesNotAnswer))
        window_.statusBar_->clearMessage();
    mute_ = {};
}

void ConnectionSupervision::NoteMuteUnit(const std::string& path, const std::string& serial)
{
    if (path != mute_.path || serial != mute_.serial) mute_ = {path, serial, 0, 0};
    ++mute_.failures;
    mute_.nextTryMicros = CurrentClock().NowMicros() + std::uint64_t{MuteRetryMs} * 1000;
    if (mute_.failures == MuteAfterFailures) {
        LOG_W("Sensor %s does not answer: tried again every %u s\n", serial.c_str(), MuteRetryMs / 1000);
        window_.statusBar_->showMessage(window_.Text(FormMessage::SensorDoesNotAnswer));
    }
}

void ConnectionSupervision::ProbeBootloader()
{
    // The active filter stays the sensor's: the ticks that run under a box
    // this may show must look for sensors, not take a bootloader for one.
    std::unique_ptr<UsbDevice> bootloader = FindDevice(window_.m_bootloaderFilter);
    TellAboutAccess(true);
    if (bootloader) {
        // The probe only wants to know that one is there.
        CloseDevice(bootloader.get());
        bootloader.reset();
        if (!window_.m_bootloaderPresent) {
            LOG_I("BL pressent\n");
            window_.m_bootloaderPresent = 1;
            window_.EnableForm(false);
            if (window_.m_burnMode && window_.burnModeUpdate) window_.burnModeUpdate();
        }
    } else if (window_.m_bootloaderPresent) {
        LOG_I("BL gone\n");
        window_.m_bootloaderPresent = 0;
        window_.EnableForm(false);
    }
}

void ConnectionSupervision::TellAboutAccess(bool bootloader)
{
    // A node that was busy this many ticks in a row is in use, not just
    // being probed by another window at the same moment.
    constexpr int BusyTicksForInUse = 5;
    std::map<std::string, int>& busy = busyTicks_[bootloader ? 1 : 0];
    std::map<std::string, int> stillBusy;
    std::vector<std::string> inUse;
    for (const std::string& path : InUsePaths()) {
        const int ticks = (stillBusy[path] = busy[path] + 1);
        if (ticks >= BusyTicksForInUse) inUse.push_back(path);
    }
    busy = std::move(stillBusy);
    // Once per device: the supervision looks again five times a second.
    const struct {
        std::vector<std::string> paths;
        FormMessage message;
        std::vector<std::string>& told;
    } kinds[] = {{AccessDeniedPaths(), bootloader ? FormMessage::BootloaderAccessDenied : FormMessage::AccessDenied,
                  accessToldFor_},
                 {inUse, bootloader ? FormMessage::BootloaderInUse : FormMessage::SensorInUse, inUseToldFor_}};
    for (const auto& kind : kinds) {
        std::vector<std::string> fresh;
        for (const std::string& path : kind.paths)
            if (std::find(kind.told.begin(), kind.told.end(), path) == kind.told.end()) fresh.push_back(path);
        if (fresh.empty()) continue;
        kind.told.insert(kind.told.end(), fresh.begin(), fresh.end());
        QString text = QString::fromLatin1(FormMessageText(kind.message, window_.m_language))
                           .arg(QString::fromStdString(fresh.front()));
        if (window_.m_burnMode) {
            // Nobody waits at a production line's window to press OK: the
            // search goes on, and the status bar and the log say it.
            LOG_W("%s\n", text.section('\n', 0, 0).toLocal8Bit().constData());
            window_.ShowBurnNotice(text.section('\n', 0, 0));
            continue;
        }
        accessBoxes_.push_back(text);
    }
    if (!accessBoxes_.empty() && !showingAccessBox_) QTimer::singleShot(0, &window_, [this] { ShowAccessBoxes(); });
}

void ConnectionSupervision::ShowAccessBoxes()
{
    // Shown from the event loop, not from the tick: the supervision's timer
    // then goes on firing under the box, and the unit is found meanwhile.
    if (showingAccessBox_) return;
    showingAccessBox_ = true;
    while (!accessBoxes_.empty()) {
        const QString text = accessBoxes_.front();
        accessBoxes_.erase(accessBoxes_.begin());
        CurrentPrompts().MessageBox(&window_, text, window_.Text(FormMessage::ErrorCaption), PromptIcon::Warning,
                                    PromptButtons::Ok);
    }
    showingAccessBox_ = false;
}
