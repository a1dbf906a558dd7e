// The JSON the tool prints: its schema's version and the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The version of the JSON the tool prints: every object it prints says it
// in "schema", and its members change only with it.
inline constexpr int JsonSchema = 1;
// The units of currents in "currentUnit" (Latin-1, as JsonWriter takes
// strings), as the report's numbers name them.
inline constexpr char MicroamperesUnit[] = "\xB5"
                                           "A";
inline constexpr char MilliamperesUnit[] = "mA";

// A JSON document written as it goes; strings are given in Latin-1.
class JsonWriter {
public:
    // The object of one printed line, its "schema" member written.
    JsonWriter& BeginDocument();
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(const char* key);
    JsonWriter& String(const std::string& latin1);
    // Text that is UTF-8 already (messages, paths); a byte that is not
    // UTF-8 becomes U+FFFD, so the document stays valid.
    JsonWriter& Utf8String(const std::string& utf8);
    JsonWriter& Number(double value, int decimals);
    // A number as the form or the page shows it ("-10.00", "12500"), with
    // as many decimals; null when the text is no number.
    JsonWriter& NumberText(const std::string& text);
    JsonWriter& Integer(std::int64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    const std::string& Text() const { return text_; }

private:
    void Separate();
    std::string text_;
    std::vector<bool> first_; // per open container: nothing written in it yet
    bool afterKey_ = false;
};
