// The production record as the commands that change a unit keep it
// (--record FILE of write, burn, calibrate and provision): the file checked
// before any unit is touched, a row per unit with the time and station of
// the report stamp, and a row that could not be written said, never lost
// silently. A row states only what happened to the unit: the digests of
// the bytes it was given, the firmware it reported, the values it was
// confirmed to hold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/PlantDatabase.h"
#include "cli/ProductionRecord.h"
#include "firmware/FirmwareFile.h"
#include "report/ReportContent.h"
#include "sensor/SensorProtocol.h"

// The failure codes of the record: short English keys, the same in every
// language, so that a plant can count failures. A failed update has its
// result in decimal instead (UpdateFailureCode).
inline constexpr char FailureNotRecorded[] = "not_recorded";
inline constexpr char FailureStopped[] = "stopped";
inline constexpr char FailureVerifyMismatch[] = "verify_mismatch";
inline constexpr char FailureCommunication[] = "communication";
inline constexpr char FailureInvalidImage[] = "invalid_image";
inline constexpr char FailureImageUnreadable[] = "image_unreadable";
inline constexpr char FailureImageVersion[] = "image_version";
inline constexpr char FailureSettingsFile[] = "settings_file";
inline constexpr char FailureUnitGone[] = "unit_gone";
inline constexpr char FailureNotBack[] = "not_back";
inline constexpr char FailureNoImage[] = "no_image";
inline constexpr char FailureSensorBreak[] = "sensor_break";
inline constexpr char FailureReport[] = "report_failed";
inline constexpr char FailureCancelled[] = "cancelled";
inline constexpr char FailureCalibration[] = "calibration_value";
// An image refused: one that could not be read is not called invalid.
inline const char* ImageFailureCode(const FirmwareFileFault& fault)
{
    return fault.kind == FirmwareFileFault::Unreadable ? FailureImageUnreadable : FailureInvalidImage;
}

// settings_written: the write was read back the same; nothing was written;
// the write was sent but its outcome is not known.
inline constexpr char WrittenYes[] = "yes";
inline constexpr char WrittenNo[] = "no";
inline constexpr char WrittenUnknown[] = "unknown";

// --record FILE, --operator NAME, --station NAME and --require-db, as every
// command that records takes them.
inline constexpr OptionRule RecordOptionRules[] = {
    {"--record", true}, {"--operator", true}, {"--station", true}, {"--require-db", false}};
// What is wrong with them, as a usage error's reason; empty when nothing.
[[nodiscard]] std::string RecordOptionsProblem(const ParsedArgs& parsed);

class PlantDatabase;
class RecordJournal;

class CommandRecord {
public:
    // No record when `path` is empty; a postgresql:// address is the plant's
    // database (each row one insert under a new row id). `station` names the
    // station in rows and reports; empty: the host name.
    CommandRecord(CliContext& context, std::string path, const char* command, std::string operatorName = "",
                  std::string station = "");
    // From the command's --record, --operator and --station, else from the
    // station's file (StationConf); no record unless `active`.
    CommandRecord(CliContext& context, const ParsedArgs& parsed, const char* command, bool active = true);
    bool Active() const { return !path_.empty(); }
    // Before any unit: false with the reason said (the command then fails),
    // also when the station's file could not be read.
    [[nodiscard]] bool Check();
    // A row for a unit starting now: its command, operator, the tool's
    // version and the station's user; nothing written to it yet.
    RecordRow Start();
    // Ends the row (the unit's outcome, its reason in the chosen language,
    // the time since Start) and appends it with the time and station of now;
    // false with the reason said on standard error when it could not be
    // written. A failed row keeps the failure code it was given.
    //
    // In the plant's database: the row goes into the station's journal
    // first, then the journal's rows (this one the last) into the database.
    // A row kept in the journal only (the server away, or taking no rows)
    // is recorded (true) but Local(), and said on standard error once for
    // each time the server goes; a row the server refused is not recorded.
    [[nodiscard]] bool Append(RecordRow row, const CliOutcome& outcome);
    // Append for a command of one unit: a row kept on the station only is
    // said on standard error; false also when --require-db wants it in the
    // database, or the database takes no rows.
    [[nodiscard]] bool AppendOne(RecordRow row, const CliOutcome& outcome);
    const std::string& Failure() const { return failure_; }
    // The last row went into the journal only.
    bool Local() const { return local_; }
    // A station is to stop after this unit although its row is kept: the
    // database takes no rows, or --require-db and the row is not in it.
    bool Stopping() const { return stopping_; }
    // Says why a station stops although its last row is kept.
    void SayStop() const;
    // "recorded locally, not yet in the database", in the chosen language
    // (UTF-8), or in the language of `in`.
    std::string LocalText() const { return LocalText(context_); }
    std::string LocalText(const CliContext& in) const;
    // "not recorded: " and why, in the chosen language (UTF-8), or in the
    // language of `in`.
    std::string NotRecordedText() const { return NotRecordedText(context_); }
    std::string NotRecordedText(const CliContext& in) const;
    // When, where and by whom, for a unit's report.
    ReportStamp Stamp() const;

private:
    [[nodiscard]] bool OpenDatabase(CliMessage& reason);
    // The journal's rows into the database, when it can be reached; rows
    // the server refused said, and the database's return. `failure` and
    // `reason` say why rows stay. `id` is the row just kept, if any: false
    // when the server refused that one (its reason in failure_).
    bool SendJournal(const std::string& id, DatabaseFailure& failure, CliMessage& reason);
    [[nodiscard]] bool AppendToDatabase(const RecordRow& row);
    // Says why rows stay on the station, once for each time the database goes.
    void SayAway(DatabaseFailure failure, const CliMessage& reason);

    CliContext& context_;
    std::string path_;
    std::string command_;
    std::string operatorName_;
    std::string station_;
    std::uint64_t startMicros_ = 0;
    std::string failure_;
    CliMessage confFailure_;
    // When --record names the plant's database: one connection for the
    // command's units, opened again after it was lost.
    std::shared_ptr<PlantDatabase> database_;
    std::shared_ptr<RecordJournal> journal_;
    bool requireDatabase_ = false;
    bool local_ = false;
    bool stopping_ = false;
    bool awaySaid_ = false; // the database's absence said since it last took rows
};

// Fills the row's identity from a status: device ID and firmware text;
// before a change, also firmware_after, which only a later status changes.
void RecordStatus(RecordRow& row, const StatusReply& status, bool after);
// Fills the row's written values from a settings record, as the form shows it.
void RecordSettings(RecordRow& row, const SettingsRecord& settings);
// Fills the row's calibration as its dialog shows it.
void RecordCalibration(RecordRow& row, const CalibrationRecord& calibration);
// Names the image a burn was started with: its file as given, its own CRC
// (what the image check verified and the bootloader reports) and the
// SHA-256 of its bytes.
void RecordImage(RecordRow& row, const std::string& path, const std::vector<std::uint8_t>& image);
// Names the settings file a unit was given by the SHA-256 of its bytes.
void RecordSettingsFile(RecordRow& row, const std::string& path, const std::string& bytes);
// The user this program runs as, by name (its number when it has none).
std::string UserName();
