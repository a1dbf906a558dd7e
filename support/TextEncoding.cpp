/*
 * Decodes UTF-8 one character at a time and converts between it and Latin-1. DecodeUtf8At does the
 * checking, and the functions that read UTF-8 walk the text by the lengths it finds. They differ
 * in how they treat what it does not accept: ValidUtf8 puts U+FFFD there, Latin1FromUtf8 gives up,
 * and ToLatin1 writes a question mark.
 */
#include "support/TextEncoding.h"

#include <algorithm>
#include <utility>

Utf8Step DecodeUtf8At(std::string_view text, std::size_t at)
{
    Utf8Step step;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        step.kind = Utf8Step::Char;
        step.code = lead;
        step.length = 1;
        return step;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // Bytes 0x80 to 0xBF only continue a character, and a lead above 0xF4 would give a code past
    // U+10FFFF.
    if (length == 0 || lead > 0xF4) return step;
    step.length = length;
    const std::size_t present = std::min(length, text.size() - at);
    // The mask leaves 5, 4 or 3 bits of the lead for lengths 2, 3 and 4. C3 A6 gives 3, then 3 <<
    // 6 | 0x26, which is 0xE6.
    std::uint32_t code = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < present; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return step;
        code = code << 6 | (next & 0x3Fu);
    }
    if (present < length) {
        step.kind = Utf8Step::Cut;
        return step;
    }
    constexpr std::uint32_t Shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses codes written longer than needed, such as C0 80 for 0, as well as surrogates and
    // codes past the end of Unicode.
    if (code < Shortest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return step;
    step.kind = Utf8Step::Char;
    step.code = code;
    return step;
}

std::size_t Utf8Length(std::string_view text, std::size_t at)
{
    const Utf8Step step = DecodeUtf8At(text, at);
    return step.kind == Utf8Step::Char ? step.length : 0;
}

std::string ValidUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Length(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Moving on by a single byte keeps a good character that follows a bad byte.
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string Utf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size());
    for (char c : latin1) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | byte >> 6);
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

bool Latin1FromUtf8(std::string_view utf8, std::string& latin1)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Step step = DecodeUtf8At(utf8, i);
        if (step.kind != Utf8Step::Char || step.code > 0xFF) return false;
        out += static_cast<char>(step.code);
        i += step.length;
    }
    // Set only once all the text has converted, so a failure leaves the caller's string as it was.
    latin1 = std::move(out);
    return true;
}

void ToLatin1(std::string_view utf8, char* out, std::size_t size)
{
    std::size_t n = 0;
    // One place is kept for the closing null; n + 1 < size is also false for a size of 0, where
    // nothing may be written.
    for (std::size_t i = 0; i < utf8.size() && n + 1 < size;) {
        const Utf8Step step = DecodeUtf8At(utf8, i);
        // A character is taken whole when it is one or two bytes; anything
        // longer cannot fit Latin-1, and neither can what is not UTF-8.
        if (step.kind == Utf8Step::Char && step.length <= 2) {
            out[n++] = static_cast<char>(step.code <= 0xFF ? step.code : '?');
            i += step.length;
            continue;
        }
        const auto lead = static_cast<unsigned char>(utf8[i]);
        out[n++] = '?';
        i += (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    }
    if (size > 0) out[n] = '\0';
}
