#include "form/FormTexts.h"

#include <cstdlib>
#include <cstring>

#include "form/SettingsForm.h"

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
    };
    return texts;
}

const char* ControlTextFor(int id, int language)
{
    if (language != LanguageDanish && language != LanguageEnglish) return nullptr;
    for (const ControlText& text : LanguageTexts()) {
        if (text.id == id) return language == LanguageDanish ? text.danish : text.english;
    }
    return nullptr;
}

const char* FormMessageText(FormMessage message, int language)
{
    // The language box only offers 0 and 1; anything else reads as the
    // start language rather than leaving the caller without a text.
    const bool english = language == LanguageEnglish;
    switch (message) {
    case FormMessage::ErrorCaption:
        return english ? "Error" : "Fejl";
    case FormMessage::FieldErrorPrefix:
        return english ? "Value error in field: " : "Indtastningsfejl i feltet: ";
    case FormMessage::TemperatureOrder:
        return english ? "Min. temperature [Tt1] must be < [Tt2]" : "Min. temperatur [Tt1] skal v\xE6re < [Tt2]";
    case FormMessage::CommunicationFailed:
        return english ? "Communication failed" : "Kommunikationen fejlede";
    case FormMessage::MoreThanOneSensor:
        return english ? "More than one sensor is connected!" : "Mere end \xE9n sensor er tilsluttet!";
    case FormMessage::SensorInUse:
        return english ? "A sensor is connected, but another program is using it (%1).\n"
                         "Close that program, or the other copy of this tool; the sensor is then found by itself."
                       : "En sensor er tilsluttet, men et andet program bruger den (%1).\n"
                         "Luk det program eller den anden kopi af dette v\xE6rkt\xF8j; s\xE5 findes sensoren af sig selv.";
    case FormMessage::SensorChanged:
        return english ? "The sensor was changed while the dialog was open (%1 -> %2).\n"
                         "Nothing was written to the sensor."
                       : "Sensoren blev skiftet, mens dialogen var \xE5" "ben (%1 -> %2).\n"
                         "Intet blev skrevet til sensoren.";
    case FormMessage::AccessDenied:
        return english ? "A sensor is connected, but this user may not open it (%1).\n"
                         "Install the udev rule 70-hxr820b.rules that comes with the package, "
                         "then plug the sensor in again."
                       : "En sensor er tilsluttet, men denne bruger m\xE5 ikke \xE5" "bne den (%1).\n"
                         "Install\xE9r udev-reglen 70-hxr820b.rules, som f\xF8lger med pakken, "
                         "og s\xE6t sensoren i igen.";
    case FormMessage::FirmwareFileTitle:
        return english ? "Load HXR820B firmware file" : "V\xE6lg HXR820B firmware fil";
    case FormMessage::InvalidFirmwareFile:
        return english ? "Invalid firmware file" : "Ugyldig firmware-fil";
    case FormMessage::UpdateCaption:
        return english ? "Firmware update" : "Firmware opdatering";
    case FormMessage::UpdatingFirmware:
        return english ? "Updating firmware..." : "Opdaterer firmware...";
    case FormMessage::UpdateDone:
        return english ? "Update done" : "Opdatering er fuldf\xF8rt";
    case FormMessage::UpdateFailed:
        return english ? "Updating firmware failed (%08X)" : "Opdatering af firmware fejlede (%08X)";
    case FormMessage::BurnModeFailed:
        return "Burnmode firmware update failed (%08X)";
    case FormMessage::BurnModeFailedCaption:
        return "UPDATE FAILED";
    case FormMessage::SettingsFilter:
        return english ? "HXR820B settings (*.xml)" : "HXR820B indstillinger (*.xml)";
    case FormMessage::SaveSettingsTitle:
        return english ? "Save sensor settings" : "Gem sensor indstillinger";
    case FormMessage::LoadSettingsTitle:
        return english ? "Load sensor settings" : "Hent sensor indstillinger";
    case FormMessage::SaveFailed:
        return english ? "An error occurred, file not saved!" : "Der opstod en fejl, filen blev ikke gemt!";
    case FormMessage::LoadFailed:
        return english ? "Error reading file!" : "Filen kunne ikke l\xE6ses!";
    }
    return "";
}

int LanguageFromEnvironment()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return std::strncmp(value, "da", 2) == 0 ? LanguageDanish : LanguageEnglish;
    }
    return LanguageEnglish;
}
