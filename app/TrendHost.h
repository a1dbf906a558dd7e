// The main window as the trend window (TrendWindow.h) sees it.
#pragma once

#include <string>

struct FileDialogRequest;
struct SettingsRecord;
class QWidget;
class TrendStore;

// All the trend window reads of the main window it belongs to. The main
// window tells it when any of it changes (ApplyLanguage, ApplyUnit,
// ApplySettings, ReadingsChanged).
class TrendHost {
public:
    virtual ~TrendHost() = default;
    // The window the trend window belongs to (its parent, whose icon it
    // shows); nullptr for none.
    virtual QWidget* OwnerWidget() = 0;
    // Every reading of the supervision.
    virtual const TrendStore& Trend() const = 0;
    // The window's language: 0 Danish, 1 English.
    virtual int Language() const = 0;
    virtual bool Fahrenheit() const = 0;
    // The working copy of the settings, whose levels the plot marks.
    virtual const SettingsRecord& Settings() const = 0;
    // A sensor is connected now.
    virtual bool Connected() const = 0;
    // A file dialog belonging to `parent` that leaves the process's current
    // folder as it was; false when cancelled. The path comes in the system's
    // file-name bytes.
    [[nodiscard]] virtual bool ChooseFile(const FileDialogRequest& request, std::string& path, QWidget* parent) = 0;
};
