// The placeholders of the front ends' text tables: %1 to %9, numbered so a
// language may put them in its own order, filled with typed arguments into
// a text of any length. Log lines keep their printf formats; this is for
// the texts a user reads.
#pragma once

#include <concepts>
#include <span>
#include <string>
#include <string_view>

// A 32-bit result shown as eight upper-case hex digits, as the update's
// results have always been shown ("8000000A").
struct Hex8 {
    unsigned value;
};

// An argument as the text it puts in place of its placeholder.
inline std::string FormatArgument(std::string_view text)
{
    return std::string(text);
}
inline std::string FormatArgument(const char* text)
{
    return text ? std::string(text) : std::string();
}
std::string FormatArgument(Hex8 number);
// Integers in decimal; bool and char are not numbers here.
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string FormatArgument(T number)
{
    return std::to_string(number);
}

// `text` with each %1 ... %9 replaced by that argument (a placeholder may
// come more than once, and in any order), and each "%%" by one "%". A
// placeholder with no argument stays as it is, so a missing one shows
// rather than vanishes; a "%" before anything else is kept.
std::string FormatValues(std::string_view text, std::span<const std::string> values);

template <typename... Args>
std::string Format(std::string_view text, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return FormatValues(text, {});
    } else {
        const std::string values[] = {FormatArgument(args)...};
        return FormatValues(text, values);
    }
}
