// A field of the CSV files the tool writes for people and spreadsheets (the
// production record, the trend's readings): RFC 4180 quoting, and formulas
// a spreadsheet would run made plain text.
#pragma once

#include <string>
#include <string_view>

// Whether a spreadsheet takes `text` for a formula: it starts with '=', '+',
// '-', '@', a tab or CR.
bool LooksLikeFormula(std::string_view text);

// `text` as a field: with a leading apostrophe when `defuse` (a formula
// becomes text), then in double quotes with its quotes doubled when it holds
// a comma, a quote, CR or LF.
std::string CsvField(std::string_view text, bool defuse);
