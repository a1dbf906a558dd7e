// The numeric field every number of the tool is typed into, without its
// widget: a scaled integer (value times a power of ten) with a range, shown
// with a fixed number of decimals, accepting only plain decimal text.
//
// The widget (CNumEdit) keeps the field's text in step with what is on the
// screen; the command-line tool uses the field alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class NumField {
public:
    // Stores the range and the scale (1, 10, 100, ...); the decimals follow
    // from the scale. The text and the stored value stay as they are.
    void SetRange(std::int32_t minimum, std::int32_t maximum, std::int32_t scale);

    // The text as shown (Latin-1 bytes). SetText does not parse it.
    const std::string& Text() const { return text_; }
    void SetText(const std::string& text);
    // SetText for a text the program puts in: a widget shows it too.
    void ShowText(const std::string& text);

    // Parses the text; on acceptance stores the value and calls onAccepted.
    [[nodiscard]] bool IsValid();
    // IsValid, then the stored value: the last accepted one even when the
    // present text was rejected.
    std::int32_t GetScaled();
    // False if the text is rejected; else the value divided by the scale,
    // in single precision, into *out when out is given.
    [[nodiscard]] bool GetValue(float* out);
    // Shows n / scale with the field's decimals, then IsValid.
    bool SetScaled(std::int32_t n);
    // x in display units: times the scale (rounded to single precision),
    // halves rounding toward plus infinity, then SetScaled.
    bool SetValue(float x);

    std::int32_t Minimum() const { return minimum_; }
    std::int32_t Maximum() const { return maximum_; }
    std::int32_t Scale() const { return scale_; }
    std::int32_t Decimals() const { return decimals_; }

    // NumEditChanged: called with the accepted scaled value.
    std::function<void(std::int32_t)> onAccepted;
    // Called when the field itself sets its text (SetScaled, SetValue), so
    // a widget can show it.
    std::function<void(const std::string&)> onTextSet;

private:
    std::int32_t minimum_ = 0;
    std::int32_t maximum_ = 0;
    std::int32_t scale_ = 1;
    std::int32_t value_ = 0;
    std::int32_t decimals_ = 0;
    std::string text_;
};
