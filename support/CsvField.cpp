/*
 * Builds one CSV field; the formula test stands apart, so the caller chooses whether to defuse.
 */
#include "support/CsvField.h"

bool LooksLikeFormula(std::string_view text)
{
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string CsvField(std::string_view text, bool defuse)
{
    // Built by appending: GCC 12 warns (falsely) about "'" + std::string.
    std::string field;
    field.reserve(text.size() + 1);
    if (defuse) field += '\'';
    field += text;
    // Tested after the apostrophe is added, so that lands inside the quotes: a,b defused becomes
    // "'a,b".
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}
