/*
 * Keeps a row for a unit that a command worked on, in a file or in the plant's database. A command
 * calls Check before it touches a unit, then Start for a fresh row, has the free functions below
 * fill it, and ends it with Append or AppendOne. A database row goes into the station's journal
 * first and is sent from there after the older ones, so rows can wait while the server is away.
 * What became of the last row stays in failure_, local_ and stopping_ until the next.
 */
#include "cli/CliRecord.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

#include "cli/PlantDatabase.h"
#include "cli/RecordJournal.h"
#include "cli/SettingsSteps.h"
#include "cli/StationConf.h"
#include "firmware/FirmwareImage.h"
#include "form/CurrentCalibration.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/Sha256.h"
#include "support/TextEncoding.h"
#include "support/TextFormat.h"
#include "support/Version.h"

std::string RecordOptionsProblem(const ParsedArgs& parsed)
{
    // An empty value still counts as given: "--record=" would override the station's file with an
    // empty path and so turn the record off without a word. An empty --operator is allowed and
    // gives a row without a name.
    for (const char* name : {"--record", "--station"})
        if (parsed.Has(name) && parsed.Value(name).empty()) return std::string(name) + " needs a value";
    for (const char* name : {"--operator", "--station"})
        if (!OneLineText(parsed.Value(name))) return std::string(name) + " takes a name of one line of text (UTF-8)";
    return "";
}

CommandRecord::CommandRecord(CliContext& context, std::string path, const char* command, std::string operatorName,
                             std::string station)
    : context_(context), path_(std::move(path)), command_(command), operatorName_(std::move(operatorName)),
      station_(std::move(station))
{}

CommandRecord::CommandRecord(CliContext& context, const ParsedArgs& parsed, const char* command, bool active)
    : CommandRecord(context, "", command)
{
    // The station's file stands in for an option not given; a broken file
    // matters only to a command that would record.
    StationConf conf;
    // A constructor has no result to fail with, so the reason waits in confFailure_ for Check.
    // Resetting conf drops whatever was read before the fault.
    if (active && !LoadStationConf(context, conf, confFailure_)) conf = {};
    auto chosen = [&](const char* option, const std::string& fallback) {
        return parsed.Has(option) ? parsed.Value(option) : fallback;
    };
    path_ = active ? chosen("--record", conf.record) : "";
    operatorName_ = chosen("--operator", conf.operatorName);
    station_ = chosen("--station", conf.station);
    requireDatabase_ = parsed.Has("--require-db");
}

bool CommandRecord::Check()
{
    // Comes before the Active() test: with a broken file path_ may be empty only because the file
    // could not name a record.
    if (!confFailure_.Empty()) {
        static_cast<void>(context_.Fail(CliFailed, confFailure_));
        return false;
    }
    if (!Active()) return true;
    if (IsDatabaseAddress(path_)) {
        CliMessage reason;
        // Refused before anything is sent: there is no server to wait for.
        if (AddressHasPassword(path_)) {
            // Called for the reason it fills in; the command fails whatever it returns.
            static_cast<void>(OpenDatabase(reason));
            static_cast<void>(context_.Fail(CliFailed, reason));
            return false;
        }
        journal_ = std::make_shared<RecordJournal>(RecordJournal::FolderFor(path_));
        std::string unusable;
        if (!journal_->Open(AddressWithoutPassword(path_), unusable)) {
            static_cast<void>(context_.Fail(CliFailed, unusable));
            return false;
        }
        // Rows left from before go first; a server that is away does not
        // stop the station unless its rows must reach it.
        DatabaseFailure failure = DatabaseFailure::None;
        // With no id, no refused row can be the one just kept, so the result says nothing here.
        // `failure` alone tells whether the journal could be sent.
        static_cast<void>(SendJournal("", failure, reason));
        if (failure == DatabaseFailure::None) return true;
        // SayAway also notes that the absence was told, so the first unit's row does not tell it
        // again.
        if (failure == DatabaseFailure::Away && !requireDatabase_) {
            SayAway(failure, reason);
            return true;
        }
        static_cast<void>(context_.Fail(CliFailed, reason));
        return false;
    }
    if (requireDatabase_) {
        static_cast<void>(
            context_.Fail(CliFailed, "--require-db goes with a record in the plant's database (postgresql://...)"));
        return false;
    }
    std::string reason;
    if (CheckRecordFile(path_, reason)) return true;
    // Said here; the command then ends with CliFailed itself.
    static_cast<void>(context_.Fail(CliFailed, reason));
    return false;
}

RecordRow CommandRecord::Start()
{
    // Append measures from here, so units are recorded one after another: a second Start would
    // shorten the time of a row still open.
    startMicros_ = CurrentClock().NowMicros();
    RecordRow row;
    row.command = command_;
    row.operatorName = operatorName_;
    row.toolVersion = VersionText;
    row.operatorUid = UserName();
    row.settingsWritten = WrittenNo;
    return row;
}

ReportStamp CommandRecord::Stamp() const
{
    // Rows and reports both take their stamp from here, which keeps the station's name the same in
    // both.
    ReportStamp stamp = context_.io.reportStamp(operatorName_);
    if (!station_.empty()) stamp.station = station_;
    return stamp;
}

bool CommandRecord::Append(RecordRow row, const CliOutcome& outcome)
{
    failure_.clear();
    if (!Active()) return true;
    const ReportStamp stamp = Stamp();
    row.utcSeconds = stamp.utcSeconds;
    row.station = stamp.station;
    row.ok = outcome.Done();
    row.failure = row.ok ? "" : outcome.reason.chosen;
    // A command may set a failure code before it knows the end; a unit that ended well must not
    // carry it.
    if (row.ok) row.failureCode.clear();
    // Microseconds to seconds: 2500000 becomes 2.5.
    row.durationSeconds = static_cast<double>(CurrentClock().NowMicros() - startMicros_) / 1e6;
    // Cleared before the attempt, because AppendToDatabase sets them only for a row it kept;
    // otherwise the last unit's state would show through.
    local_ = stopping_ = false;
    if (IsDatabaseAddress(path_) ? AppendToDatabase(row) : AppendRecord(path_, row, failure_)) return true;
    context_.io.err << "hxr820b: " << NotRecordedText() << '\n' << std::flush;
    return false;
}

bool CommandRecord::AppendOne(RecordRow row, const CliOutcome& outcome)
{
    // Append has already said why a row was not written, so nothing is added to it. For a kept row
    // with the server away, the local text is said and the result is true; with --require-db the
    // stop is said too and the result is false.
    if (!Append(std::move(row), outcome)) return false;
    if (local_) context_.io.err << "hxr820b: " << LocalText() << '\n' << std::flush;
    if (stopping_) SayStop();
    return !stopping_;
}

void CommandRecord::SayStop() const
{
    // A database that takes no rows has said so already.
    if (requireDatabase_ && local_)
        context_.io.err << "hxr820b: " << context_.Text(CliText::RequireDbStop) << '\n' << std::flush;
}

bool CommandRecord::AppendToDatabase(const RecordRow& row)
{
    const std::string id = NewRowId();
    std::string unkept;
    const bool kept = journal_ && journal_->Keep(id, row, unkept);
    if (!kept) LOG_W("Record row %s not kept in the journal: %s\n", id.c_str(), unkept.c_str());
    DatabaseFailure failure = DatabaseFailure::None;
    CliMessage reason;
    // False means the server refused this very row, and SendJournal has put the reason in
    // failure_. A row that was not kept is sent for with an empty id and goes on to the direct
    // insert below.
    if (!SendJournal(kept ? id : "", failure, reason)) return false;
    if (failure != DatabaseFailure::None) SayAway(failure, reason);
    if (kept) {
        // This row is the journal's last, so a send that stopped for whatever reason has not
        // reached it. Away gives local_ alone, or stopping_ as well with --require-db; Refused
        // gives both, since later rows would fare no better.
        local_ = failure != DatabaseFailure::None;
        stopping_ = failure == DatabaseFailure::Refused || (local_ && requireDatabase_);
        return true;
    }
    // No journal to keep it: straight into the database, or nowhere.
    bool added = false;
    // Tried only when SendJournal left the connection open. Otherwise `reason` still says why the
    // database could not be had, and both reasons go into failure_.
    if (failure == DatabaseFailure::None && database_->Insert(id, row, added, reason)) return true;
    failure_ = unkept + "; " + reason.chosen;
    return false;
}

bool CommandRecord::OpenDatabase(CliMessage& reason)
{
    // A live connection serves the next unit too; a lost one is replaced by a new object. After a
    // failed Open database_ is still set, so that SendJournal can ask it for LastFailure.
    if (database_ && database_->Connected()) return true;
    database_ = std::make_shared<PlantDatabase>(context_.options.language);
    return database_->Open(path_, reason);
}

bool CommandRecord::SendJournal(const std::string& id, DatabaseFailure& failure, CliMessage& reason)
{
    if (!OpenDatabase(reason)) {
        failure = database_->LastFailure();
        // True although nothing was sent: the row was not refused, it only has to wait.
        return true;
    }
    // `failure` stays as the caller set it, which lets AppendToDatabase insert the row directly.
    if (!journal_) return true;
    bool refusedThis = false;
    const int language = context_.options.language;
    const JournalSend send =
        ::SendJournal(*journal_, *database_, language, [&](const std::string& refusedId, const CliMessage& why) {
            // This unit's refusal is left for Append to tell. An older row's unit is long done, so
            // its refusal is said at once.
            if (refusedId == id) {
                refusedThis = true;
                failure_ = why.chosen;
            } else {
                context_.io.err << "hxr820b: " << why.chosen << '\n' << std::flush;
            }
        });
    failure = send.stop;
    reason = send.reason;
    // Only an absence that was told is followed by news of the return; clearing the flag lets the
    // next absence be told again.
    if (failure == DatabaseFailure::None && awaySaid_) {
        awaySaid_ = false;
        // Back: the rows kept meanwhile are in (this unit's among them).
        context_.io.err << "hxr820b: " << Format(context_.Text(CliText::DatabaseBack), send.sent) << '\n' << std::flush;
        LOG_I("Plant database reached again, %d rows sent\n", send.sent);
    }
    return !refusedThis;
}

void CommandRecord::SayAway(DatabaseFailure failure, const CliMessage& reason)
{
    if (awaySaid_) return;
    awaySaid_ = true;
    const CliText text = failure == DatabaseFailure::Refused ? CliText::DatabaseTakesNoRows : CliText::DatabaseAway;
    // There may be no journal when a row is tried without one; the folder is then empty.
    const std::string folder = journal_ ? journal_->Folder() : "";
    LOG_W("Plant database %s: %s\n", failure == DatabaseFailure::Refused ? "takes no rows" : "away",
          reason.english.c_str());
    context_.io.err << "hxr820b: " << Format(context_.Text(text), reason.chosen, folder) << '\n' << std::flush;
}

std::string CommandRecord::LocalText(const CliContext& in) const
{
    return in.Text(CliText::RecordedLocally);
}

std::string CommandRecord::NotRecordedText(const CliContext& in) const
{
    // failure_ is kept as one text, so only the words around it follow the language of `in`.
    return Format(in.Text(CliText::NotRecorded), failure_);
}

void RecordStatus(RecordRow& row, const StatusReply& status, bool after)
{
    row.deviceId = FormatArgument(Hex8{status.DeviceId});
    // The text may fill its field with no closing zero, so the length is bounded by the field's
    // size.
    const std::string firmware = Utf8(std::string(status.FirmwareText, strnlen(status.FirmwareText, FirmwareTextSize)));
    (after ? row.firmwareAfter : row.firmwareBefore) = firmware;
    if (!after) row.firmwareAfter = firmware;
}

void RecordSettings(RecordRow& row, const SettingsRecord& settings)
{
    const std::vector<ShownValue> shown = ShownValues(settings, (settings.Flags & FlagFahrenheit) != 0);
    // The order must match that of ShownValues: nothing checks it, and a value moved there would
    // land silently in another column.
    std::string* columns[] = {&row.unit, &row.mode, &row.jto, &row.jtf,       &row.tt1,
                              &row.tt2,  &row.st,   &row.ht,  &row.inversion, &row.name};
    // Fahrenheit, Mode, the six fields, SwitchInv, Name.
    for (std::size_t i = 0; i < shown.size() && i < std::size(columns); ++i) *columns[i] = Utf8(shown[i].text);
    // The loop left the Fahrenheit switch here as "1" or another text; the record wants the
    // letter.
    row.unit = row.unit == "1" ? "F" : "C";
}

void RecordCalibration(RecordRow& row, const CalibrationRecord& calibration)
{
    row.calibrationOffset = CurrentCalibText(CurrentCalibField::Offset, calibration.CurrentOffset);
    row.calibrationFactor = CurrentCalibText(CurrentCalibField::Factor, calibration.CurrentFactor);
}

void RecordImage(RecordRow& row, const std::string& path, const std::vector<std::uint8_t>& image)
{
    row.imageFile = path;
    row.imageCrc32 = FormatArgument(Hex8{FirmwareImageCrc(image)});
    row.imageSha256 = Sha256Hex(Sha256(image.data(), image.size()));
}

void RecordSettingsFile(RecordRow& row, const std::string& path, const std::string& bytes)
{
    row.settingsFile = path;
    row.settingsSha256 = Sha256Hex(Sha256(bytes.data(), bytes.size()));
}

std::string UserName()
{
    // The effective user, whose rights the program acts with, which may differ from the one who
    // started it.
    const uid_t uid = ::geteuid();
    struct passwd entry = {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // The name lies in `buffer`, and returning it as a string copies it before the buffer goes. A
    // failed lookup, or a user with no entry, gives the number, such as "1000".
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) return found->pw_name;
    return std::to_string(uid);
}
