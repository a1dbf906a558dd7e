// The production record: one CSV file (RFC 4180, UTF-8 without a byte-order
// mark) that the stations of a line append a row to for every unit they
// finish, for people and spreadsheets to read. Several stations may share it
// (a network folder), so every row is added under an exclusive lock in one
// write, and a failed append takes its own bytes back out.
#pragma once

#include <cstdint>
#include <string>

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
};

// The header row, ended by CRLF: time, station, operator, command, serial,
// device_id, firmware_before, firmware_after, image_file, image_crc32,
// settings_file, settings_sha256, unit, mode, jto, jtf, tt1, tt2, st, ht,
// inversion, name, calibration_offset, calibration_factor, result, failure,
// duration_s.
std::string RecordHeader();

// One row, ended by CRLF. `time` is ISO 8601 UTC ("2026-12-15T12:00:00Z";
// empty outside the years 0000 to 9999), the duration has one decimal and a
// full stop whatever the locale. A field holding a comma, a quote, CR or LF
// is put in double quotes with its quotes doubled. Bytes that are not UTF-8
// become U+FFFD, so the file stays UTF-8 whatever a caller hands over.
// Spreadsheets run a field starting with '=', '+', '-', '@', a tab or CR as a
// formula: such a field gets a leading apostrophe, always in the columns that
// come from outside as text (station, operator, serial, device ID, firmware,
// file names, name, failure), elsewhere unless it is a plain decimal number
// ("-10.0" stays a number).
std::string RecordLine(const RecordRow& row);

// Whether `path` can be opened for appending, asked before any unit is
// touched: a missing file is created (empty), an existing one is left as it
// was, and its file system must take locks. Links are followed. A folder, a
// FIFO, a device, or a file this user may not read and write is refused.
// False with `reason` (UTF-8): the path and the system's text for the error,
// or "not a regular file".
bool CheckRecordFile(const std::string& path, std::string& reason);

// Appends `row` to the record at `path` (created with mode 0644 when
// missing; links followed), under an exclusive flock that every station
// takes: the header first when the file is empty, a line end first when the
// file does not end in one (a row torn by a power cut stays for a person to
// see), then the row, all in one write, then fsync. On any failure (a short
// write included) the file is cut back to what it was, so no half row of its
// own is left; false with `reason` as CheckRecordFile gives it.
bool AppendRecord(const std::string& path, const RecordRow& row, std::string& reason);
