/*
 * Builds the text in one left-to-right pass; inserted values are not scanned again, so a "%2"
 * inside an argument stays literal.
 */
#include "support/TextFormat.h"

std::string FormatArgument(Hex8 number)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    // Lowest four bits first, from the right: 0x1F writes F, then 1, then six zeros.
    for (int i = 7; i >= 0; --i, number.value >>= 4) text[static_cast<std::size_t>(i)] = digits[number.value & 0xF];
    return text;
}

std::string FormatValues(std::string_view text, std::span<const std::string> values)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' at the very end sees NUL here and is copied as it is.
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '%' && next == '%') {
            out += '%';
            ++i;
        } else if (text[i] == '%' && next >= '1' && next <= '9' &&
                   static_cast<std::size_t>(next - '1') < values.size()) {
            out += values[static_cast<std::size_t>(next - '1')];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}
