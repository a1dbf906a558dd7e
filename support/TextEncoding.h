// Text between the program's Latin-1 and the system's UTF-8. The program's
// texts, the sensor's strings and the form are Latin-1; the system (sysfs,
// the command line, terminals, JSON, settings files) speaks UTF-8. Each
// caller has its own rule for what does not fit, so there is one decoder
// and three ways to use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One character of strict UTF-8: no overlong forms, no surrogates, nothing
// beyond U+10FFFF.
struct Utf8Step {
    enum Kind { Char, Malformed, Cut } kind = Malformed;
    std::uint32_t code = 0; // the character (Char)
    std::size_t length = 0; // the bytes it takes (Char), or its lead byte promises (Cut)
};
// The character at `at` (< text.size()). Cut: a lead byte whose sequence the
// end of the text cuts off, with nothing but continuation bytes after it.
Utf8Step DecodeUtf8At(std::string_view text, std::size_t at);
// The length of the well-formed character at `at`, 0 when there is none.
std::size_t Utf8Length(std::string_view text, std::size_t at);

// Latin-1 bytes as UTF-8.
std::string Utf8(std::string_view latin1);

// Text that is UTF-8 whatever a caller hands over: each byte that is not
// part of a well-formed character becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

// UTF-8 to Latin-1; false (and `latin1` untouched) when the text is not
// UTF-8 or holds a character Latin-1 lacks.
[[nodiscard]] bool Latin1FromUtf8(std::string_view utf8, std::string& latin1);

// UTF-8 to Latin-1 for strings the system hands over: what Latin-1 cannot
// hold becomes '?' (a malformed sequence one '?' for the bytes its lead byte
// promises), and the result is cut to fit `size` with its NUL.
void ToLatin1(std::string_view utf8, char* out, std::size_t size);
