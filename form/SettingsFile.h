// The settings file: the form's displayed values as a small XML document,
// saved from the form and applied back to it. The file holds what the form
// shows (field texts as typed, unit, mode, inversion, name), not the
// sensor's record; loading fills the form only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "form/SettingsForm.h"

class xmltree;

// What applying a file changes besides the controls: the window's unit and
// its mode rule.
class SettingsFileForm {
public:
    virtual ~SettingsFileForm() = default;
    virtual FormView& View() = 0;
    virtual bool ShowsFahrenheit() = 0;
    // The unit the file names: the window takes it and converts the fields
    // and their ranges (ApplyUnit).
    virtual void ChangeUnit(bool fahrenheit) = 0;
    // SetMode with the file's mode.
    virtual void ChangeMode(std::uint8_t mode) = 0;
};

// Builds the document of the form as shown, in `fahrenheit` units, into an
// empty `document`. False when a part could not be added (no memory): the
// document is then not the form's.
[[nodiscard]] bool BuildSettingsDocument(FormView& view, bool fahrenheit, xmltree& document);

// The bytes a save writes.
std::string SettingsFileText(FormView& view, bool fahrenheit);

// Saves the form to `path` as SaveFile writes (support/SaveFile.h): an
// earlier file survives a failed save, links are followed, devices and pipes
// are written as they are. False on any failure (the reason is logged).
[[nodiscard]] bool SaveSettingsFile(const char* path, FormView& view, bool fahrenheit);

// A settings file is a few hundred bytes; a larger input is refused once
// this much has been read.
inline constexpr std::size_t SettingsFileLimit = std::size_t{1} << 20;

// Loads `path` and applies it to the form. False when the file is refused;
// a refusal after the unit was taken leaves what was set before it (the
// unit, the mode and the fields before the missing one), as the user's
// edits were already overwritten by then. The file is read once, as a
// stream, so a pipe or a FIFO works (one nobody writes to reads as empty);
// a folder and anything above SettingsFileLimit are refused.
[[nodiscard]] bool ApplySettingsFile(const char* path, SettingsFileForm& form);
// The bytes ApplySettingsFile and ApplySettingsStream read, with their
// limits and log lines, for a caller that digests and applies one read.
[[nodiscard]] bool ReadSettingsBytes(const char* path, std::string& bytes);
[[nodiscard]] bool ReadSettingsBytes(std::istream& in, std::string& bytes);
// Why the last ReadSettingsBytes or ApplySettingsFile on this thread could
// not read its file, as the system says it ("No such file or directory",
// "Is a directory", "File too large" above the limit, ...); empty when the
// file was read (a refusal then is of what it holds).
const std::string& SettingsReadReason();
// The same for a file's bytes already in memory.
[[nodiscard]] bool ApplySettingsBuffer(const char* bytes, std::size_t length, SettingsFileForm& form);
// The same for a file given as a stream (standard input), read to its end.
[[nodiscard]] bool ApplySettingsStream(std::istream& in, SettingsFileForm& form);
