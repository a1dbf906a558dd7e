// Every text of the window, its current-calibration and report dialogs, the
// trend window and the form's messages, in Danish (language 0) and English
// (language 1), as Latin-1 bytes. This is the only place the window's texts
// choose a language; the command-line tool's own texts have their table in
// cli/CliContext.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr int LanguageDanish = 0;
constexpr int LanguageEnglish = 1;
// True for the two languages the texts are kept in.
constexpr bool KnownLanguage(int language)
{
    return language == LanguageDanish || language == LanguageEnglish;
}

// A row of a text table: what it is for, and its text in both languages.
template <typename Id>
struct TextRow {
    Id id;
    const char* danish;
    const char* english;
};
// True when a table keyed by an enum has one row per enumerator, in the
// enum's order: a lookup is then an index, and a row missing or out of
// place fails to compile.
template <typename Id, std::size_t N>
constexpr bool RowsInOrder(const TextRow<Id> (&rows)[N])
{
    if (N != static_cast<std::size_t>(Id::Count)) return false;
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(rows[i].id) != i) return false;
    return true;
}

// The text of `id` in a table RowsInOrder holds for: English or Danish; ""
// for an id past the table's end.
template <typename Id, std::size_t N>
constexpr const char* RowText(const TextRow<Id> (&rows)[N], Id id, bool english)
{
    const auto index = static_cast<std::size_t>(id);
    if (index >= N) return "";
    return english ? rows[index].english : rows[index].danish;
}

// The language the environment asks for: Danish when LC_ALL, LC_MESSAGES or
// LANG (the first one set) starts with "da", else English.
int LanguageFromEnvironment();

// The texts SetLanguage sets, in the order it sets them, by control id.
using ControlText = TextRow<int>;
const std::vector<ControlText>& LanguageTexts();
// The text of control `id` in `language`; nullptr when the control's text
// does not change with the language (or for a language other than 0 and 1).
const char* ControlTextFor(int id, int language);

// Message boxes of the form.
enum class FormMessage {
    ErrorCaption,           // "Fejl" / "Error"
    FieldErrorPrefix,       // "Indtastningsfejl i feltet: " / "Value error in field: "
    FieldRange,             // "Tilladt: %1 til %2" / "Allowed: %1 to %2": a refused field's range
    DecimalPointHint,       // "Brug punktum som decimaltegn" / "Use a full stop as the decimal sign"
    TemperatureOrder,       // "Min. temperatur [Tt1] skal være < [Tt2]" / ...
    CommunicationFailed,    // "Kommunikationen fejlede" / "Communication failed"
    MoreThanOneSensor,      // "Mere end én sensor er tilsluttet!" / "More than one sensor is connected!"
    AccessDenied,           // a sensor this user may not open; %1 is its device path
    SensorInUse,            // a sensor another program holds; %1 is its device path
    BootloaderAccessDenied, // the same for a bootloader; %1 is its device path
    BootloaderInUse,        // a bootloader another program holds; %1 is its device path
    SensorChanged,          // another unit came while a dialog was open; %1 the one before, %2 the one now
    Connected,              // "Forbundet" / "Connected": the connection icon's name
    NotConnected,           // "Ikke forbundet" / "Not connected"
    SensorDoesNotAnswer,    // "Sensoren svarer ikke" / "The sensor does not answer"
    ChangesNotSent,         // "Ændringer er ikke sendt" / "Changes not sent": the unit came back, the edits stayed
    ConstantCurrentStatus,  // "Konstant strøm: %1 mA" / "Constant current: %1 mA": the unit is in that mode
    // The firmware update.
    FirmwareFileTitle,      // "Vælg HXR820B firmware fil" / "Load HXR820B firmware file"
    InvalidFirmwareFile,    // "Ugyldig firmware-fil" / "Invalid firmware file"
    FirmwareFileUnreadable, // "Firmware-filen kan ikke læses" / "The firmware file cannot be read"
    UpdateCaption,          // "Firmware opdatering" / "Firmware update"
    UpdatingFirmware,       // "Opdaterer firmware..." / "Updating firmware..."
    UpdateStatus,           // the status bar's while an update runs; %1 the percentage
    WaitingForBootloader,   // "Venter på bootloader ..." / "Waiting for the bootloader ..."
    UpdateDone,             // "Opdatering er fuldført" / "Update done"
    UpdateFailed,           // %1 the result as 8 hex digits
    BurnModeFailed,         // "Burnmode firmware update failed (%1)", both languages
    BurnModeFailedCaption,  // "UPDATE FAILED"
    // Settings files.
    SettingsFilter,    // "HXR820B indstillinger (*.xml)" / "HXR820B settings (*.xml)"
    SaveSettingsTitle, // "Gem sensor indstillinger" / "Save sensor settings"
    LoadSettingsTitle, // "Hent sensor indstillinger" / "Load sensor settings"
    SaveFailed,        // "Der opstod en fejl, filen blev ikke gemt!" / "An error occurred, file not saved!"
    NotASettingsFile,  // "ikke en indstillingsfil, som dette værktøj kan læse" / "not a settings file this tool can
                       // read"
    LoadFailed,        // "Filen kunne ikke læses!" / "Error reading file!"
    // Before the window exists.
    NoDisplay, // no display answers: where to run it instead (whole lines)
    Count      // not a message: how many there are
};
// The message in `language`; any other language gets the Danish one, the
// language the window starts in.
const char* FormMessageText(FormMessage message, int language);

// The current-calibration dialog's caption and the texts of its controls
// that change with the language. The window's dialog, the form's steps
// around it and the command-line tool's calibrate all name the fields by
// these.
enum class CalibrationText {
    Caption,                  // "Strøm kalibrering og test" / "Current calibration and test"
    CalibrationGroup,         // "Strøm kalibrering" / "Current calibration"
    OffsetLabel,              // "Offset", both languages
    FactorLabel,              // "Faktor" / "Factor"
    ConstantCurrentGroup,     // "Konstant strøm" / "Constant current"
    ConstantCurrentLabel,     // "Konstant strøm" / "Constant current"
    ConstantCurrentModeLabel, // "Aktiver konstant strøm mode" / "Enable constant current mode"
    Count                     // not a text: how many there are
};
// The text in `language`; the dialog's record only knows Danish or not, so
// any other language gets the English one.
const char* CalibrationTextFor(CalibrationText text, int language);

// The report dialog's caption, the texts of its controls and its own
// message. The note's line breaks are where the dialog shows them.
enum class ReportDialogText {
    Caption,       // "Konfigurationsrapport" / "Configuration report"
    OperatorLabel, // "Operatør" / "Operator"
    UnsentEdits,   // the form holds edits not sent: the report shows the sensor
    SavePdf,       // "Gem som PDF..." / "Save as PDF..."
    Print,         // "Udskriv..." / "Print..."
    Close,         // "Luk" / "Close"
    SaveTitle,     // the save dialog's title
    PrintFailed,   // the printer could not be started
    Count          // not a text: how many there are
};
// The text in `language`; any other language gets the Danish one, as the
// form's messages do.
const char* ReportDialogTextFor(ReportDialogText text, int language);

// The trend window's caption, controls and the words of its plot.
enum class TrendWindowText {
    Caption,         // "HXR820B Trend", both languages
    SpanLabel,       // "Tidsvindue" / "Time window"
    OneMinute,       // the time windows to choose from
    TenMinutes,      //
    OneHour,         //
    Everything,      // "Alt" / "Everything"
    Pause,           // "Pause", both languages
    Resume,          // "Fortsæt" / "Resume"
    ExportCsv,       // "Eksportér CSV..." / "Export CSV..."
    ExportPng,       // "Gem billede..." / "Save image..."
    CsvTitle,        // the CSV save dialog's title
    CsvFilter,       // "CSV-filer (*.csv)" / "CSV files (*.csv)"
    PngTitle,        // the image save dialog's title
    PngFilter,       // "PNG-billeder (*.png)" / "PNG images (*.png)"
    Temperature,     // the left axis and the legend
    LoopCurrent,     // the right axis and the legend
    Time,            // the time axis
    Settings,        // the legend's dashed lines: the sensor's settings
    SensorBreak,     // "Sensorbrud" / "Sensor break"
    Disconnected,    // "Afbrudt" / "Disconnected"
    SwitchChange,    // the switch's output changed state
    ConstantCurrent, // the constant current's level
    NoReadings,      // an empty plot
    NoReadingHere,   // the read-out where no reading is near the pointer
    Paused,          // the plot's note while the view is paused
    ClockChanged,    // "Uret blev stillet" / "Clock changed": the wall clock was set
    UnitChanged,     // "Ny enhed" / "New unit", before its serial number
    PlotName,        // the plot's accessible name
    LatestReading,   // its accessible description, before the newest reading
    SensorBreakWord, // "sensorbrud" / "sensor break" within a sentence
    Count            // not a text: how many there are
};
// The text in `language`; any other language gets the Danish one, as the
// form's messages do.
const char* TrendWindowTextFor(TrendWindowText text, int language);
