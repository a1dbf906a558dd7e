// The production record read back: the rows of a CSV file this tool wrote
// (AppendRecord), for `history` and whatever else looks a unit up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ProductionRecord.h"

struct RecordContents {
    std::vector<RecordRow> rows; // in the file's order
    // The line (from 1) on which each row left out starts: a row a power
    // cut tore (too few fields, a quoted field never closed, no line end at
    // the end of the file), or one whose time or result is no record's.
    std::vector<std::size_t> damagedLines;
};

// Reads `bytes`, the whole of a record, as RecordLine wrote it: after an
// optional byte-order mark, this tool's header, then RFC 4180 rows ended by
// CRLF (a lone LF or CR is taken as a line end too, as a torn row may leave
// one). A leading apostrophe that the writer put before a field a
// spreadsheet would run as a formula is taken off again (so a text that
// itself started with an apostrophe and then "=" comes back without it). An
// empty file, or a torn start of mark and header, holds no rows. False with
// `reason` (UTF-8) for a file of an older version ("the record was made by
// an older version; start a new file") or no record at all ("not a
// production record of this tool; its first line is: LINE").
[[nodiscard]] bool ParseRecord(std::string_view bytes, RecordContents& contents, std::string& reason);

// The same for the file at `path`, every reason starting with the path and
// ": " (the system's text when it cannot be read).
[[nodiscard]] bool ReadRecordFile(const std::string& path, RecordContents& contents, std::string& reason);

// Seconds since 1970 of a time as RecordLine writes it
// ("2026-12-15T12:00:00Z"); false for any other text.
[[nodiscard]] bool ParseRecordTime(std::string_view text, std::int64_t& utcSeconds);
