// The main window as the report dialog (CReportDlg.h) sees it.
#pragma once

#include <string>

#include "app/UnitIdentity.h"

struct FileDialogRequest;
struct ReportStamp;
class QWidget;
class SensorHost;

// All the report dialog needs of the main window it is opened from.
class ReportHost {
public:
    virtual ~ReportHost() = default;
    // The window the dialog belongs to.
    virtual QWidget* OwnerWidget() = 0;
    // The window's language: 0 Danish, 1 English.
    virtual int Language() const = 0;
    // The form shows something other than what the sensor holds.
    virtual bool FormHasUnsentEdits() = 0;
    virtual UnitIdentity ConnectedUnit() const = 0;
    // True when `before` is still the unit connected; else says why (a box)
    // and returns false.
    [[nodiscard]] virtual bool StillTheUnit(const UnitIdentity& before) = 0;
    // The sensor the report is read from, and whose communication error is
    // shown when that fails.
    virtual SensorHost& Sensor() = 0;
    // When, where and by whom the report is made.
    virtual ReportStamp StampFor(const std::string& operatorName) = 0;
    // A file dialog belonging to `parent` (the main window when nullptr)
    // that leaves the process's current folder as it was; false when
    // cancelled. The path comes in the system's file-name bytes.
    [[nodiscard]] virtual bool ChooseFile(const FileDialogRequest& request, std::string& path, QWidget* parent) = 0;
};
