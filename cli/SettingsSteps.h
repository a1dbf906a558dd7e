// The steps of a settings write the commands share (write, provision): the
// record as the form shows it, what differs between two records, and the
// write that is read back and verified.
#pragma once

#include <string>
#include <vector>

#include "cli/CliSensor.h"

// The temperature fields, whose values carry the unit.
inline constexpr int TemperatureFields[] = {IdJto, IdTt1, IdTt2, IdSt, IdHt};

// The numeric fields with their settings file element and label.
struct FieldRow {
    const char* key; // the settings file's element name
    int fieldId;
    int labelId;
};
inline constexpr FieldRow FieldRows[] = {
    {"Jto", IdJto, IdJtoLabel}, {"Jtf", IdJtf, IdJtfLabel}, {"Tt1", IdTt1, IdTt1Label},
    {"Tt2", IdTt2, IdTt2Label}, {"St", IdSt, IdStLabel},    {"Ht", IdHt, IdHtLabel},
};

// "°C" or "°F" (Latin-1).
const char* UnitText(bool fahrenheit);
// The JSON member that holds a settings file element's value ("Tt1":
// "tt1", "Fahrenheit": "unit"), and of the record's values the form does
// not show ("Flags": "flags"); the element itself for any other.
const char* JsonName(const char* element);
// Mode names are the same in both languages but for constant current;
// JSON always takes the English ones (Latin-1).
const char* ModeName(int mode, int language = LanguageEnglish);
// The record's name (Latin-1).
std::string NameOf(const SettingsRecord& record);

// One value of the record as the form shows it (Latin-1).
struct ShownValue {
    const char* key;
    std::string text;
};
// The record as the form shows it in `fahrenheit`, element by element:
// Fahrenheit, Mode, the six fields, SwitchInv, Name.
std::vector<ShownValue> ShownValues(const SettingsRecord& record, bool fahrenheit);

struct SettingsChange {
    const char* key;
    std::string from;
    std::string to;
    // The record's own numbers (hundredths of a degree Celsius, ...) for a
    // difference the form's rounding hides, or a value it does not show.
    bool raw = false;
};
// What differs between two records, shown in one unit, and what the form
// does not show or its rounding hides.
std::vector<SettingsChange> SettingsDifferences(const SettingsRecord& from, const SettingsRecord& to, bool fahrenheit);

enum class WriteOutcome { Verified, CommunicationFailed, Differs };
struct WriteResult {
    WriteOutcome outcome;
    // Unless verified, the message in English and in the language asked
    // for: the communication error, or which fields the sensor holds
    // differently.
    CliMessage failure;
};
// Writes `wanted` to the held sensor, reads it back into its form and
// compares.
[[nodiscard]] WriteResult WriteVerified(CliSensor& sensor, const SettingsRecord& wanted, int language);

// The form's message for `problem` in English and in `language`, with the
// field's label in each.
CliMessage FormProblemMessage(const FormProblem& problem, int language);
