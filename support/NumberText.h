// Numbers as the tool reads and writes them: digits and a full stop, never
// the decimal comma of the user's locale. The window's toolkit sets the C
// library's locale from the desktop (a Danish desktop gives "0,00" from
// printf and stops strtod at the full stop), so nothing here goes through it.
#pragma once

#include <string>
#include <string_view>

// `value` with exactly `decimals` digits after a full stop, rounded as
// printf's "%.*f" rounds in the C locale ("-0.000" included).
std::string FixedText(double value, int decimals);

// Reads a decimal number that fills all of `text`: an optional minus,
// digits, at most one full stop (".5" and "5." are numbers). False for
// anything else, an empty text included; `value` is then left as it was.
[[nodiscard]] bool ParseDecimal(std::string_view text, double& value);
