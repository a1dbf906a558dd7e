/*
 * Carries the three current calibration values between the settings and calibration records, an
 * editing copy and the input fields. CurrentCalibParamsFrom fills the copy,
 * AcceptCurrentCalibFields overwrites its values once the fields are all valid, and
 * ApplyCurrentCalibParams writes it back into the two records. The switch functions give the
 * range, label and value of one field, so that the code around them can treat the three alike.
 */
#include "form/CurrentCalibration.h"

#include "form/FormTexts.h"

FieldRange CurrentCalibRange(CurrentCalibField field)
{
    switch (field) {
    case CurrentCalibField::Offset:
        return CurrentOffsetRange;
    case CurrentCalibField::Factor:
        return CurrentFactorRange;
    case CurrentCalibField::ConstantCurrent:
        return ConstantCurrentRange;
    }
    return CurrentOffsetRange;
}

const char* CurrentCalibLabel(CurrentCalibField field, int language)
{
    switch (field) {
    case CurrentCalibField::Offset:
        return CalibrationTextFor(CalibrationText::OffsetLabel, language);
    case CurrentCalibField::Factor:
        return CalibrationTextFor(CalibrationText::FactorLabel, language);
    case CurrentCalibField::ConstantCurrent:
        return CalibrationTextFor(CalibrationText::ConstantCurrentLabel, language);
    }
    return "";
}

int CurrentCalibLanguage(const CurrentCalibParams& params)
{
    return params.danish ? LanguageDanish : LanguageEnglish;
}

std::int32_t CurrentCalibValue(const CurrentCalibParams& params, CurrentCalibField field)
{
    switch (field) {
    case CurrentCalibField::Offset:
        return params.offset;
    case CurrentCalibField::Factor:
        return params.factor;
    case CurrentCalibField::ConstantCurrent:
        return params.constantCurrent;
    }
    return 0;
}

// Offset and constant current are narrowed to 16 bits without a check, so the value must fit:
// 70000 as ConstantCurrent would be stored as 4464.
void SetCurrentCalibValue(CurrentCalibParams& params, CurrentCalibField field, std::int32_t value)
{
    switch (field) {
    case CurrentCalibField::Offset:
        params.offset = static_cast<std::int16_t>(value);
        break;
    case CurrentCalibField::Factor:
        params.factor = value;
        break;
    case CurrentCalibField::ConstantCurrent:
        params.constantCurrent = static_cast<std::uint16_t>(value);
        break;
    }
}

CurrentCalibParams CurrentCalibParamsFrom(const SettingsRecord& settings, const CalibrationRecord& calibration,
                                          int language)
{
    CurrentCalibParams params{};
    params.factor = calibration.CurrentFactor;
    params.offset = calibration.CurrentOffset;
    params.constantCurrent = settings.ConstantCurrent;
    params.constantCurrentMode = settings.Mode == ModeConstantCurrent ? 1 : 0;
    // Only Danish or not is kept, so another language comes back from CurrentCalibLanguage as
    // English.
    params.danish = language == LanguageDanish ? 1 : 0;
    return params;
}

void ApplyCurrentCalibParams(const CurrentCalibParams& params, FormView& view, SettingsRecord& settings,
                             CalibrationRecord& calibration)
{
    // With the flag clear, settings in constant current mode go to ModeTransmitter, while those in
    // another mode keep it.
    if (params.constantCurrentMode)
        SetMode(view, settings, ModeConstantCurrent);
    else if (settings.Mode == ModeConstantCurrent)
        SetMode(view, settings, ModeTransmitter);
    calibration.CurrentOffset = params.offset;
    settings.ConstantCurrent = params.constantCurrent;
    calibration.CurrentFactor = params.factor;
}

std::string CurrentCalibText(CurrentCalibField field, std::int32_t value)
{
    const FieldRange range = CurrentCalibRange(field);
    // A temporary field does the formatting, given the range and scale that belong to this value.
    NumField shown;
    shown.SetRange(range.minimum, range.maximum, range.scale);
    shown.SetScaled(value);
    return shown.Text();
}

// Works in two passes, so that one invalid field leaves params untouched. The result is the first
// invalid field in the order of CurrentCalibFields, which the pointers must follow; nullopt means
// that all three values were stored.
std::optional<CurrentCalibField> AcceptCurrentCalibFields(const std::array<NumField*, 3>& fields,
                                                          CurrentCalibParams& params)
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!fields[i]->IsValid()) return CurrentCalibFields[i];
    for (std::size_t i = 0; i < fields.size(); ++i)
        SetCurrentCalibValue(params, CurrentCalibFields[i], fields[i]->GetScaled());
    return std::nullopt;
}

std::string CurrentCalibFieldError(CurrentCalibField field, int language)
{
    return FieldErrorText(CurrentCalibLabel(field, language), language);
}
