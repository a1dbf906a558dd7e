#include "form/NumField.h"

#include <cmath>

#include "support/NumberText.h"

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

void NumField::SetRange(std::int32_t minimum, std::int32_t maximum, std::int32_t scale)
{
    minimum_ = minimum;
    maximum_ = maximum;
    scale_ = scale;
    decimals_ = 0;
    for (std::int32_t s = scale; s > 1; s /= 10) ++decimals_;
}

void NumField::SetText(const std::string& text)
{
    text_ = text;
}

void NumField::ShowText(const std::string& text)
{
    text_ = text;
    if (onTextSet) onTextSet(text_);
}

bool NumField::IsValid()
{
    std::string text = text_;
    while (!text.empty() && IsSpace(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && IsSpace(text[start])) ++start;
    text.erase(0, start);
    if (text.empty()) return false;
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
    }
    bool point = false;
    bool minus = false;
    std::int32_t fractionDigits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            if (point || decimals_ == 0) return false;
            point = true;
        } else if (c == '-') {
            if (minus || i != 0) return false;
            minus = true;
        } else if (c >= '0' && c <= '9') {
            if (point && ++fractionDigits > decimals_) return false;
        } else {
            return false;
        }
    }
    // Only digits, one leading minus and one full stop are left; a lone
    // sign or full stop counts as 0.
    double number = 0;
    if (!ParseDecimal(text, number)) number = 0;
    double integral = 0;
    double fraction = std::modf(number, &integral);
    double tenths = std::floor(fraction * scale_ * 10 + 0.5);
    // A text with more digits than an int holds is out of any range.
    double scaled = tenths / 10 + static_cast<double>(scale_) * integral;
    if (std::fmod(tenths, 10) != 0) return false;
    if (scaled > maximum_ || scaled < minimum_) return false;
    value_ = static_cast<std::int32_t>(scaled);
    if (onAccepted) onAccepted(value_);
    return true;
}

std::int32_t NumField::GetScaled()
{
    // A rejected text leaves the last accepted value, which is the answer.
    static_cast<void>(IsValid());
    return value_;
}

bool NumField::GetValue(float* out)
{
    if (!IsValid()) return false;
    if (out) *out = static_cast<float>(value_) / static_cast<float>(scale_);
    return true;
}

bool NumField::SetScaled(std::int32_t n)
{
    text_ = FixedText(static_cast<double>(n) / scale_, decimals_);
    if (onTextSet) onTextSet(text_);
    return IsValid();
}

bool NumField::SetValue(float x)
{
    volatile float product = x * static_cast<float>(scale_);
    float integral = 0;
    float fraction = std::modf(product, &integral);
    double rounded = static_cast<double>(integral) + std::floor(static_cast<double>(fraction) + 0.5);
    // Beyond what an int holds, the text is out of every range anyway.
    if (!(rounded > -2147483648.0 && rounded < 2147483647.0)) rounded = rounded < 0 ? -2147483648.0 : 2147483647.0;
    return SetScaled(static_cast<std::int32_t>(rounded));
}
