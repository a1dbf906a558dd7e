// Every text of the main window and of the form's messages, in Danish
// (language 0) and English (language 1), as Latin-1 bytes.
#pragma once

#include <string>
#include <vector>

constexpr int LanguageDanish = 0;
constexpr int LanguageEnglish = 1;

// The language the environment asks for: Danish when LC_ALL, LC_MESSAGES or
// LANG (the first one set) starts with "da", else English.
int LanguageFromEnvironment();

// The texts SetLanguage sets, in the order it sets them.
struct ControlText {
    int id;
    const char* danish;
    const char* english;
};
const std::vector<ControlText>& LanguageTexts();
// The text of control `id` in `language`; nullptr when the control's text
// does not change with the language (or for a language other than 0 and 1).
const char* ControlTextFor(int id, int language);

// Message boxes of the form.
enum class FormMessage {
    ErrorCaption,       // "Fejl" / "Error"
    FieldErrorPrefix,   // "Indtastningsfejl i feltet: " / "Value error in field: "
    TemperatureOrder,   // "Min. temperatur [Tt1] skal være < [Tt2]" / ...
    CommunicationFailed, // "Kommunikationen fejlede" / "Communication failed"
    MoreThanOneSensor,   // "Mere end én sensor er tilsluttet!" / "More than one sensor is connected!"
    AccessDenied,        // a sensor this user may not open; %1 is its device path
    SensorInUse,         // a sensor another program holds; %1 is its device path
    SensorChanged,       // another unit came while a dialog was open; %1 the one before, %2 the one now
    // The firmware update.
    FirmwareFileTitle,   // "Vælg HXR820B firmware fil" / "Load HXR820B firmware file"
    InvalidFirmwareFile, // "Ugyldig firmware-fil" / "Invalid firmware file"
    UpdateCaption,       // "Firmware opdatering" / "Firmware update"
    UpdatingFirmware,    // "Opdaterer firmware..." / "Updating firmware..."
    UpdateDone,          // "Opdatering er fuldført" / "Update done"
    UpdateFailed,        // printf format with the result as %08X
    BurnModeFailed,      // "Burnmode firmware update failed (%08X)", both languages
    BurnModeFailedCaption, // "UPDATE FAILED"
    // Settings files.
    SettingsFilter,      // "HXR820B indstillinger (*.xml)" / "HXR820B settings (*.xml)"
    SaveSettingsTitle,   // "Gem sensor indstillinger" / "Save sensor settings"
    LoadSettingsTitle,   // "Hent sensor indstillinger" / "Load sensor settings"
    SaveFailed,          // "Der opstod en fejl, filen blev ikke gemt!" / "An error occurred, file not saved!"
    LoadFailed,          // "Filen kunne ikke læses!" / "Error reading file!"
};
const char* FormMessageText(FormMessage message, int language);
