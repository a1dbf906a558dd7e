// Logs under the window's name, as it did as part of the window.
#define HXR_LOG_FILE "HXR820BGuiDlg.cpp"

#include "app/WindowUpdate.h"

#include <QCoreApplication>
#include <QStatusBar>

#include "app/CWaitDlg.h"
#include "app/HXR820BGuiDlg.h"
#include "app/Prompts.h"
#include "firmware/FwUpdate.h"
#include "form/FormTexts.h"
#include "support/Log.h"
#include "support/Poll.h"
#include "support/TextFormat.h"

namespace {

// A failure text filled in with the worker's result as 8 hex digits.
QString WithResult(FormMessage message, int language, int result)
{
    return QString::fromLatin1(Format(FormMessageText(message, language), Hex8{static_cast<unsigned>(result)}));
}

// Waits `ms` on the clock while the window keeps painting: its events are
// handled before each step of 10 ms.
void WaitResponsive(std::uint32_t ms)
{
    const auto handleEvents = [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return false;
    };
    // Never stopped early: handling the events is all it asks for.
    static_cast<void>(PauseInSteps(ms, 10, handleEvents));
}

} // namespace

WindowUpdate::WindowUpdate(CHXR820BGuiDlg& window) : caption(window.Text(FormMessage::UpdateCaption)), window_(window)
{
    // The status bar says what runs until the flow has ended, also once
    // Enter has closed the progress dialog: nobody may take the unit
    // for idle and pull it out mid-burn.
    QObject::connect(&statusTimer_, &QTimer::timeout, &window_, [this] { ShowStatus(); });
}

WindowUpdate::~WindowUpdate()
{
    EndStatus();
}

void WindowUpdate::ReleaseTransport()
{
    window_.timer102_.stop();
    window_.Disconnect();
    ShowStatus();
    statusTimer_.start(StatusPeriodMs);
}

void WindowUpdate::Pause(std::uint32_t ms)
{
    WaitResponsive(ms);
}

bool WindowUpdate::StopRequested()
{
    return window_.closePending_;
}

void WindowUpdate::Follow(FwUpdate& worker)
{
    worker_ = &worker;
    CWaitDlg progress(caption, &worker, false, &window_);
    progress.SetText(window_.Text(FormMessage::UpdatingFirmware));
    progress.SetWaitingText(window_.Text(FormMessage::WaitingForBootloader));
    progress.exec();
}

void WindowUpdate::Wait(std::uint32_t ms)
{
    WaitResponsive(ms);
}

void WindowUpdate::Ended(int result)
{
    EndStatus();
    // Burn mode tells a failure before the supervision goes on.
    if (result == ResultSuccess || !window_.m_burnMode) return;
    CurrentPrompts().MessageBox(&window_, WithResult(FormMessage::BurnModeFailed, window_.m_language, result),
                                window_.Text(FormMessage::BurnModeFailedCaption), PromptIcon::Error, PromptButtons::Ok);
}

void WindowUpdate::TransportBack()
{
    SetDeviceFilter(window_.m_sensorFilter);
    window_.timer102_.start(CHXR820BGuiDlg::SupervisionPeriodMs);
}

void WindowUpdate::ShowStatus()
{
    // Before the worker runs, and until its burn begins, it waits for
    // the bootloader: no percentage to give yet.
    const QString text =
        worker_ && worker_->BurnStarted()
            ? window_.Text(FormMessage::UpdateStatus).arg(static_cast<unsigned>(worker_->GetPercentage()))
            : window_.Text(FormMessage::WaitingForBootloader);
    if (window_.statusBar_->currentMessage() != text) window_.statusBar_->showMessage(text);
}

void WindowUpdate::EndStatus()
{
    if (!statusTimer_.isActive()) return;
    statusTimer_.stop();
    worker_ = nullptr;
    window_.statusBar_->clearMessage();
}

void WindowUpdate::Run(CHXR820BGuiDlg& window)
{
    if (window.updateRunning_) return;
    if (window.m_burnMode) LOG_I("Burnmode Firmware update\n");
    if (!(window.m_firmwareButtonUnlocked || window.m_burnMode) || !(window.m_connection || window.m_bootloaderPresent))
        return;
    window.updateRunning_ = true;
    // The one button EnableForm leaves alone: the window takes no input now.
    window.Control(IdTrend)->setEnabled(false);
    struct EndOfFlow {
        CHXR820BGuiDlg* window;
        ~EndOfFlow()
        {
            window->updateRunning_ = false;
            window->Control(IdTrend)->setEnabled(true);
            // A close asked for during the update is carried out now.
            if (window->closePending_) {
                window->closePending_ = false;
                window->reject();
            }
        }
    } endOfFlow{&window};

    std::string path;
    if (window.m_burnMode) {
        path = window.m_burnFile;
    } else {
        // The update goes to the unit the user asked it for, not to one
        // that came while the file was being chosen.
        const UnitIdentity unit = window.ConnectedUnit();
        FileDialogRequest request;
        request.title = window.Text(FormMessage::FirmwareFileTitle);
        request.filter = "HXR820B firmware (*.bin)";
        request.defaultExtension = "bin";
        if (!window.ChooseFile(request, path)) return;
        if (!window.StillTheUnit(unit)) return;
    }
    UpdateRequest request;
    request.imagePath = path;
    request.bootloaderFilter = window.m_bootloaderFilter;
    request.sensor = window.m_connection ? &window : nullptr;
    request.startAtOnce = window.m_burnMode;
    request.settleMs = window.m_burnMode ? BurnModeSettleMs : 0;
    request.logName = HXR_LOG_NAME;
    WindowUpdate frontEnd(window);
    // A device that could not be opened before is no news once one is burnt.
    window.ShowBurnNotice({});
    const UpdateReport report = RunUpdate(request, frontEnd);
    if (report.outcome == UpdateOutcome::InvalidImage) {
        // Which file was tried (in burn mode it comes from the command line),
        // and why: one that could not be read is no invalid file.
        const FirmwareFileFault& fault = report.imageFault;
        const FormMessage headline = fault.kind == FirmwareFileFault::Unreadable ? FormMessage::FirmwareFileUnreadable
                                                                                 : FormMessage::InvalidFirmwareFile;
        CurrentPrompts().MessageBox(&window,
                                    window.Text(headline) + "\n" + QString::fromLocal8Bit(path) + ": " +
                                        QString::fromLatin1(FirmwareFaultReason(fault, window.m_language)),
                                    window.Text(FormMessage::ErrorCaption), PromptIcon::Warning, PromptButtons::Ok);
    }
    if (report.outcome != UpdateOutcome::Finished || window.m_burnMode) return;
    if (report.result == ResultSuccess) {
        CurrentPrompts().MessageBox(&window, window.Text(FormMessage::UpdateDone), frontEnd.caption, PromptIcon::None,
                                    PromptButtons::Ok);
    } else {
        CurrentPrompts().MessageBox(&window, WithResult(FormMessage::UpdateFailed, window.m_language, report.result),
                                    frontEnd.caption, PromptIcon::Error, PromptButtons::Ok);
    }
}
