// The main window's side of a firmware update: the flow behind its firmware
// button and burn mode around the shared update sequence (RunUpdate), the
// progress dialog, the status bar's word on the update while it runs, waits
// that keep the window painting, and the boxes that tell how it ended.
#pragma once

#include <QString>
#include <QTimer>

#include <cstdint>

#include "firmware/UpdateSequence.h"

class CHXR820BGuiDlg;
class FwUpdate;

class WindowUpdate final : public UpdateFrontEnd {
public:
    // The whole update of OnUpdateFirmware: nothing when it is not allowed
    // or one runs already; the window takes no input until it has ended,
    // and a close asked for meanwhile is carried out then.
    static void Run(CHXR820BGuiDlg& window);

    explicit WindowUpdate(CHXR820BGuiDlg& window);
    ~WindowUpdate() override;

    // UpdateFrontEnd
    void ReleaseTransport() override;
    void Pause(std::uint32_t ms) override;
    bool StopRequested() override;
    void Follow(FwUpdate& worker) override;
    void Wait(std::uint32_t ms) override;
    void Ended(int result) override;
    void TransportBack() override;

    const QString caption;

private:
    static constexpr int StatusPeriodMs = 100;

    void ShowStatus();
    void EndStatus();

    CHXR820BGuiDlg& window_;
    FwUpdate* worker_ = nullptr; // while it runs: Ended comes before it goes
    QTimer statusTimer_;
};
