// The production record read back as a spreadsheet reads RFC 4180, for the
// tests of what writes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

using Records = std::vector<std::vector<std::string>>;

// Reads text as a spreadsheet reads RFC 4180: a UTF-8 byte-order mark at
// the start only says the encoding; records end in CRLF; a quoted field
// holds commas, CR, LF and doubled quotes. Nothing when the text is not so
// (a stray quote, a bare line end, a record without its end).
inline std::optional<Records> ParseCsv(const std::string& text)
{
    Records records;
    std::vector<std::string> record;
    std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < text.size()) {
        std::string field;
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == '"' && text.compare(i, 2, "\"\"") != 0) break;
                if (text[i] == '"') ++i;
                field += text[i];
            }
            ++i;
        } else {
            for (; i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n'; ++i) {
                if (text[i] == '"') return std::nullopt;
                field += text[i];
            }
        }
        record.push_back(field);
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (text.compare(i, 2, "\r\n") != 0) return std::nullopt;
        i += 2;
        records.push_back(record);
        record.clear();
    }
    if (!record.empty()) return std::nullopt;
    return records;
}
