// The main window: the sensor's whole settings form, the file, firmware,
// calibration and report buttons, the language and unit choices and the status bar.
//
// Rules live in form/ and sensor/; the window holds the controls, the
// working copies and the connection, and shows what the rules decide. Its
// parts have files of their own: the control table (MainWindowTemplate.*),
// the controls as form/'s rules see them (WidgetFormView.*), the name
// field's rule (NameEdit.*), the connection supervision
// (ConnectionSupervision.*) and the firmware update (WindowUpdate.*).
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ConnectionSupervision.h"
#include "app/MainWindowTemplate.h"
#include "app/QtTranslations.h"
#include "app/ReportHost.h"
#include "app/TrendHost.h"
#include "app/UnitIdentity.h"
#include "app/WidgetFormView.h"
#include "form/FormTexts.h"
#include "form/SettingsFile.h"
#include "form/SettingsForm.h"
#include "report/ReportContent.h"
#include "sensor/SensorExchange.h"
#include "trend/TrendStore.h"
#include "usb/USBinterface.h"
#include "usb/USBinterfaceHID.h"

class CNumEdit;
class QLabel;
class QScrollArea;
class QStatusBar;
class TrendWindow;

// The status bar's panes.
enum StatusPane { PaneIdentity = 0, PaneFirmware = 1, PaneTemperature = 2, PaneCurrent = 3, PaneIcon = 4 };

struct FileDialogRequest;

class CHXR820BGuiDlg : public QDialog,
                       public SensorHost,
                       public TrendHost,
                       public ReportHost,
                       private SettingsFileForm {
    Q_OBJECT
public:
    CHXR820BGuiDlg(bool burnMode, const std::string& burnFile, bool currentCalibEnabled, QWidget* parent = nullptr);
    ~CHXR820BGuiDlg() override;

    // The window's state, as the other parts of the tool read and change it.
    int m_language = LanguageDanish;
    std::unique_ptr<UsbDevice> m_connection;
    SettingsRecord m_settings{};
    CalibrationRecord m_calibration{};
    DeviceFilter m_sensorFilter;
    DeviceFilter m_bootloaderFilter;
    int m_firmwareButtonUnlocked = 0;
    int m_bootloaderPresent = 0;
    int m_fahrenheit = 0;
    int m_currentCalibEnabled = 1;
    int m_burnMode = 0;
    std::string m_burnFile;

    void SetLanguage(int language);
    void ApplyUnit();
    // True when the form's values may be sent; else the first problem is
    // shown (a box; a field's text selected to type anew) and false returned.
    [[nodiscard]] bool ValidateForm();
    void SetMode(std::uint8_t mode);
    void EnableForm(bool enable);
    void ShowFieldError(int labelId);
    // Accessible names: the temperature fields with their unit, the
    // connection icon by what it shows.
    void NameTemperatureFields();
    void NameConnectionIcon();
    // Sets a status pane's text (Latin-1; a leading TAB centres it).
    void SetPaneText(int pane, const std::string& text);
    QString PaneText(int pane) const;
    bool PaneShowsConnected() const { return paneConnected_; }
    // The status bar's line over the panes: burn mode's notice of a device it
    // cannot open, and "Constant current: 12.345 mA" while the unit drives
    // one; empty while it is not shown.
    QString NoteLineText() const;
    // A firmware update is under way (the window then takes no input).
    bool UpdateRunning() const { return updateRunning_; }
    // The close box and SIGTERM: during an update, once it has ended.
    void reject() override;
    // Keeps the window inside `available` (a screen's free area): where it
    // does not fit, the form scrolls above the status bar.
    void FitInto(const QRect& available);
    QScrollArea* ScrollArea() const { return scroll_; }

    // SensorHost (its Fahrenheit is the TrendHost one too)
    UsbDevice* Connection() override { return m_connection.get(); }
    void Disconnect() override;
    bool Fahrenheit() const override { return m_fahrenheit != 0; }
    void ApplyUnit(bool fahrenheit) override;
    void FillForm() override;
    void ShowCommunicationError() override;

    // TrendHost and ReportHost: what the trend window and the report
    // dialog read of the window.
    QWidget* OwnerWidget() override { return this; }
    int Language() const override { return m_language; }
    const SettingsRecord& Settings() const override { return m_settings; }
    bool Connected() const override { return m_connection != nullptr; }
    SensorHost& Sensor() override { return *this; }
    ReportStamp StampFor(const std::string& operatorName) override { return reportStamp(operatorName); }

    // The unit connected now (UnitIdentity.h).
    UnitIdentity ConnectedUnit() const override;
    // After a dialog: true when the unit it was opened for is still the one
    // connected (or there was none and still is none); else says why (the
    // communication-error box, or both units named) and returns false.
    [[nodiscard]] bool StillTheUnit(const UnitIdentity& before) override;

    // Fills the form from a settings file; false when it is refused.
    [[nodiscard]] bool ApplySettingsFile(const char* path);
    // A file dialog that leaves the process's current folder as it was;
    // false when cancelled. The path comes in the system's file-name bytes.
    // The dialog belongs to `parent` (this window when none is given).
    [[nodiscard]] bool ChooseFile(const FileDialogRequest& request, std::string& path,
                                  QWidget* parent = nullptr) override;

    // True when the form shows something other than what the sensor held
    // when it was last read or written: a field's value (or a text that is
    // not a valid value), the unit, the mode boxes, the inversion or the
    // name. False while no sensor has been read since the last connection.
    bool FormHasUnsentEdits() override;
    // When, where and by whom a report is made; tests fix it.
    std::function<ReportStamp(const std::string& operatorName)> reportStamp = StampNow;

    // Every status reading of the run and a gap where a connection ended,
    // kept whether or not the trend window is open.
    const TrendStore& Trend() const override { return trend_; }
    // The wall time a reading is kept at, ms since 1970-01-01 UTC; tests set
    // their own.
    std::function<std::int64_t()> trendClock = SystemMillis;
    static std::int64_t SystemMillis();
    // The trend window while it is open, else nullptr.
    TrendWindow* OpenTrendWindow() const;

    const std::map<int, QWidget*>& Controls() const { return controls_; }
    // The control with this id, nullptr if none.
    [[nodiscard]] QWidget* Control(int id) const;
    // The number field with this id, nullptr if none.
    [[nodiscard]] CNumEdit* NumEdit(int id) const;

    // Timer 102, five times a second: connection supervision.
    static constexpr int SupervisionTimerId = 102;
    static constexpr int SupervisionPeriodMs = 200;
    void OnTimer(int id);
    void ShowStatus();
    QTimer& SupervisionTimer() { return timer102_; }
    // What the supervision does when it first sees a bootloader in burn
    // mode (the firmware update); nothing until it is set.
    std::function<void()> burnModeUpdate;

    // Pressed by the unlock combination: F11 with Ctrl and Shift held.
    static constexpr Qt::Key UnlockKey = Qt::Key_F11;

public slots:
    void OnSend();
    void OnLanguageChanged();
    void OnUnitClicked();
    void OnTransmitterModeClicked() { SetMode(ModeTransmitter); }
    void OnSwitchModeClicked() { SetMode(ModeSwitch); }
    void OnCurrentCalibration();
    void OnUpdateFirmware();
    void OnSaveFile();
    void OnLoadFile();
    void OnReport();
    // Opens the trend window, or raises it when it is open.
    void OnTrend();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    void accept() override {} // Enter (the dialog's OK) does nothing

private:
    // The update's flow and front end (WindowUpdate.*): the progress
    // dialog, the status bar, the window's own transport users.
    friend class WindowUpdate;
    // The supervision's tick (ConnectionSupervision.*): the connection,
    // the status bar's notes, the edits kept over a short loss.
    friend class ConnectionSupervision;
    void ToggleFirmwareButton();
    // The banner and the connection icon, for the screen's pixel ratio.
    void DrawPictures();
    QString Text(FormMessage message) const { return QString::fromLatin1(FormMessageText(message, m_language)); }

    // SettingsFileForm
    FormView& View() override { return formView_; }
    bool ShowsFahrenheit() override { return m_fahrenheit != 0; }
    void ChangeUnit(bool fahrenheit) override { ApplyUnit(fahrenheit); }
    void ChangeMode(std::uint8_t mode) override { SetMode(mode); }

    std::map<int, QWidget*> controls_;
    WidgetFormView formView_{controls_}; // what form/'s rules read and set
    QStatusBar* statusBar_ = nullptr;
    QScrollArea* scroll_ = nullptr; // only when the window does not fit its screen
    QLabel* panes_[5] = {};
    // Shown over the panes, the window that much taller, only while it has a
    // text: these do not fit a pane, nor the bar, at the window's width.
    QLabel* noteLine_ = nullptr;
    QString burnNotice_;
    QString constantCurrentNote_;
    void ShowBurnNotice(const QString& text);
    void ShowConstantCurrent(const QString& text);
    void LayOutNoteLine();
    bool paneConnected_ = false;
    std::uint32_t statusDeviceId_ = 0; // from the connected sensor's last status
    // The record as the sensor holds it, last read or written: what unsent
    // edits are told against (m_settings takes the mode boxes' clicks).
    SettingsRecord sensorSettings_{};
    bool sensorSettingsKnown_ = false;
    // The unit that went with edits not sent, and the control that had the
    // keyboard: when that unit comes back, the edits stay and so does focus.
    std::optional<UnitIdentity> leftWithEdits_;
    QPointer<QWidget> leftFocus_;
    // While the unit that left comes back: its settings are read, but the
    // form keeps what the user typed.
    bool keepEditedForm_ = false;
    QTimer timer102_;
    ConnectionSupervision supervision_{*this};
    bool updateRunning_ = false; // a firmware update is under way: no input, no second one
    bool closePending_ = false;  // a close came during the update
    TrendStore trend_;
    QPointer<TrendWindow> trendWindow_; // deletes itself when closed
    QtTranslations qtTranslations_;     // Qt's own dialogs in the window's language
};
