// The settings form without widgets: what FillForm shows, how the fields
// convert when the unit changes, what ValidateForm checks and in which order,
// what Send writes into the settings record, and which controls SetMode and
// EnableForm enable. The window (and the command-line tool) supply the
// controls through FormView.
#pragma once

#include <cstdint>
#include <string>

#include "form/NumField.h"
#include "sensor/SensorProtocol.h"

// Control identifiers of the main window.
enum ControlId : int {
    IdLanguageBox = 1001,
    IdSt = 1002,
    IdHt = 1003,
    IdJto = 1004,
    IdTt1 = 1005,
    IdTt2 = 1006,
    IdSwitchInv = 1009,
    IdSwitchMode = 1010,
    IdSend = 1011,
    IdTransmitterMode = 1012,
    IdJtf = 1013,
    IdJtoLabel = 1017,
    IdTt1Label = 1018,
    IdTt2Label = 1019,
    IdStLabel = 1020,
    IdHtLabel = 1021,
    IdSwitchInvLabel = 1022,
    IdSwitchModeLabel = 1023,
    IdTransmitterModeLabel = 1024,
    IdSwitchGroup = 1029,
    IdLanguageGroup = 1030,
    IdCalibrationGroup = 1031,
    IdTransmitterGroup = 1032,
    IdJtfLabel = 1035,
    IdBanner = 1036,
    IdName = 1037,
    IdNameLabel = 1038,
    IdLoadFile = 1039,
    IdSaveFile = 1040,
    IdNameGroup = 1041,
    IdUpdateFirmware = 1042,
    IdCelsius = 1043,
    IdFahrenheit = 1044,
    IdUnitGroup = 1045,
    IdJtoUnit = 1046,
    IdTt1Unit = 1047,
    IdTt2Unit = 1048,
    IdStUnit = 1049,
    IdHtUnit = 1050,
    IdCurrentCalibration = 1056,
    IdReport = 1060,
    IdTrend = 1061,
};

// The name field takes at most this many typed characters.
constexpr int NameFieldLimit = 10;

// The form's controls as the rules need them.
class FormView {
public:
    virtual ~FormView() = default;
    // The numeric field of IdJto, IdJtf, IdTt1, IdTt2, IdSt or IdHt.
    virtual NumField& Field(int id) = 0;
    // Check boxes IdTransmitterMode, IdSwitchMode, IdSwitchInv.
    virtual bool Checked(int id) = 0;
    virtual void SetChecked(int id, bool checked) = 0;
    // The name field's text, Latin-1.
    virtual std::string NameText() = 0;
    virtual void SetNameText(const std::string& text) = 0;
    virtual void SetEnabled(int id, bool enabled) = 0;
    virtual void SetVisible(int id, bool visible) = 0;
    // The current text of a label; false when there is no such control.
    [[nodiscard]] virtual bool LabelText(int id, std::string& text) = 0;
};

// Range of a field in a unit: minimum, maximum, scale.
struct FieldRange {
    std::int32_t minimum;
    std::int32_t maximum;
    std::int32_t scale;
};
FieldRange RangeOf(int fieldId, bool fahrenheit);

// Gives the Jtf field its range (once, when the window opens).
void InitJtfRange(FormView& view);

// Shows `settings` in the unit `fahrenheit`.
void FillForm(FormView& view, const SettingsRecord& settings, bool fahrenheit);

// Converts the five temperature fields from one unit to the other and gives
// them the new unit's ranges (a field whose text is rejected is cleared).
void ConvertFields(FormView& view, bool toFahrenheit);

// "Indtastningsfejl i feltet: LABEL" / "Value error in field: LABEL": a
// field refused, in any form (Latin-1).
std::string FieldErrorText(const std::string& label, int language);
// The first problem ValidateForm finds.
struct FormProblem {
    enum Kind { None, Field, TemperatureOrder } kind = None;
    int labelId = 0; // the faulty field's label, for Field
    explicit operator bool() const { return kind != None; }
};
[[nodiscard]] FormProblem ValidateForm(FormView& view);
// The message text of a problem in `language`, with the label's current text.
std::string ProblemText(FormView& view, const FormProblem& problem, int language);
// What a field's problem box says after that, one line each (Latin-1,
// empty for other problems): the field's range in the unit shown, and that a
// full stop is the decimal sign when the text holds a comma (a Danish
// keypad types one).
std::string ProblemDetail(FormView& view, const FormProblem& problem, int language);
// The field a field problem is about (its label's field); 0 for none.
int ProblemField(const FormProblem& problem);

// Hundredths of a degree Celsius from a Fahrenheit value (a difference when
// `difference` is set), halves rounding toward plus infinity.
std::int32_t FahrenheitToCentiCelsius(float value, bool difference);

// Send's writing into the record: the unit bit, the five temperatures, Jtf,
// SwitchInv and Name. Call after ValidateForm passed.
void WriteSettings(FormView& view, bool fahrenheit, SettingsRecord& settings);

// SetMode: stores the mode, sets the two mode boxes and enables the mode's
// fields; logs the change.
void SetMode(FormView& view, SettingsRecord& settings, std::uint8_t mode);

// What EnableForm needs besides `enable`.
struct EnableFlags {
    bool firmwareButtonUnlocked = false;
    bool bootloaderPresent = false;
    bool currentCalibEnabled = false;
};
void EnableForm(FormView& view, bool enable, const EnableFlags& flags);
