// The production record as the commands that change a unit keep it
// (--record FILE of write, burn, calibrate and provision): the file checked
// before any unit is touched, a row per unit with the time and station of
// the report stamp, and a row that could not be written said, never lost
// silently.
#pragma once

#include <cstdint>
#include <string>

#include "cli/CliContext.h"
#include "cli/ProductionRecord.h"
#include "sensor/SensorProtocol.h"

class CommandRecord {
public:
    // No record when `path` is empty.
    CommandRecord(CliContext& context, std::string path, const char* command, std::string operatorName = "");
    bool Active() const { return !path_.empty(); }
    // Before any unit: false with the reason said (the command then fails).
    bool Check();
    // A row for a unit starting now: its command and operator.
    RecordRow Start();
    // Ends the row (`ok`, the failure, the time since Start) and appends it
    // with the time and station of now; false with the reason said on
    // standard error when it could not be written.
    bool Append(RecordRow row, bool ok, const std::string& failure);
    const std::string& Failure() const { return failure_; }

private:
    CliContext& context_;
    std::string path_;
    std::string command_;
    std::string operatorName_;
    std::uint64_t startMicros_ = 0;
    std::string failure_;
};

// Fills the row's identity from a status: device ID and firmware text.
void RecordStatus(RecordRow& row, const StatusReply& status, bool after);
// Fills the row's written values from a settings record, as the form shows it.
void RecordSettings(RecordRow& row, const SettingsRecord& settings);
// Fills the row's calibration as its dialog shows it.
void RecordCalibration(RecordRow& row, const CalibrationRecord& calibration);
// The CRC-32 of a whole file as 8 hex digits; empty when it cannot be read.
std::string FileCrc32(const std::string& path);
