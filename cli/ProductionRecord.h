// The production record: one CSV file (RFC 4180, UTF-8, starting with a
// byte-order mark so that spreadsheets read it as UTF-8) that the stations of
// a line append a row to for every unit they finish, for people and
// spreadsheets to read. Several stations may share it (a network folder), so
// every row is added under an exclusive lock in one write, and a failed
// append takes its own bytes back out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One unit's row of the production record.
struct RecordRow {
    std::int64_t utcSeconds = 0; // when the unit was finished
    std::string station;         // host name (UTF-8)
    std::string operatorName;    // UTF-8, may be empty
    std::string command;         // "provision", "write", "burn", "calibrate"
    std::string serial;          // UTF-8
    std::string deviceId;        // 8 hex digits, or empty when unknown
    std::string firmwareBefore, firmwareAfter;
    std::string imageFile;      // file name as given (UTF-8), empty: none
    std::string imageCrc32;     // 8 hex digits, empty: none
    std::string settingsFile;   // as given, empty: none
    std::string settingsSha256; // 64 hex digits, empty: none
    // The written values as the form shows them; empty when not written.
    std::string unit, mode, jto, jtf, tt1, tt2, st, ht, inversion, name;
    std::string calibrationOffset, calibrationFactor; // as the calibration dialog shows them
    bool ok = false;                                  // "ok" / "failed"
    std::string failure;                              // the failure text (UTF-8), empty when ok
    double durationSeconds = 0;                       // written with one decimal, full stop
    std::string imageSha256;                          // 64 hex digits, empty: none
    // Whether the unit's settings were written: "yes", "no", or "unknown"
    // (the write was cut off); empty when the command writes none.
    std::string settingsWritten;
    // The failure as a key that does not change with the language:
    // "not_recorded", "stopped", "verify_mismatch", ..., or a result code in
    // decimal ("6"); empty when ok.
    std::string failureCode;
    std::string toolVersion; // the version of the tool that wrote the row
    std::string operatorUid; // the station's user name as the system knows it
};

// The header row, ended by CRLF: time, station, operator, command, serial,
// device_id, firmware_before, firmware_after, image_file, image_crc32,
// settings_file, settings_sha256, unit, mode, jto, jtf, tt1, tt2, st, ht,
// inversion, name, calibration_offset, calibration_factor, result, failure,
// duration_s, image_sha256, settings_written, failure_code, tool_version,
// operator_uid. Columns are only ever added at the end, so that a reader of
// an older file finds every column where it was.
std::string RecordHeader();

// One row, ended by CRLF. `time` is ISO 8601 UTC ("2026-12-15T12:00:00Z";
// empty outside the years 0000 to 9999), the duration has one decimal and a
// full stop whatever the locale. A field holding a comma, a quote, CR or LF
// is put in double quotes with its quotes doubled. Bytes that are not UTF-8
// become U+FFFD, so the file stays UTF-8 whatever a caller hands over.
// Spreadsheets run a field starting with '=', '+', '-', '@', a tab or CR as a
// formula: such a field gets a leading apostrophe, always in the columns that
// come from outside as text (station, operator, serial, device ID, firmware,
// file names, name, failure, operator_uid), elsewhere unless it is a plain
// decimal number ("-10.0" stays a number).
std::string RecordLine(const RecordRow& row);

// What the start of a non-empty record file says of it, as both the
// appender and the reader judge it.
struct RecordHead {
    // This tool's header; a torn start of mark and header (a power cut
    // during the first append); an older version's header (its columns a
    // proper start of these); anything else.
    enum Kind { Ours, Torn, Older, Foreign } kind = Foreign;
    std::string rest;       // Torn: what completes the byte-order mark and header
    std::string line;       // Foreign: the first line as found
    std::size_t bodyAt = 0; // Ours: where the first row starts
};
// Judges `start`, the file's first bytes (all of them when `whole`: only
// then can a start be torn). A first line is ended by LF or CRLF.
RecordHead JudgeRecordHead(std::string_view start, bool whole);
// Why a file of that start is refused (Older, Foreign), in English: "the
// record was made by an older version; start a new file" or "not a
// production record of this tool; its first line is: LINE", the line's
// start shown without control characters; empty for the others.
std::string RecordHeadReason(const RecordHead& head);

// Whether rows can be appended to `path`, asked before any unit is touched,
// as an append would find it: a missing file is created (empty), an existing
// one is left as it was. Under the exclusive lock (waited for as
// AppendRecord waits) it appends nothing, so a file system that takes no
// locks or no writes says so now; the file must start with this tool's
// header (as AppendRecord requires), and the file system must have room for
// a row. Links are followed. A folder, a FIFO, a device, or a file this user
// may not read and write is refused. False with `reason` (UTF-8), each
// starting with the path and ": ":
//   the system's text for the error ("No space left on device" when there
//   is no room for a row), "not a regular file",
//   "locked by another program for 30 s",
//   "the record was made by an older version; start a new file",
//   "not a production record of this tool; its first line is: LINE".
[[nodiscard]] bool CheckRecordFile(const std::string& path, std::string& reason);

// Appends `row` to the record at `path` (created with mode 0666 less the
// umask when missing; links followed), under an exclusive flock that every
// station takes, all in one write, then fsync:
// - an empty file gets the byte-order mark and the header first;
// - a file that is a torn start of them (a power cut during the first
//   append: a proper prefix of mark and header, or of the header alone, with
//   no line end) gets the rest of them, so it then reads as header and row;
// - a file whose first line (after a byte-order mark) is not this tool's
//   header is refused and left as it was, with the reasons CheckRecordFile
//   gives: an older version's header (its columns a proper prefix of
//   these), or anything else, shown;
// - a file whose last row a power cut tore stays with that row, for a person
//   to see, on a line of its own: when the file ends inside a quoted field
//   (an odd number of quotes in it) a closing quote and CRLF come first, else
//   when it does not end in a line end, CRLF (LF alone after a CR).
// On any failure (a short write included) the file is cut back to what it
// was, so no half row of its own is left; false with `reason` as
// CheckRecordFile gives it.
[[nodiscard]] bool AppendRecord(const std::string& path, const RecordRow& row, std::string& reason);
