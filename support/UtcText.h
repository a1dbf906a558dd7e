// Times as ISO 8601 writes them in UTC, for files other programs read (the
// production record, the trend's CSV).
#pragma once

#include <cstdint>
#include <string>

// "2026-12-15T12:00:00Z", or with `milliseconds` "2026-12-15T12:00:00.200Z",
// for ms since 1970-01-01 UTC; empty outside the years 0000 to 9999, which
// ISO 8601 writes with four digits and no sign.
std::string UtcText(std::int64_t utcMillis, bool milliseconds);
