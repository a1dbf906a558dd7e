// record: the production record in the plant's database. `record init` sets
// up its tables once, as the database's owner, and says what a station's
// role is to be granted; `record sync` sends the rows a station kept while
// the database was away.
#include <ostream>
#include <string>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/PlantDatabase.h"
#include "cli/RecordJournal.h"
#include "cli/StationConf.h"
#include "support/TextFormat.h"

namespace {

// Connects, creates the schema and then prints the grants for the station's role; the grants are
// only printed here, so someone has to run them separately. Nothing is sent to the database until
// the address and the role have both passed their checks.
int RecordInit(CliContext& context, const ParsedArgs& parsed)
{
    const std::string address = parsed.Value("--record");
    // Unlike sync, init does not fall back on the station's configuration: the address has to be
    // on the command line.
    if (address.empty()) return UsageError(context, "record", "init needs --record URI (postgresql://...)");
    if (!IsDatabaseAddress(address))
        return UsageError(context, "record", "init takes a database address (postgresql://...), not a file");
    // The default stands in only when --role is absent. An explicit empty --role stays empty and
    // is refused by the next check.
    const std::string role = parsed.Has("--role") ? parsed.Value("--role") : DefaultStationRole;
    if (role.empty() || !OneLineText(role))
        return UsageError(context, "record", "--role takes a role's name of one line of text (UTF-8)");

    PlantDatabase database(context.options.language);
    CliMessage reason;
    bool created = false;
    // CreateSchema runs only if Connect succeeded, and whichever of the two fails leaves its
    // message in the same reason.
    if (!database.Connect(address, reason) || !database.CreateSchema(created, reason))
        return context.Fail(CliFailed, reason);
    // Output uses this form without the password; the full address goes only to Connect.
    const std::string shown = AddressWithoutPassword(address);
    // The database's name is asked for after connecting, as the grants are built from it and the
    // role.
    const std::vector<std::string> grants = StationGrants(database.DatabaseName(), role);
    if (context.options.json) {
        JsonWriter json;
        json.BeginDocument().Key("record").Utf8String(shown).Key("created").Bool(created);
        json.Key("version").Integer(PlantSchemaVersion).Key("role").Utf8String(role).Key("grants").BeginArray();
        for (const std::string& grant : grants) json.Utf8String(grant);
        context.io.out << json.EndArray().EndObject().Text() << '\n';
    } else {
        context.io.out << Format(context.Text(created ? CliText::RecordCreated : CliText::RecordThere), shown,
                                 PlantSchemaVersion)
                       << '\n'
                       << Format(context.Text(CliText::StationGrantsHeading), role) << '\n';
        for (const std::string& grant : grants) context.io.out << grant << '\n';
    }
    // Success whether the tables were created now or were there already; only the message and the
    // JSON "created" differ.
    return CliDone;
}

// Sends the journal's rows to the database and reports how many were sent, left and refused.
// Connection, journal and schema must all be good before the first row goes out.
int RecordSync(CliContext& context, const ParsedArgs& parsed)
{
    std::string address = parsed.Value("--record");
    // Tests for presence, not for a value: an explicit empty --record is not replaced by the
    // configured address but ends in the usage error below.
    if (!parsed.Has("--record")) {
        StationConf conf;
        if (CliMessage failure; !LoadStationConf(context, conf, failure)) return context.Fail(CliFailed, failure);
        address = conf.record;
    }
    if (address.empty()) return UsageError(context, "record", "sync needs --record URI (postgresql://...)");
    // Applies to the configured address too, so a station whose configuration names a file is
    // refused here.
    if (!IsDatabaseAddress(address))
        return UsageError(context, "record", "sync sends a station's rows to the plant's database (postgresql://...)");
    if (parsed.Has("--role")) return UsageError(context, "record", "--role goes with init");

    const std::string shown = AddressWithoutPassword(address);
    PlantDatabase database(context.options.language);
    CliMessage reason;
    if (!database.Connect(address, reason)) return context.Fail(CliFailed, reason);
    // The folder is derived from the full address, password included, while Open is given the form
    // without it.
    RecordJournal journal(RecordJournal::FolderFor(address));
    if (std::string unusable; !journal.Open(shown, unusable)) return context.Fail(CliFailed, unusable);
    if (!database.CheckSchema(reason)) return context.Fail(CliFailed, reason);
    const JournalSend send =
        SendJournal(journal, database, context.options.language, [&](const std::string&, const CliMessage& why) {
            context.io.err << "hxr820b: " << why.chosen << '\n' << std::flush;
        });
    // A send that stopped early does not return here: its reason goes to stderr and the counts are
    // still printed.
    if (send.stop != DatabaseFailure::None) context.io.err << "hxr820b: " << send.reason.chosen << '\n';
    if (context.options.json) {
        JsonWriter json;
        json.BeginDocument().Key("record").Utf8String(shown).Key("sent").Integer(send.sent);
        json.Key("left").Integer(static_cast<std::int64_t>(send.left)).Key("refused").Integer(send.refused);
        context.io.out << json.EndObject().Text() << '\n';
    } else {
        context.io.out << Format(context.Text(CliText::RecordSynced), send.sent, shown, send.left, send.refused)
                       << '\n';
    }
    context.io.out << std::flush;
    // Refused rows count as failure even when none are left: 5 sent, 0 left, 1 refused gives
    // CliFailed, while an empty journal with 0, 0, 0 gives CliDone.
    return send.left == 0 && send.refused == 0 ? CliDone : CliFailed;
}

} // namespace

// One option table serves init, sync and export, so parsing accepts options that the chosen
// command does not take; these are refused afterwards, here or in the command itself.
int CmdRecord(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args,
                   {{"--record", true},
                    {"--role", true},
                    {"--since", true},
                    {"--until", true},
                    {"--station", true},
                    {"--failed", false}},
                   parsed, error))
        return UsageError(context, "record", error);
    // Must come before front() below, which is undefined on an empty vector.
    if (parsed.positional.empty()) return UsageError(context, "record", "no record command given (init, sync, export)");
    if (parsed.positional.size() > 1) return UsageError(context, "record", "unexpected " + parsed.positional[1]);
    const std::string& which = parsed.positional.front();
    // The first match in this list is the one named, whatever the order typed: "sync --failed
    // --since X" complains about --since.
    if (which == "init" || which == "sync")
        for (const char* option : {"--since", "--until", "--station", "--failed"})
            if (parsed.Has(option)) return UsageError(context, "record", std::string(option) + " goes with export");
    if (which == "init") return RecordInit(context, parsed);
    if (which == "sync") return RecordSync(context, parsed);
    if (parsed.positional.front() == "export") return RecordExport(context, parsed);
    return UsageError(context, "record", "unknown record command " + parsed.positional.front());
}
