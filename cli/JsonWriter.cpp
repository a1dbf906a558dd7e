// The JSON writer.
#include "cli/JsonWriter.h"

#include <cmath>
#include <cstdio>

#include "support/NumberText.h"
#include "support/TextEncoding.h"

// Builds JSON text by appending to one string, placing the commas from state kept between calls.
// Keys and values alike go through Separate, which looks at the flag a key leaves behind and then
// at the innermost open container's. The caller keeps the nesting right: an End call needs its
// open Begin, since it pops that container's flag unchecked.
void JsonWriter::Separate()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) text_ += ',';
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::BeginDocument()
{
    return BeginObject().Key("schema").Integer(JsonSchema);
}

JsonWriter& JsonWriter::BeginObject()
{
    Separate();
    text_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject()
{
    text_ += '}';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray()
{
    Separate();
    text_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray()
{
    text_ += ']';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(const char* key)
{
    // String puts the comma before the key; setting afterKey_ only afterwards keeps one from
    // following the colon.
    String(key);
    text_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& latin1)
{
    return Utf8String(Utf8(latin1));
}

JsonWriter& JsonWriter::Utf8String(const std::string& utf8)
{
    Separate();
    text_ += '"';
    for (std::size_t i = 0; i < utf8.size();) {
        const char c = utf8[i];
        auto byte = static_cast<unsigned char>(c);
        const std::size_t length = Utf8Length(utf8, i);
        // Only one byte is skipped, so valid text right after a bad byte survives.
        if (length == 0) {
            text_ += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            text_ += escaped;
        } else {
            text_.append(utf8, i, length);
        }
        i += length;
    }
    text_ += '"';
    return *this;
}

JsonWriter& JsonWriter::Number(double value, int decimals)
{
    // JSON has no NaN or infinity. Null separates for itself, so this comes before Separate.
    if (!std::isfinite(value)) return Null();
    Separate();
    text_ += FixedText(value, decimals);
    return *this;
}

JsonWriter& JsonWriter::NumberText(const std::string& text)
{
    double value = 0;
    if (!ParseDecimal(text, value)) return Null();
    const std::size_t point = text.find('.');
    // "-10.00" has its point at 3 of 6 characters: 6 - 3 - 1 = 2 decimals.
    return Number(value, point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1));
}

JsonWriter& JsonWriter::Integer(std::int64_t value)
{
    Separate();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value)
{
    Separate();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    Separate();
    text_ += "null";
    return *this;
}
