// The current calibration without its dialog: the record the main window
// and the dialog share, the dialog's three fields, and the window's steps
// around the dialog (filling the record, applying what was accepted). The
// window and the command-line tool run the same steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "form/SettingsForm.h"
#include "sensor/SensorProtocol.h"

struct CurrentCalibParams {
    std::int32_t factor;              // 1/100000 units
    std::int16_t offset;              // microamperes
    std::uint16_t constantCurrent;    // microamperes
    std::uint8_t constantCurrentMode; // 1: the sensor drives the constant current
    std::uint8_t danish;              // 1: the dialog speaks Danish, else English
};

// The dialog's fields, in the order its OK checks them.
enum class CurrentCalibField { Offset, Factor, ConstantCurrent };
inline constexpr CurrentCalibField CurrentCalibFields[] = {
    CurrentCalibField::Offset,
    CurrentCalibField::Factor,
    CurrentCalibField::ConstantCurrent,
};

// The ranges keep each value within its record field's type.
inline constexpr FieldRange CurrentOffsetRange{-1000, 1000, 1};        // whole microamperes
inline constexpr FieldRange CurrentFactorRange{80000, 120000, 100000}; // 0.80000 ... 1.20000
inline constexpr FieldRange ConstantCurrentRange{3400, 34000, 1};      // whole microamperes

FieldRange CurrentCalibRange(CurrentCalibField field);
// A value as the dialog's field shows it: whole microamperes, the factor
// with its five decimals.
std::string CurrentCalibText(CurrentCalibField field, std::int32_t value);
// The field's label in the dialog in `language` (Latin-1), from the
// dialog's texts in form/FormTexts.
const char* CurrentCalibLabel(CurrentCalibField field, int language);
// The language the record's dialog speaks.
int CurrentCalibLanguage(const CurrentCalibParams& params);
// The field's value in the record, and setting it (within the range).
std::int32_t CurrentCalibValue(const CurrentCalibParams& params, CurrentCalibField field);
void SetCurrentCalibValue(CurrentCalibParams& params, CurrentCalibField field, std::int32_t value);

// The dialog's OK over its fields (offset, factor, constant current, in
// CurrentCalibFields order): the first one that refuses its text, or none,
// and then every value is taken into `params`. The mode's check box is no
// field.
[[nodiscard]] std::optional<CurrentCalibField> AcceptCurrentCalibFields(const std::array<NumField*, 3>& fields,
                                                                        CurrentCalibParams& params);
// The text of a field refused: "Value error in field: " and its label.
std::string CurrentCalibFieldError(CurrentCalibField field, int language);

// The record as the window fills it before the dialog opens: factor and
// offset from the calibration, constant current and its mode from the
// settings, Danish from the language.
CurrentCalibParams CurrentCalibParamsFrom(const SettingsRecord& settings, const CalibrationRecord& calibration,
                                          int language);

// Accepted values into the working copies, before they are written: the
// mode first (constant-current mode on gives mode 2; off while in mode 2
// gives transmitter mode, not the switch mode the sensor may have had; else
// the mode stays), then offset, constant current and factor.
void ApplyCurrentCalibParams(const CurrentCalibParams& params, FormView& view, SettingsRecord& settings,
                             CalibrationRecord& calibration);
