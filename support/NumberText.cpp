#include "support/NumberText.h"

#include <charconv>
#include <cmath>

std::string FixedText(double value, int decimals)
{
    if (decimals < 0) decimals = 0;
    // DBL_MAX with decimals: 309 integral digits, the point and the rest.
    char text[330 + 64];
    if (decimals > 64) decimals = 64;
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return std::string();
    return std::string(text, result.ptr);
}

bool ParseDecimal(std::string_view text, double& value)
{
    bool digit = false;
    bool point = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else if (!(c == '-' && i == 0)) {
            return false;
        }
    }
    // from_chars would also take "inf", "nan" and exponents: only plain
    // decimals reach it.
    if (!digit) return false;
    double number = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::fixed);
    if (result.ptr != text.data() + text.size()) return false;
    // Out of range, from_chars leaves the number alone: a huge text becomes
    // infinite (any range check then refuses it), a tiny one zero.
    if (result.ec == std::errc::result_out_of_range) {
        std::size_t first = text.find_first_of("123456789");
        bool huge = first != std::string_view::npos && first < text.find('.');
        number = huge ? HUGE_VAL : 0.0;
        if (text[0] == '-') number = -number;
    }
    value = number;
    return true;
}
