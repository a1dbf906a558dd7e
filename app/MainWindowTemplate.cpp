/*
 * Holds the main window's layout as one constant table and hands it out by reference; nothing here
 * creates a control. Each row gives id, kind, text, x, y, width, height and style, so a field at x
 * 143 and 40 wide ends at 183, just left of its unit label at 188. Row order carries meaning
 * beyond tabbing: Celsius and the unit frame both have StyleGroup with Fahrenheit between them,
 * and in a dialog resource a group runs from one such mark to the next, so those three rows must
 * stay together.
 */
#include "app/MainWindowTemplate.h"

#include "app/DialogTemplate.h"
#include "form/SettingsForm.h"

namespace {

// Shared by the calibration and transmitter number fields (Jto, Jtf, Tt1, Tt2), so a change here
// alters all four. The texts beside them are Latin-1 bytes, and the degree sign is a literal of
// its own because a hex escape would otherwise swallow the following C as another digit.
const unsigned Num = StyleRightAlign | StyleAutoScroll | StyleSunken | StyleTabStop;
// The two switch fields, St and Ht, differ from Num in one flag: StyleBorder in place of
// StyleSunken.
const unsigned SwitchNum = StyleRightAlign | StyleAutoScroll | StyleBorder | StyleTabStop;
// The three check boxes using this have empty text; their captions are separate label rows, so
// moving a box means moving its label too.
const unsigned Box = StyleAuto | StyleTabStop;

// Resource 102, in tab order.
// Laid out by hand, a control a line as the dialog resource has them.
// clang-format off
const DialogTemplate MainTemplate = {
    "Brimvale HXR820B", 222, 399,
    {
        {IdLanguageBox, ControlKind::ComboBox, "", 22, 75, 93, 30, StyleDropDownList | StyleVScroll | StyleTabStop},
        {IdJto, ControlKind::NumEdit, "", 143, 108, 40, 14, Num},
        {IdSend, ControlKind::PushButton, "Send", 123, 314, 92, 38, StyleMultiLine | StyleTabStop},
        {IdJtoLabel, ControlKind::Label, "Justerings offset [Jto]", 21, 110, 109, 8, StyleNone},
        {IdJtoUnit, ControlKind::Label, "\xB0" "C", 188, 111, 16, 8, StyleNone},
        {IdLanguageGroup, ControlKind::GroupBox, "Sprog", 7, 62, 118, 35, StyleNone},
        {IdBanner, ControlKind::Picture, "", 25, 3, 171, 50, StyleNone},
        {IdJtf, ControlKind::NumEdit, "", 143, 123, 40, 14, Num},
        {IdJtfLabel, ControlKind::Label, "Justerings faktor [Jtf]", 21, 125, 109, 8, StyleNone},
        {IdName, ControlKind::Edit, "", 142, 292, 56, 14, StyleAutoScroll | StyleBorder | StyleTabStop},
        {IdNameLabel, ControlKind::Label, "Navn", 20, 295, 99, 8, StyleNone},
        {IdLoadFile, ControlKind::PushButton, "Hent fra fil", 65, 314, 54, 17, StyleTabStop},
        {IdSaveFile, ControlKind::PushButton, "Gem til fil", 7, 314, 54, 17, StyleTabStop},
        {IdNameGroup, ControlKind::GroupBox, "Navn", 7, 283, 208, 27, StyleNone},
        {IdUpdateFirmware, ControlKind::PushButton, "Opdater firmware", 7, 335, 112, 17, StyleTabStop},
        {IdCelsius, ControlKind::RadioButton, "Celsius", 144, 72, 62, 10, StyleAuto | StyleGroup},
        {IdFahrenheit, ControlKind::RadioButton, "Fahrenheit", 144, 83, 63, 10, StyleAuto},
        {IdUnitGroup, ControlKind::GroupBox, "Enhed", 130, 62, 85, 35, StyleGroup},
        {IdCalibrationGroup, ControlKind::GroupBox, "Kalibrering", 7, 99, 208, 43, StyleNone},
        {IdTt1, ControlKind::NumEdit, "", 143, 171, 40, 14, Num},
        {IdTt1Unit, ControlKind::Label, "\xB0" "C", 188, 173, 16, 8, StyleNone},
        {IdTt2, ControlKind::NumEdit, "", 143, 186, 40, 14, Num},
        {IdTt2Unit, ControlKind::Label, "\xB0" "C", 188, 192, 16, 8, StyleNone},
        {IdTransmitterGroup, ControlKind::GroupBox, "Transmitter", 7, 144, 208, 62, StyleNone},
        {IdTt1Label, ControlKind::Label, "Min temperatur [Tt1]", 21, 173, 109, 8, StyleNone},
        {IdTt2Label, ControlKind::Label, "Max temperatur [Tt2]", 21, 189, 109, 8, StyleNone},
        {IdSt, ControlKind::NumEdit, "", 143, 247, 40, 14, SwitchNum},
        {IdHt, ControlKind::NumEdit, "", 143, 262, 40, 14, SwitchNum},
        {IdSwitchInv, ControlKind::CheckBox, "", 143, 234, 16, 10, Box},
        {IdSwitchGroup, ControlKind::GroupBox, "Switch", 7, 208, 208, 74, StyleNone},
        {IdStLabel, ControlKind::Label, "Switch temperatur [St]", 21, 249, 104, 8, StyleNone},
        {IdHtLabel, ControlKind::Label, "Hysterese [Ht]", 21, 263, 100, 8, StyleNone},
        {IdSwitchInvLabel, ControlKind::Label, "Inverteret", 21, 235, 100, 8, StyleNone},
        {IdStUnit, ControlKind::Label, "\xB0" "C", 188, 251, 15, 8, StyleNone},
        {IdHtUnit, ControlKind::Label, "\xB0" "C", 188, 265, 19, 8, StyleNone},
        {IdSwitchMode, ControlKind::CheckBox, "", 143, 221, 16, 10, Box},
        {IdSwitchModeLabel, ControlKind::Label, "Aktiver switch mode", 21, 222, 100, 8, StyleNone},
        {IdTransmitterMode, ControlKind::CheckBox, "", 143, 158, 16, 10, Box},
        {IdTransmitterModeLabel, ControlKind::Label, "Aktiver transmitter mode", 21, 159, 100, 8, StyleNone},
        {IdCurrentCalibration, ControlKind::PushButton, "Str\xF8m kalibrering", 7, 354, 112, 13, StyleTabStop},
        {IdReport, ControlKind::PushButton, "Rapport...", 7, 369, 112, 13, StyleTabStop},
        {IdTrend, ControlKind::PushButton, "Trend", 123, 369, 92, 13, StyleTabStop},
    },
};
// clang-format on

} // namespace

// The reference stays valid until the program ends, as the table has static storage. Call this
// once main is running: the order in which different source files initialise their globals is not
// fixed.
const DialogTemplate& MainWindowTemplate()
{
    return MainTemplate;
}
