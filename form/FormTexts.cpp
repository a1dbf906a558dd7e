/*
 * Keeps the Danish and English texts in constant tables and hands out pointers to string literals,
 * so a caller neither frees nor edits what it gets. Control texts lie in a list searched by
 * control id, while the four enum-keyed tables are indexed directly, which the compile-time check
 * after each one makes sound. The lookups keep no current language: the caller passes it on every
 * call. They differ in what an unknown language gives: no text for controls, English for the
 * calibration dialog, Danish for the rest. The environment is read for a language only when asked,
 * and nothing here stores the answer.
 */
#include "form/FormTexts.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "form/SettingsForm.h"

// The list is built on the first call and lives until the program ends, so the returned reference
// may be kept. Control ids are plain integers with no count to check against, hence no
// compile-time check as for the enum tables: a control left out here shows up only as nullptr from
// ControlTextFor. Rows with the same words in both languages, such as IdTrend, still belong here,
// because SetLanguage goes by this list.
const std::vector<ControlText>& LanguageTexts()
{
    // SetLanguage sets them in exactly this order.
    static const std::vector<ControlText> texts = {
        {IdLanguageGroup, "Sprog", "Language"},
        {IdUnitGroup, "Enhed", "Unit"},
        {IdCalibrationGroup, "Kalibrering", "Calibration"},
        {IdJtoLabel, "Sensor offset [Jto]", "Sensor offset [Jto]"},
        {IdJtfLabel, "Sensor faktor [Jtf]", "Sensor factor [Jtf]"},
        {IdNameGroup, "Sensor navn", "Sensor name"},
        {IdNameLabel, "Navn", "Name"},
        {IdLoadFile, "Hent fra fil", "Load from file"},
        {IdSaveFile, "Gem til fil", "Save to file"},
        {IdSend, "Send indstillinger\ntil sensor", "Send settings\nto sensor"},
        {IdUpdateFirmware, "Opdater firmware", "Update firmware"},
        {IdSwitchModeLabel, "Aktiver switch mode", "Enable switch mode"},
        {IdTransmitterModeLabel, "Aktiver transmitter mode", "Enable transmitter mode"},
        {IdSwitchInvLabel, "Inverteret", "Inverted"},
        {IdStLabel, "Switch temperatur [St]", "Switch temperature [St]"},
        {IdHtLabel, "Hysterese [Ht]", "Hysteresis [Ht]"},
        {IdTt1Label, "Min. temperatur [Tt1]", "Min. temperature [Tt1]"},
        {IdTt2Label, "Max. temperatur [Tt2]", "Max. temperature [Tt2]"},
        {IdCurrentCalibration, "Str\xF8m kalibrering", "Current calibration"},
        {IdReport, "Rapport...", "Report..."},
        {IdTrend, "Trend", "Trend"},
    };
    return texts;
}

// Walks the list from the top and stops at the first row with the id, so a second row for the same
// control would never be reached.
const char* ControlTextFor(int id, int language)
{
    // Must come before the search: the choice below tests only for Danish, so without this line
    // language 2 would get the English text instead of nullptr.
    if (!KnownLanguage(language)) return nullptr;
    for (const ControlText& text : LanguageTexts()) {
        // A control whose texts are equal still returns its text, for example "Trend" for IdTrend
        // in either language. A caller can therefore take nullptr to mean that there is nothing to
        // set, not that the words happen to match.
        if (text.id == id) return language == LanguageDanish ? text.danish : text.english;
    }
    return nullptr;
}

namespace {

// Both tables in their enum's order: a text is found by its index.
constexpr TextRow<FormMessage> Messages[] = {
    {FormMessage::ErrorCaption, "Fejl", "Error"},
    {FormMessage::FieldErrorPrefix, "Indtastningsfejl i feltet: ", "Value error in field: "},
    {FormMessage::FieldRange, "Tilladt: %1 til %2", "Allowed: %1 to %2"},
    {FormMessage::DecimalPointHint, "Brug punktum som decimaltegn", "Use a full stop as the decimal sign"},
    {FormMessage::TemperatureOrder, "Min. temperatur [Tt1] skal v\xE6re < [Tt2]",
     "Min. temperature [Tt1] must be < [Tt2]"},
    {FormMessage::CommunicationFailed, "Kommunikationen fejlede", "Communication failed"},
    {FormMessage::MoreThanOneSensor, "Mere end \xE9n sensor er tilsluttet!", "More than one sensor is connected!"},
    {FormMessage::AccessDenied,
     "En sensor er tilsluttet, men denne bruger m\xE5 ikke \xE5"
     "bne den (%1).\n"
     "Install\xE9r udev-reglen 70-hxr820b.rules, som f\xF8lger med pakken, "
     "og s\xE6t sensoren i igen.",
     "A sensor is connected, but this user may not open it (%1).\n"
     "Install the udev rule 70-hxr820b.rules that comes with the package, "
     "then plug the sensor in again."},
    {FormMessage::SensorInUse,
     "En sensor er tilsluttet, men et andet program bruger den (%1).\n"
     "Luk det program eller den anden kopi af dette v\xE6rkt\xF8j; s\xE5 findes sensoren af sig selv.",
     "A sensor is connected, but another program is using it (%1).\n"
     "Close that program, or the other copy of this tool; the sensor is then found by itself."},
    {FormMessage::BootloaderAccessDenied,
     "En bootloader er tilsluttet, men denne bruger m\xE5 ikke \xE5"
     "bne den (%1).\n"
     "Install\xE9r udev-reglen 70-hxr820b.rules, som f\xF8lger med pakken, "
     "og s\xE6t enheden i igen.",
     "A bootloader is connected, but this user may not open it (%1).\n"
     "Install the udev rule 70-hxr820b.rules that comes with the package, "
     "then plug the unit in again."},
    {FormMessage::BootloaderInUse,
     "En bootloader er tilsluttet, men et andet program bruger den (%1).\n"
     "Luk det program eller den anden kopi af dette v\xE6rkt\xF8j; s\xE5 findes den af sig selv.",
     "A bootloader is connected, but another program is using it (%1).\n"
     "Close that program, or the other copy of this tool; it is then found by itself."},
    {FormMessage::SensorChanged,
     "Sensoren blev skiftet, mens dialogen var \xE5"
     "ben (%1 -> %2).\n"
     "Intet blev skrevet til sensoren.",
     "The sensor was changed while the dialog was open (%1 -> %2).\n"
     "Nothing was written to the sensor."},
    {FormMessage::Connected, "Forbundet", "Connected"},
    {FormMessage::NotConnected, "Ikke forbundet", "Not connected"},
    {FormMessage::SensorDoesNotAnswer, "Sensoren svarer ikke", "The sensor does not answer"},
    {FormMessage::ChangesNotSent, "\xC6ndringer er ikke sendt", "Changes not sent"},
    {FormMessage::ConstantCurrentStatus, "Konstant str\xF8m: %1 mA", "Constant current: %1 mA"},
    {FormMessage::FirmwareFileTitle, "V\xE6lg HXR820B firmware fil", "Load HXR820B firmware file"},
    {FormMessage::InvalidFirmwareFile, "Ugyldig firmware-fil", "Invalid firmware file"},
    {FormMessage::FirmwareFileUnreadable, "Firmware-filen kan ikke l\xE6ses", "The firmware file cannot be read"},
    {FormMessage::UpdateCaption, "Firmware opdatering", "Firmware update"},
    {FormMessage::UpdatingFirmware, "Opdaterer firmware...", "Updating firmware..."},
    {FormMessage::UpdateStatus, "Opdaterer firmware: %1 % - tag ikke sensoren ud",
     "Updating firmware: %1 % - do not unplug the sensor"},
    {FormMessage::WaitingForBootloader, "Venter p\xE5 bootloader ...", "Waiting for the bootloader ..."},
    {FormMessage::UpdateDone, "Opdatering er fuldf\xF8rt", "Update done"},
    {FormMessage::UpdateFailed, "Opdatering af firmware fejlede (%1)", "Updating firmware failed (%1)"},
    {FormMessage::BurnModeFailed, "Burnmode firmware update failed (%1)", "Burnmode firmware update failed (%1)"},
    {FormMessage::BurnModeFailedCaption, "UPDATE FAILED", "UPDATE FAILED"},
    {FormMessage::SettingsFilter, "HXR820B indstillinger (*.xml)", "HXR820B settings (*.xml)"},
    {FormMessage::SaveSettingsTitle, "Gem sensor indstillinger", "Save sensor settings"},
    {FormMessage::LoadSettingsTitle, "Hent sensor indstillinger", "Load sensor settings"},
    {FormMessage::SaveFailed, "Der opstod en fejl, filen blev ikke gemt!", "An error occurred, file not saved!"},
    {FormMessage::NotASettingsFile, "ikke en indstillingsfil, som dette v\xE6rkt\xF8j kan l\xE6se",
     "not a settings file this tool can read"},
    {FormMessage::LoadFailed, "Filen kunne ikke l\xE6ses!", "Error reading file!"},
    {FormMessage::NoDisplay,
     "hxr820b-gui: ingen sk\xE6rm fundet (DISPLAY eller WAYLAND_DISPLAY angiver ingen, der svarer).\n"
     "K\xF8r programmet p\xE5 et skrivebord, pr\xF8v det uden sk\xE6rm med "
     "\"xvfb-run hxr820b-gui -simulate\", eller brug kommandolinjev\xE6rkt\xF8jet hxr820b.\n",
     "hxr820b-gui: no display found (neither DISPLAY nor WAYLAND_DISPLAY names one that answers).\n"
     "Run it on a desktop, try it without one with \"xvfb-run hxr820b-gui -simulate\", "
     "or use the command-line tool hxr820b.\n"},
};
// Compares ids, not words: with FieldErrorPrefix (1) and FieldRange (2) swapped, rows[1].id would
// be 2 and the build stops, but a wrong translation or a lost %1 passes. Some literals above are
// split after \xE5 because a hex escape takes in every hex digit that follows, and the "b" of
// "bne" or "ben" is one. Join them and the escape no longer fits in a char.
static_assert(RowsInOrder(Messages));

// Group and label have rows of their own even where the words are equal, so either can be reworded
// alone. The CalibrationGroup words also stand in LanguageTexts under IdCurrentCalibration, and a
// change of wording has to be made in both places.
constexpr TextRow<CalibrationText> CalibrationTexts[] = {
    {CalibrationText::Caption, "Str\xF8m kalibrering og test", "Current calibration and test"},
    {CalibrationText::CalibrationGroup, "Str\xF8m kalibrering", "Current calibration"},
    {CalibrationText::OffsetLabel, "Offset", "Offset"},
    {CalibrationText::FactorLabel, "Faktor", "Factor"},
    {CalibrationText::ConstantCurrentGroup, "Konstant str\xF8m", "Constant current"},
    {CalibrationText::ConstantCurrentLabel, "Konstant str\xF8m", "Constant current"},
    {CalibrationText::ConstantCurrentModeLabel, "Aktiver konstant str\xF8m mode", "Enable constant current mode"},
};
// Seven rows match Count, which is 7 because the enumerators run from 0 to 6. A new enumerator put
// before Count makes it 8, and the build fails until its row is added.
static_assert(RowsInOrder(CalibrationTexts));

// The UnsentEdits text carries its own line break in both languages, so a new wording has to be
// broken by hand as well.
constexpr TextRow<ReportDialogText> ReportDialogTexts[] = {
    {ReportDialogText::Caption, "Konfigurationsrapport", "Configuration report"},
    {ReportDialogText::OperatorLabel, "Operat\xF8r", "Operator"},
    {ReportDialogText::UnsentEdits,
     "Formularen har \xE6ndringer, som ikke er sendt til sensoren.\n"
     "Rapporten viser det, sensoren har gemt, ikke formularen.",
     "The form has changes that were not sent to the sensor.\n"
     "The report shows what the sensor holds, not the form."},
    {ReportDialogText::SavePdf, "Gem som PDF...", "Save as PDF..."},
    {ReportDialogText::Print, "Udskriv...", "Print..."},
    {ReportDialogText::Close, "Luk", "Close"},
    {ReportDialogText::SaveTitle, "Gem konfigurationsrapport", "Save configuration report"},
    {ReportDialogText::PrintFailed, "Rapporten kunne ikke udskrives!", "The report could not be printed!"},
};
// With this holding, the one index past the table that the enum itself names is Count (8), and
// RowText answers it with an empty string.
static_assert(RowsInOrder(ReportDialogTexts));

// SensorBreak and SensorBreakWord differ only in the first letter: one stands alone, the other
// goes inside a sentence. In the two filter rows the pattern in parentheses is the same in both
// languages, and only the words before it are translated.
constexpr TextRow<TrendWindowText> TrendWindowTexts[] = {
    {TrendWindowText::Caption, "HXR820B Trend", "HXR820B Trend"},
    {TrendWindowText::SpanLabel, "Tidsvindue", "Time window"},
    {TrendWindowText::OneMinute, "1 minut", "1 minute"},
    {TrendWindowText::TenMinutes, "10 minutter", "10 minutes"},
    {TrendWindowText::OneHour, "1 time", "1 hour"},
    {TrendWindowText::Everything, "Alt", "Everything"},
    {TrendWindowText::Pause, "Pause", "Pause"},
    {TrendWindowText::Resume, "Forts\xE6t", "Resume"},
    {TrendWindowText::ExportCsv, "Eksport\xE9r CSV...", "Export CSV..."},
    {TrendWindowText::ExportPng, "Gem billede...", "Save image..."},
    {TrendWindowText::CsvTitle, "Eksport\xE9r trend som CSV", "Export trend as CSV"},
    {TrendWindowText::CsvFilter, "CSV-filer (*.csv)", "CSV files (*.csv)"},
    {TrendWindowText::PngTitle, "Gem trend som PNG-billede", "Save trend as PNG image"},
    {TrendWindowText::PngFilter, "PNG-billeder (*.png)", "PNG images (*.png)"},
    {TrendWindowText::Temperature, "Temperatur", "Temperature"},
    {TrendWindowText::LoopCurrent, "Sl\xF8jfestr\xF8m", "Loop current"},
    {TrendWindowText::Time, "Tid", "Time"},
    {TrendWindowText::Settings, "Indstillinger", "Settings"},
    {TrendWindowText::SensorBreak, "Sensorbrud", "Sensor break"},
    {TrendWindowText::Disconnected, "Afbrudt", "Disconnected"},
    {TrendWindowText::SwitchChange, "Switch skifter", "Switch changes"},
    {TrendWindowText::ConstantCurrent, "Konstant str\xF8m", "Constant current"},
    {TrendWindowText::NoReadings, "Ingen m\xE5linger endnu", "No readings yet"},
    {TrendWindowText::NoReadingHere, "Ingen m\xE5ling", "No reading"},
    {TrendWindowText::Paused, "Pause: visningen st\xE5r stille", "Paused: the view stands still"},
    {TrendWindowText::ClockChanged, "Uret blev stillet", "Clock changed"},
    {TrendWindowText::UnitChanged, "Ny enhed", "New unit"},
    {TrendWindowText::PlotName, "Temperatur og sl\xF8jfestr\xF8m", "Temperature and loop current"},
    {TrendWindowText::LatestReading, "Seneste m\xE5ling", "Latest reading"},
    {TrendWindowText::SensorBreakWord, "sensorbrud", "sensor break"},
};
// Guards against a silent mix-up among similar rows: with OneMinute (2) and TenMinutes (3)
// swapped, an unchecked index would label one time window with the other's name.
static_assert(RowsInOrder(TrendWindowTexts));

} // namespace

// The text comes back with %1 and %2 still in it, for the caller to fill in. They are not printf
// directives, and UpdateStatus also has a bare percent sign after its %1, so the text must not be
// used as a printf format.
const char* FormMessageText(FormMessage message, int language)
{
    // Testing for English makes Danish the fallback: language 2 with ErrorCaption gives "Fejl".
    return RowText(Messages, message, language == LanguageEnglish);
}

const char* CalibrationTextFor(CalibrationText text, int language)
{
    // Testing for "not Danish" turns the fallback round: language 2 with FactorLabel gives
    // "Factor". For 0 and 1 this agrees with the other lookups, but a message put together from
    // both kinds of text would mix languages for any other value.
    return RowText(CalibrationTexts, text, language != LanguageDanish);
}

const char* ReportDialogTextFor(ReportDialogText text, int language)
{
    // The same test as in FormMessageText, so a report text and a form message shown together stay
    // in one language whatever value is passed.
    return RowText(ReportDialogTexts, text, language == LanguageEnglish);
}

const char* TrendWindowTextFor(TrendWindowText text, int language)
{
    return RowText(TrendWindowTexts, text, language == LanguageEnglish);
}

// The result is 0 or 1 in every case, so it satisfies KnownLanguage and can go straight to the
// lookups above.
int LanguageFromEnvironment()
{
    // The order is the usual locale precedence: LC_ALL overrides LC_MESSAGES, and LANG is the
    // general default. Reordering the names would let the default win over an explicit override.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to nothing counts as unset: with LC_ALL empty and LANG "da_DK.UTF-8" the
        // answer is Danish. The first one with a value settles it even when it is not Danish, so
        // LC_ALL "C" with the same LANG gives English. Only the first two characters are compared,
        // which lets country and encoding follow, and the case matters: "DA" gives English.
        if (value && *value) return std::strncmp(value, "da", 2) == 0 ? LanguageDanish : LanguageEnglish;
    }
    // Reached only when all three variables are missing or empty.
    return LanguageEnglish;
}
