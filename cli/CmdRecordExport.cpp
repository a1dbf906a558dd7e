// record export: the plant database's rows as this tool's CSV record, for
// a spreadsheet: byte for byte what AppendRecord would have written for the
// same rows in the database's order, so that a file and an export read the
// same everywhere.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/Commands.h"
#include "cli/PlantDatabase.h"
#include "cli/ProductionRecord.h"
#include "cli/RecordReader.h"
#include "cli/StationConf.h"
#include "support/TextFormat.h"

namespace {

// As AppendRecord starts a file, so that a spreadsheet reads it as UTF-8.
constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

// A TIME of --since or --until: the record's own form, or a date, which is
// 00:00 UTC that day.
bool ReadTime(const std::string& text, std::int64_t& utcSeconds)
{
    if (text.size() == 10 && ParseRecordTime(text + "T00:00:00Z", utcSeconds)) return true;
    return ParseRecordTime(text, utcSeconds);
}

} // namespace

int RecordExport(CliContext& context, const ParsedArgs& parsed)
{
    if (context.options.json) return UsageError(context, "record", context.Text(CliText::ExportJson));
    if (parsed.Has("--role")) return UsageError(context, "record", "--role goes with init, not export");
    RecordFilter filter;
    const struct {
        const char* name;
        std::optional<std::int64_t>& bound;
    } bounds[] = {{"--since", filter.since}, {"--until", filter.until}};
    for (const auto& bound : bounds) {
        if (!parsed.Has(bound.name)) continue;
        const std::string given = parsed.Value(bound.name);
        std::int64_t seconds = 0;
        if (!ReadTime(given, seconds))
            return UsageError(context, "record", Format(context.Text(CliText::ExportBadTime), bound.name, given));
        bound.bound = seconds;
    }
    // An empty name would take every station's rows.
    if (parsed.Has("--station") && parsed.Value("--station").empty())
        return UsageError(context, "record", "--station needs a value");
    filter.station = parsed.Value("--station");
    filter.failedOnly = parsed.Has("--failed");

    if (parsed.Has("--record") && parsed.Value("--record").empty())
        return UsageError(context, "record", "--record needs a value");
    // Only the record comes from the station's file: its station is the
    // one it writes as, no filter.
    std::string address = parsed.Value("--record");
    if (address.empty()) {
        StationConf conf;
        if (CliMessage failure; !LoadStationConf(context, conf, failure)) return context.Fail(CliFailed, failure);
        address = conf.record;
    }
    if (address.empty())
        return UsageError(context, "record", "export needs --record URI (postgresql://...), or record in station.conf");
    if (!IsDatabaseAddress(address)) return UsageError(context, "record", context.Text(CliText::ExportFileRecord));

    PlantDatabase database(context.options.language);
    CliMessage reason;
    if (!database.Open(address, reason)) return context.Fail(CliFailed, reason);
    std::ostream& out = context.io.out;
    out << ByteOrderMark << RecordHeader();
    bool stopped = false;
    const bool read = database.ForEachRow(
        filter,
        [&](const RecordRow& row) {
            out << RecordLine(row);
            // Ctrl+C is caught for the commands that finish a unit first;
            // here it ends the export at the row it came on.
            stopped = context.io.stopRequested();
            return out && !stopped;
        },
        reason);
    out << std::flush;
    // A reader gone (| head) or a full disk: the rows not written are lost,
    // so the export has failed either way.
    if (context.OutputFailed()) return context.FailOutput();
    if (!read) return context.Fail(CliFailed, reason);
    if (stopped) return context.Fail(CliFailed, context.Both(CliText::ExportStopped));
    return CliDone;
}
