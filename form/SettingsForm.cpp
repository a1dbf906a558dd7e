#include "form/SettingsForm.h"

#include "support/NumberText.h"

#include <cmath>
#include <cstring>

#include "form/FormTexts.h"

// The form is part of the main window and logs under its name.
#define HXR_LOG_FILE "HXR820BGuiDlg.cpp"
#include "support/Log.h"
#include "support/TextFormat.h"

namespace {

// The five temperature fields in the order the unit change converts them.
constexpr int TemperatureFields[] = {IdJto, IdTt1, IdTt2, IdSt, IdHt};

// Jto and Ht are differences: no 32 degree offset between the units.
bool IsDifference(int fieldId)
{
    return fieldId == IdJto || fieldId == IdHt;
}

// Every step rounds to single precision, as the sensor's values always have.
float CelsiusToFahrenheit(float celsius, bool difference)
{
    volatile float t = celsius * 9.0f;
    t = t / 5.0f;
    if (!difference) t = t + 32.0f;
    return t;
}

float FahrenheitToCelsius(float fahrenheit, bool difference)
{
    volatile float t = difference ? fahrenheit : fahrenheit - 32.0f;
    t = t * 5.0f;
    t = t / 9.0f;
    return t;
}

// A record's hundredths of a degree Celsius, in Fahrenheit.
float FahrenheitOfCenti(std::int32_t centi, bool difference)
{
    volatile float celsius = static_cast<float>(centi);
    celsius = celsius / 100.0f;
    return CelsiusToFahrenheit(celsius, difference);
}

// Clearing goes through onTextSet as well, so a widget shows the empty text.
void ClearField(NumField& field)
{
    field.ShowText(std::string());
}

// The field's value in display units; the last accepted one if the text is
// rejected now (as GetScaled gives it in Celsius).
float DisplayValue(NumField& field)
{
    float value = 0;
    if (!field.GetValue(&value)) value = static_cast<float>(field.GetScaled()) / static_cast<float>(field.Scale());
    return value;
}

} // namespace

FieldRange RangeOf(int fieldId, bool fahrenheit)
{
    switch (fieldId) {
    case IdJto:
        return fahrenheit ? FieldRange{-900, 900, 100} : FieldRange{-500, 500, 100};
    case IdJtf:
        return {8000, 12000, 10000};
    case IdTt1:
    case IdTt2:
    case IdSt:
        return fahrenheit ? FieldRange{-580, 4820, 10} : FieldRange{-500, 2500, 10};
    case IdHt:
        return fahrenheit ? FieldRange{3, 90, 10} : FieldRange{2, 50, 10};
    }
    // Not a field of the form: a field's construction defaults.
    return {0, 0, 1};
}

void InitJtfRange(FormView& view)
{
    const FieldRange range = RangeOf(IdJtf, false);
    view.Field(IdJtf).SetRange(range.minimum, range.maximum, range.scale);
}

void FillForm(FormView& view, const SettingsRecord& settings, bool fahrenheit)
{
    if (fahrenheit) {
        view.Field(IdJto).SetValue(FahrenheitOfCenti(settings.Jto, true));
        view.Field(IdTt1).SetValue(FahrenheitOfCenti(settings.Tt1, false));
        view.Field(IdTt2).SetValue(FahrenheitOfCenti(settings.Tt2, false));
        view.Field(IdSt).SetValue(FahrenheitOfCenti(settings.St, false));
        view.Field(IdHt).SetValue(FahrenheitOfCenti(settings.Ht, true));
    } else {
        // The fields show tenths; the record's hundredths are cut, not rounded.
        view.Field(IdJto).SetScaled(settings.Jto);
        view.Field(IdTt1).SetScaled(settings.Tt1 / 10);
        view.Field(IdTt2).SetScaled(settings.Tt2 / 10);
        view.Field(IdHt).SetScaled(settings.Ht / 10);
        view.Field(IdSt).SetScaled(settings.St / 10);
    }
    view.Field(IdJtf).SetScaled(settings.Jtf / 10);
    view.SetChecked(IdSwitchInv, settings.SwitchInv != 0);
    // SetMode stores the mode it is given; here that is the record's own.
    SettingsRecord shown = settings;
    SetMode(view, shown, settings.Mode);
    view.SetNameText(std::string(settings.Name, strnlen(settings.Name, NameSize)));
}

void ConvertFields(FormView& view, bool toFahrenheit)
{
    for (int id : TemperatureFields) {
        NumField& field = view.Field(id);
        float value = 0;
        const bool accepted = field.GetValue(&value);
        const FieldRange range = RangeOf(id, toFahrenheit);
        field.SetRange(range.minimum, range.maximum, range.scale);
        if (!accepted) {
            ClearField(field);
            continue;
        }
        const float converted =
            toFahrenheit ? CelsiusToFahrenheit(value, IsDifference(id)) : FahrenheitToCelsius(value, IsDifference(id));
        if (!field.SetValue(converted)) ClearField(field);
    }
}

FormProblem ValidateForm(FormView& view)
{
    auto fieldProblem = [](int labelId) { return FormProblem{FormProblem::Field, labelId}; };
    if (!view.Field(IdJto).IsValid()) return fieldProblem(IdJtoLabel);
    if (!view.Field(IdJtf).IsValid()) return fieldProblem(IdJtfLabel);
    if (!view.Field(IdTt1).IsValid()) return fieldProblem(IdTt1Label);
    if (!view.Field(IdTt2).IsValid()) return fieldProblem(IdTt2Label);
    // Both fields are in the unit shown, so the order holds in either unit.
    if (!(view.Field(IdTt1).GetScaled() < view.Field(IdTt2).GetScaled())) return {FormProblem::TemperatureOrder, 0};
    if (!view.Field(IdSt).IsValid()) return fieldProblem(IdStLabel);
    if (!view.Field(IdHt).IsValid()) return fieldProblem(IdHtLabel);
    return {};
}

std::string FieldErrorText(const std::string& label, int language)
{
    return FormMessageText(FormMessage::FieldErrorPrefix, language) + label;
}

std::string ProblemText(FormView& view, const FormProblem& problem, int language)
{
    switch (problem.kind) {
    case FormProblem::None:
        return {};
    case FormProblem::Field: {
        std::string label;
        if (!view.LabelText(problem.labelId, label)) return {};
        return FieldErrorText(label, language);
    }
    case FormProblem::TemperatureOrder:
        return FormMessageText(FormMessage::TemperatureOrder, language);
    }
    return {};
}

int ProblemField(const FormProblem& problem)
{
    if (problem.kind != FormProblem::Field) return 0;
    static constexpr std::pair<int, int> Fields[] = {{IdJtoLabel, IdJto}, {IdJtfLabel, IdJtf}, {IdTt1Label, IdTt1},
                                                     {IdTt2Label, IdTt2}, {IdStLabel, IdSt},   {IdHtLabel, IdHt}};
    for (const auto& [label, field] : Fields)
        if (label == problem.labelId) return field;
    return 0;
}

std::string ProblemDetail(FormView& view, const FormProblem& problem, int language)
{
    const int id = ProblemField(problem);
    if (!id) return {};
    NumField& field = view.Field(id);
    auto shown = [&field](std::int32_t scaled) {
        return FixedText(static_cast<double>(scaled) / field.Scale(), field.Decimals());
    };
    std::string range =
        Format(FormMessageText(FormMessage::FieldRange, language), shown(field.Minimum()), shown(field.Maximum()));
    std::string unit;
    if (std::find(std::begin(TemperatureFields), std::end(TemperatureFields), id) != std::end(TemperatureFields) &&
        view.LabelText(IdJtoUnit, unit) && !unit.empty())
        range += " " + unit;
    if (field.Text().find(',') != std::string::npos)
        range += std::string("\n") + FormMessageText(FormMessage::DecimalPointHint, language);
    return range;
}

std::int32_t FahrenheitToCentiCelsius(float value, bool difference)
{
    const double u = static_cast<double>(FahrenheitToCelsius(value, difference)) * 100.0;
    double integral = 0;
    const double fraction = std::modf(u, &integral);
    const double rounded = integral + std::floor(fraction + 0.5);
    // Far beyond any field's range; keeps the conversion defined.
    if (!(rounded > -2147483648.0 && rounded < 2147483647.0)) return rounded < 0 ? INT32_MIN : INT32_MAX;
    return static_cast<std::int32_t>(rounded);
}

void WriteSettings(FormView& view, bool fahrenheit, SettingsRecord& settings)
{
    if (fahrenheit) {
        settings.Flags |= FlagFahrenheit;
        settings.Jto = static_cast<std::int16_t>(FahrenheitToCentiCelsius(DisplayValue(view.Field(IdJto)), true));
        settings.Tt1 = static_cast<std::int16_t>(FahrenheitToCentiCelsius(DisplayValue(view.Field(IdTt1)), false));
        settings.Tt2 = static_cast<std::int16_t>(FahrenheitToCentiCelsius(DisplayValue(view.Field(IdTt2)), false));
        settings.St = static_cast<std::int16_t>(FahrenheitToCentiCelsius(DisplayValue(view.Field(IdSt)), false));
        settings.Ht = static_cast<std::uint16_t>(FahrenheitToCentiCelsius(DisplayValue(view.Field(IdHt)), true));
    } else {
        settings.Flags &= static_cast<std::uint16_t>(~FlagFahrenheit);
        settings.Jto = static_cast<std::int16_t>(view.Field(IdJto).GetScaled());
        settings.Tt1 = static_cast<std::int16_t>(view.Field(IdTt1).GetScaled() * 10);
        settings.Tt2 = static_cast<std::int16_t>(view.Field(IdTt2).GetScaled() * 10);
        settings.St = static_cast<std::int16_t>(view.Field(IdSt).GetScaled() * 10);
        settings.Ht = static_cast<std::uint16_t>(view.Field(IdHt).GetScaled() * 10);
    }
    settings.Jtf = view.Field(IdJtf).GetScaled() * 10;
    settings.SwitchInv = view.Checked(IdSwitchInv) ? 1 : 0;
    // Copied up to the text's first NUL, the rest NUL; the last byte always
    // ends the name, so at most 15 characters go out.
    const std::string name = view.NameText();
    std::memset(settings.Name, 0, NameSize);
    for (std::size_t i = 0; i < NameSize && i < name.size() && name[i] != '\0'; ++i) settings.Name[i] = name[i];
    settings.Name[NameSize - 1] = '\0';
}

void SetMode(FormView& view, SettingsRecord& settings, std::uint8_t mode)
{
    LOG_D("Mode change: %u -> %u\n", static_cast<unsigned>(settings.Mode), static_cast<unsigned>(mode));
    settings.Mode = mode;
    view.SetChecked(IdSwitchMode, mode == ModeSwitch);
    view.SetChecked(IdTransmitterMode, mode == ModeTransmitter);
    LOG_I("Mode set to %u\n", static_cast<unsigned>(mode));
    const bool switchMode = mode == ModeSwitch;
    view.SetEnabled(IdSwitchInv, switchMode);
    view.SetEnabled(IdSt, switchMode);
    view.SetEnabled(IdHt, switchMode);
    const bool transmitterMode = mode == ModeTransmitter;
    view.SetEnabled(IdTt1, transmitterMode);
    view.SetEnabled(IdTt2, transmitterMode);
}

void EnableForm(FormView& view, bool enable, const EnableFlags& flags)
{
    view.SetEnabled(IdSend, enable);
    view.SetEnabled(IdLoadFile, enable);
    view.SetEnabled(IdSaveFile, enable);
    // The report reads the sensor, as Send writes it.
    view.SetEnabled(IdReport, enable);
    view.SetEnabled(IdUpdateFirmware, flags.firmwareButtonUnlocked && (flags.bootloaderPresent || enable));
    view.SetEnabled(IdCurrentCalibration, flags.currentCalibEnabled && enable);
    view.SetVisible(IdCurrentCalibration, flags.currentCalibEnabled);
    for (int id : {IdJto, IdJtf, IdName, IdTransmitterMode, IdSwitchMode}) view.SetEnabled(id, enable);
    // The transmitter box decides, not Mode: with mode 2 neither box is
    // checked and the switch fields come on.
    const bool transmitter = view.Checked(IdTransmitterMode);
    for (int id : {IdSwitchInv, IdSt, IdHt}) view.SetEnabled(id, enable && !transmitter);
    view.SetEnabled(IdTt1, enable && transmitter);
    view.SetEnabled(IdTt2, enable && transmitter);
}
