// The current-calibration dialog (resource 162): the offset and factor of
// the sensor's current output and its constant-current test mode, edited in
// a record the main window fills before and reads back after OK.
#pragma once

#include <QDialog>

#include <map>

#include "form/CurrentCalibration.h"

class CNumEdit;
class QCheckBox;
struct DialogTemplate;

// The template of the current-calibration dialog, with its Danish texts.
const DialogTemplate& CurrentDialogTemplate();

class CCurrentDlg : public QDialog {
    Q_OBJECT
public:
    // The dialog's controls (ids of its own, unrelated to the main window's).
    enum : int {
        IdOk = 1,
        IdConstantCurrentMode = 1010,
        IdCalibrationGroup = 1031,
        IdConstantCurrentGroup = 1033,
        IdOffsetUnit = 1046,
        IdConstantCurrentUnit = 1049,
        IdOffset = 1052,
        IdFactor = 1053,
        IdConstantCurrent = 1054,
        IdOffsetLabel = 1057,
        IdFactorLabel = 1058,
        IdConstantCurrentModeLabel = 1059,
        IdConstantCurrentLabel = 1060,
    };

    // `params` must outlive the dialog; it is written only on OK.
    explicit CCurrentDlg(CurrentCalibParams* params, QWidget* parent = nullptr);

    // The control with this id, nullptr if none.
    [[nodiscard]] QWidget* Control(int id) const;
    const std::map<int, QWidget*>& Controls() const { return controls_; }

public slots:
    // OK: checks the three fields in order; the first rejected one is
    // reported and the dialog stays open, else the record takes the values.
    void accept() override;

protected:
    bool event(QEvent* event) override;

private:
    void SetTexts();
    void ShowFieldError(CurrentCalibField field);

    CurrentCalibParams* params_;
    CNumEdit* offset_ = nullptr;
    CNumEdit* factor_ = nullptr;
    CNumEdit* constantCurrent_ = nullptr;
    QCheckBox* constantCurrentMode_ = nullptr;
    std::map<int, QWidget*> controls_;
};
