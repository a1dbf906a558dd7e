// history: every row the production record holds for one unit, oldest
// first, as a table or as JSON with every column.
#include <algorithm>
#include <cmath>
#include <ostream>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/PlantDatabase.h"
#include "cli/RecordReader.h"
#include "cli/StationConf.h"
#include "support/NumberText.h"
#include "support/TextColumns.h"
#include "support/TextFormat.h"
#include "support/UtcText.h"

namespace {

// A cell as a terminal may show it: one line, and no control character it
// would act on (a record's text comes from anywhere).
std::string Cell(const std::string& utf8)
{
    std::string shown;
    // The loop head has no step, because the advance depends on what was decoded: a whole
    // character, or one byte where decoding failed.
    for (std::size_t at = 0; at < utf8.size();) {
        const Utf8Step step = DecodeUtf8At(utf8, at);
        const std::size_t length = step.kind == Utf8Step::Char ? step.length : 1;
        if (step.kind != Utf8Step::Char) {
            // These bytes are U+FFFD, the replacement character, in UTF-8. One is shown per
            // undecodable byte, and decoding starts again at the next: "A", 0xFF, "B" becomes "A",
            // the mark, "B".
            shown += "\xEF\xBF\xBD";
        } else if (step.code < 0x20 || (step.code >= 0x7F && step.code < 0xA0)) {
            // Covers the controls below 0x20, DEL at 0x7F and the second control range 0x80 to
            // 0x9F, where some terminals also see the start of a command. A line break or tab
            // becomes one space; 0xA0 and above pass.
            shown += ' ';
        } else {
            shown.append(utf8, at, length);
        }
        at += length;
    }
    return shown;
}

std::string TimeText(const RecordRow& row)
{
    // The row counts seconds and UtcText takes milliseconds. The table and the JSON both use this
    // function, so they spell a time alike.
    return UtcText(row.utcSeconds * 1000, false);
}

std::string FirmwareText(const RecordRow& row)
{
    // One version is enough when nothing changed, and two empty ones give an empty cell. Otherwise
    // "1.2" and "1.3" give "1.2 -> 1.3", and an empty side shows as a dash: "- -> 1.3".
    if (row.firmwareBefore == row.firmwareAfter) return row.firmwareBefore;
    return (row.firmwareBefore.empty() ? "-" : row.firmwareBefore) + " -> " +
           (row.firmwareAfter.empty() ? "-" : row.firmwareAfter);
}

void PrintTable(const CliContext& context, const std::vector<RecordRow>& rows)
{
    std::vector<std::vector<std::string>> lines;
    lines.push_back({context.Text(CliText::HistoryTime), context.Text(CliText::HistoryCommand),
                     context.Text(CliText::HistoryStation), context.Text(CliText::HistoryOperator),
                     context.Text(CliText::HistoryFirmware), context.Text(CliText::HistoryDuration),
                     context.Text(CliText::HistoryResult)});
    for (const RecordRow& row : rows) {
        const std::string duration =
            std::isfinite(row.durationSeconds) ? FixedText(row.durationSeconds, 1) + " s" : std::string();
        // Text from the record goes through Cell before it is measured, so the widths fit what is
        // shown. A row must have as many cells as the headings, because widths is sized by those.
        lines.push_back({TimeText(row), Cell(row.command), Cell(row.station), Cell(row.operatorName),
                         Cell(FirmwareText(row)), duration, row.ok ? "ok" : Cell("failed: " + row.failure)});
    }
    std::vector<std::size_t> widths(lines.front().size(), 0);
    for (const auto& line : lines)
        for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], TextColumns(line[i]));
    std::ostream& out = context.io.out;
    for (const auto& line : lines) {
        std::string text;
        // Stops before the last cell, which is added unpadded below, so lines do not end in
        // blanks.
        for (std::size_t i = 0; i + 1 < line.size(); ++i) text += PadToColumns(line[i], widths[i]) + "  ";
        out << text << line.back() << '\n';
    }
}

void RowJson(JsonWriter& json, const RecordRow& row)
{
    json.BeginObject().Key("time").String(TimeText(row));
    // The table holds references into the row, so no text is copied; it must not outlive the row.
    // The keys are what scripts read.
    const struct {
        const char* key;
        const std::string& value;
    } texts[] = {
        {"station", row.station},
        {"operator", row.operatorName},
        {"command", row.command},
        {"serial", row.serial},
        {"deviceId", row.deviceId},
        {"firmwareBefore", row.firmwareBefore},
        {"firmwareAfter", row.firmwareAfter},
        {"imageFile", row.imageFile},
        {"imageCrc32", row.imageCrc32},
        {"settingsFile", row.settingsFile},
        {"settingsSha256", row.settingsSha256},
        {"unit", row.unit},
        {"mode", row.mode},
    };
    // Written as recorded, without Cell: replacing characters is for terminals, and a script
    // should get the stored text.
    for (const auto& text : texts) json.Key(text.key).Utf8String(text.value);
    // These values are kept as text and handed over as text, so no conversion to a floating-point
    // number here can change their digits.
    const struct {
        const char* key;
        const std::string& value;
    } numbers[] = {{"jto", row.jto}, {"jtf", row.jtf}, {"tt1", row.tt1},
                   {"tt2", row.tt2}, {"st", row.st},   {"ht", row.ht}};
    for (const auto& number : numbers) json.Key(number.key).NumberText(number.value);
    json.Key("inversion");
    // Three outcomes: "1" is true, "0" is false, and any other text, empty included, is null
    // instead of passing for false.
    if (row.inversion == "0" || row.inversion == "1") {
        json.Bool(row.inversion == "1");
    } else {
        json.Null();
    }
    json.Key("name").Utf8String(row.name);
    json.Key("calibrationOffset").NumberText(row.calibrationOffset);
    json.Key("calibrationFactor").NumberText(row.calibrationFactor);
    json.Key("result").String(row.ok ? "ok" : "failed").Key("failure").Utf8String(row.failure);
    json.Key("durationS");
    // JSON has no way to write infinity or NaN, so a duration that is not finite becomes null, as
    // it becomes an empty cell in the table.
    if (std::isfinite(row.durationSeconds)) {
        json.Number(row.durationSeconds, 1);
    } else {
        json.Null();
    }
    json.Key("imageSha256").Utf8String(row.imageSha256);
    json.Key("settingsWritten").Utf8String(row.settingsWritten);
    json.Key("failureCode").Utf8String(row.failureCode);
    json.Key("toolVersion").Utf8String(row.toolVersion);
    json.Key("operatorUid").Utf8String(row.operatorUid);
    json.EndObject();
}

} // namespace

int CmdHistory(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {{"--record", true}}, parsed, error)) return UsageError(context, "history", error);
    if (parsed.positional.size() > 1) return UsageError(context, "history", "unexpected " + parsed.positional[1]);
    // The unit as a word of its own, or as the global --serial names one.
    const std::string serial = parsed.positional.empty() ? context.options.serialAsGiven : parsed.positional.front();
    if (serial.empty()) return UsageError(context, "history", "no serial number given");
    // An empty value given on purpose is refused here. Further down, an empty path means that the
    // option is absent, and the command would quietly read the station's record instead.
    if (parsed.Has("--record") && parsed.Value("--record").empty())
        return UsageError(context, "history", "--record needs a value");
    std::string path = parsed.Value("--record");
    if (path.empty()) {
        StationConf conf;
        // station.conf is read just when --record gave no path, so a faulty one does not hinder a
        // call that names its record.
        if (CliMessage failure; !LoadStationConf(context, conf, failure)) return context.Fail(CliFailed, failure);
        path = conf.record;
    }
    if (path.empty())
        return UsageError(context, "history", "no record given: --record FILE, or record in station.conf");

    std::vector<RecordRow> rows;
    if (IsDatabaseAddress(path)) {
        // The server gives them oldest first.
        PlantDatabase database(context.options.language);
        CliMessage reason;
        // The query runs only if Open succeeded, and whichever of the two fails has its reason
        // reported.
        if (!database.Open(path, reason) || !database.RowsForSerial(serial, rows, reason))
            return context.Fail(CliFailed, reason);
        // Done after Open, which gets the full address. From here on path is just shown, in the
        // JSON and in the message for no rows, and must not reveal the password.
        path = AddressWithoutPassword(path);
    } else {
        RecordContents contents;
        std::string reason;
        if (!ReadRecordFile(path, contents, reason)) return context.Fail(CliFailed, reason);
        // Damaged lines do not end the command: they are told on the error stream, which keeps the
        // JSON on standard output whole, and the readable rows are still listed.
        for (std::size_t line : contents.damagedLines)
            context.io.err << "hxr820b: " << Format(context.Text(CliText::HistoryDamaged), path, line) << '\n';
        // The serial must match exactly, including case. Matching rows are moved out, which is
        // fine as contents is not used again.
        for (RecordRow& row : contents.rows)
            if (row.serial == serial) rows.push_back(std::move(row));
    }
    // Stations sharing a record append in the order they finish, not
    // always in that of their clocks; rows of one second keep the file's order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RecordRow& a, const RecordRow& b) { return a.utcSeconds < b.utcSeconds; });

    // Stays empty when rows were found, and so also decides below on the JSON error members and
    // the exit code.
    CliMessage none;
    if (rows.empty())
        none = context.Both(
            [&](const CliContext& in) { return Format(in.Text(CliText::HistoryNone), Cell(serial), path); });
    std::ostream& out = context.io.out;
    if (context.options.json) {
        JsonWriter json;
        json.BeginDocument().Key("serial").Utf8String(serial).Key("record").Utf8String(path).Key("rows").BeginArray();
        for (const RecordRow& row : rows) RowJson(json, row);
        json.EndArray();
        // The listing stands for the error object: a script gets one object.
        if (!none.Empty()) ErrorMembers(json, none, CliNotFound);
        out << json.EndObject().Text() << '\n';
    } else if (!rows.empty()) {
        PrintTable(context, rows);
    }
    // Buffered output may fail only when it is written out, on a full disk for instance, so the
    // flush has to come before the check.
    out << std::flush;
    if (context.OutputFailed()) return context.FailOutput();
    if (none.Empty()) return CliDone;
    return TellError(context.io, false, CliNotFound, "hxr820b", none);
}
