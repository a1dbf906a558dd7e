/*
 * Turns a command line into one command's run and an exit code. RunCli first lifts the global
 * options out of the words, then finds the command in a fixed table, and hands the words left over
 * to that command's function together with a context holding the streams and the options. Around
 * the run it puts the simulated bus, the log sink and the report trace in place, and takes them
 * away again before it returns. Stop signals travel apart from this: a handler counts them in an
 * atomic, and a running command can ask for the count through two small queries.
 */
#include "cli/Cli.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/Commands.h"
#include "sim/SimBus.h"
#include "sim/SimDemo.h"
#include "support/CommandLine.h"
#include "support/Log.h"
#include "support/Version.h"
#include "usb/ReportTrace.h"
#include "usb/USBinterface.h"

namespace {

// Printed as it stands, and not built from the Commands table: a command added there needs its
// line here as well. The same goes for the options TakeGlobalOptions accepts and for the defaults
// quoted in the text, which nothing ties to the code.
constexpr char GeneralHelp[] = "Usage: hxr820b [OPTIONS] COMMAND [ARGS]\n"
                               "\n"
                               "Configures an HXR820B temperature transmitter over USB without a window.\n"
                               "\n"
                               "Commands:\n"
                               "  list                 attached sensors and bootloaders\n"
                               "  status               identity, firmware, temperature and loop current\n"
                               "  read                 the sensor's settings, or save them as a settings file\n"
                               "  write FILE           send a settings file to the sensor and verify it\n"
                               "  calibrate            show or change the current-output calibration\n"
                               "  burn IMAGE           update the firmware of a sensor or bootloader\n"
                               "  report -o FILE       a configuration report of the sensor as a one-page PDF\n"
                               "  provision            production station: update, set up, check, report and\n"
                               "                       record every unit that is plugged in\n"
                               "  history SERIAL       the production record's rows for one unit, oldest first\n"
                               "  doctor               why no sensor is found: the HID devices, access, udev rule\n"
                               "  record init|sync     set up the production record in the plant's database;\n"
                               "                       send the rows a station kept while it was away\n"
                               "  record export        the plant database's rows as the CSV record, oldest first\n"
                               "  help [COMMAND]       this text, or a command's\n"
                               "\n"
                               "Options (anywhere on the line):\n"
                               "  --simulate[=LIST]    the simulated bus: one sensor, or LIST of 'sensor' and\n"
                               "                       'bootloader' items (serials SIM0001, SIM0002, ...), or\n"
                               "                       'line[:N]' alone: a production line of N units (5), or\n"
                               "                       'hub[:N]' alone: a hub of N ports, a unit on each (4)\n"
                               "  --serial S           the device with serial number S, when several are attached\n"
                               "  --log                the diagnostic log on standard error\n"
                               "  --trace              the log, with every report to and from the device in hex\n"
                               "  --lang da|en         language of messages (default: from LANG)\n"
                               "  --json               machine-readable output on standard output\n"
                               "  --help               this text, or a command's: hxr820b COMMAND --help\n"
                               "  --version            the version\n"
                               "\n"
                               "A command's own options may also stand before it (hxr820b --csv status);\n"
                               "after -- every word is taken as it is, also one that starts with a dash\n"
                               "(hxr820b write -- -a.xml).\n"
                               "\n"
                               "A station's --record, --station and --operator may stand in\n"
                               "~/.config/hxr820b/station.conf or /etc/hxr820b/station.conf as lines\n"
                               "KEY = VALUE (record, station, operator); an option given wins.\n"
                               "\n"
                               "Exit codes: 0 done, 1 failed, 2 usage error, 3 no sensor or bootloader found,\n"
                               "4 more than one sensor and no --serial.\n";

// One row of the command table. CommandNamed hands out pointers to these rows, which stay good
// because the table lives as long as the program.
struct Command {
    const char* name;
    // Gets the words left after the global options and the command's own name are taken out; what
    // it returns becomes the exit code, unless flushing the output fails afterwards. Null means
    // there is nothing to call, so RunCli must test it before the call.
    int (*run)(CliContext&, const std::vector<std::string>&);
    // The whole text with its last line break, since it is printed with nothing added, both for
    // COMMAND --help and for help COMMAND.
    const char* help;
};

const Command Commands[] = {
    {"list", CmdList,
     "Usage: hxr820b list\n"
     "\n"
     "Lists the attached sensors and bootloaders: mode, product, serial number and\n"
     "device path, and devices this user may not open.\n"},
    {"status", CmdStatus,
     "Usage: hxr820b status [--watch [--interval MS] [--count N] [--duration SECONDS]\n"
     "                      [--any]] [--csv] [--fahrenheit]\n"
     "\n"
     "Shows the sensor's identity, firmware, temperature and loop current.\n"
     "  --watch              five times a second until interrupted (Ctrl+C); goes on\n"
     "                       when the unit is lost, until it is back\n"
     "  --interval MS        with --watch: a reading every MS ms (200 or more)\n"
     "  --count N            with --watch: stop after N readings\n"
     "  --duration SECONDS   with --watch: stop after SECONDS\n"
     "  --any                with --watch: after a lost connection take any one\n"
     "                       sensor, not only the same unit\n"
     "  --csv                a CSV header and a row per reading: time (UTC),\n"
     "                       temperature, unit, loop current in mA, sensor error\n"
     "                       (0 or 1); not with --json\n"
     "  --fahrenheit         the temperature in degrees Fahrenheit\n"},
    {"read", CmdRead,
     "Usage: hxr820b read [-o FILE] [--fahrenheit]\n"
     "\n"
     "Reads the sensor's settings and prints them as the form shows them.\n"
     "  -o, --output FILE    save them as a settings file instead; - writes the\n"
     "                       file to standard output\n"
     "  --fahrenheit         temperatures in degrees Fahrenheit (default: the\n"
     "                       unit the sensor was last set up in)\n"},
    {"write", CmdWrite,
     "Usage: hxr820b write FILE [--dry-run] [--yes] [--record FILE] [--operator NAME]\n"
     "                          [--station NAME]\n"
     "\n"
     "Loads a settings file, checks it as the form does, shows what changes on the\n"
     "sensor field by field, writes it, reads it back and verifies it.\n"
     "  --dry-run            stop after showing the changes\n"
     "  --yes                write without asking\n"
     "  --record FILE        append the unit's row to the production record (CSV)\n"
     "  --operator NAME      the operator's name in the record\n"
     "  --station NAME       the station's name in the record (default: the host name)\n"
     "  --require-db         with a postgresql:// record: the row must reach the\n"
     "                       database (no start without it)\n"
     "A file the form refuses is refused before the sensor is touched.\n"},
    {"calibrate", CmdCalibrate,
     "Usage: hxr820b calibrate [--offset UA] [--factor F]\n"
     "                         [--constant-current UA | --no-constant-current]\n"
     "                         [--record FILE] [--operator NAME] [--station NAME]\n"
     "\n"
     "Shows the current-output calibration, or changes it.\n"
     "  --offset UA             offset in microamperes, -1000 to 1000\n"
     "  --factor F              factor, 0.80000 to 1.20000\n"
     "  --constant-current UA   drive a constant current of UA microamperes\n"
     "                          (3400 to 34000) for testing\n"
     "  --no-constant-current   back to transmitter mode\n"
     "  --record FILE           append the unit's row to the production record (CSV)\n"
     "  --operator NAME         the operator's name in the record\n"
     "  --station NAME          the station's name in the record (default: the host\n"
     "                          name)\n"
     "  --require-db            with a postgresql:// record: the row must reach the\n"
     "                          database (no start without it)\n"},
    {"burn", CmdBurn,
     "Usage: hxr820b burn IMAGE [--all] [--serial S] [--record FILE] [--operator NAME]\n"
     "                          [--station NAME]\n"
     "\n"
     "Checks the firmware image, then updates one sensor (sent into its bootloader)\n"
     "or one bootloader.\n"
     "  --all                keep going: update every unit that shows up in\n"
     "                       bootloader mode until interrupted (Ctrl+C), one line\n"
     "                       per unit and a summary\n"
     "  --serial S           the unit with serial number S\n"
     "  --record FILE        append each unit's row to the production record (CSV):\n"
     "                       each unit is then read once it is back as a sensor\n"
     "  --operator NAME      the operator's name in the record\n"
     "  --station NAME       the station's name in the record (default: the host name)\n"
     "  --require-db         with a postgresql:// record: the rows must reach the\n"
     "                       database (no start without it; --all stops after a unit\n"
     "                       whose row stayed on the station)\n"
     "A second Ctrl+C ends the unit being burnt at the update's next step.\n"},
    {"report", CmdReport,
     "Usage: hxr820b report -o FILE [--operator NAME] [--paper a4|letter]\n"
     "\n"
     "Reads the sensor's identity, settings, calibration and a live reading and\n"
     "makes a one-page configuration report of them as a PDF, with lines to sign.\n"
     "  -o, --output FILE   the PDF file; - writes it to standard output (a pipe or\n"
     "                      a file, not a terminal)\n"
     "  --operator NAME     the operator's name on the report\n"
     "  --paper a4|letter   the paper (default: the locale's, LC_PAPER)\n"
     "With --json the report's content is printed as JSON as well (alone\n"
     "without -o).\n"},
    {"provision", CmdProvision,
     "Usage: hxr820b provision [--image IMAGE] [--expect-firmware TEXT] [--settings FILE]\n"
     "                         [--record FILE] [--report-dir DIR] [--operator NAME]\n"
     "                         [--station NAME] [--once] [--bell]\n"
     "\n"
     "Waits for units and takes each one that shows up (a sensor or a bootloader),\n"
     "one at a time; a unit is taken again only after it has been unplugged. For\n"
     "each, stopping at the first failure: the firmware, the settings, a check,\n"
     "the report, the record; one line per unit, a summary at the end. Ctrl+C\n"
     "between units ends it; during a unit, that unit is finished first, and a\n"
     "second Ctrl+C ends it at the update's next step.\n"
     "  --image IMAGE           update the firmware from IMAGE (a bootloader always)\n"
     "  --expect-firmware TEXT  keep a sensor's firmware that starts with TEXT\n"
     "  --settings FILE         write this settings file, read it back and verify it\n"
     "  --record FILE           append a CSV row per unit to FILE\n"
     "  --report-dir DIR        save each unit's configuration report as DIR/SERIAL.pdf\n"
     "                          (SERIAL-2.pdf, ... for a unit provisioned again)\n"
     "  --operator NAME         the operator's name in the record and the reports\n"
     "  --station NAME          the station's name in the record and the reports\n"
     "                          (default: the host name)\n"
     "  --once                  end after one unit\n"
     "  --bell                  ring the terminal bell: once for a good unit, three\n"
     "                          times for a failed one\n"
     "  --require-db            with a postgresql:// record: the rows must reach the\n"
     "                          database (no start without it; the station stops\n"
     "                          after a unit whose row stayed on the station)\n"
     "Everything given is checked before the first unit. A unit whose row cannot be\n"
     "written fails and ends the station. Exit 0 only when no unit failed.\n"},
    {"history", CmdHistory,
     "Usage: hxr820b history SERIAL [--record FILE]\n"
     "\n"
     "Prints every row of the production record for the unit with serial number\n"
     "SERIAL, oldest first: time, command, station, operator, firmware, duration\n"
     "and result; with --json every column. Rows a power cut tore are left out\n"
     "and named on standard error. Exit 3 when the record holds no row for it.\n"
     "  --record FILE        the production record (default: record in\n"
     "                       station.conf)\n"},
    {"doctor", CmdDoctor,
     "Usage: hxr820b doctor\n"
     "\n"
     "Looks at every HID (hidraw) node without opening it: path, bus, USB IDs,\n"
     "strings, interface, whether it is a sensor or bootloader, whether this user\n"
     "may open it, which programs have it open or locked, and its report layout;\n"
     "then the udev rule and the plugdev group, with a line of advice for each\n"
     "problem. The device lock is advisory: a program that does not take it (a\n"
     "browser's WebHID, a hidapi tool) can open the same node and take the\n"
     "sensor's replies; doctor names it. Exit 0 when a usable sensor or\n"
     "bootloader is there, 3 when none is.\n"},
    {"record", CmdRecord,
     "Usage: hxr820b record init --record URI [--role NAME]\n"
     "       hxr820b record sync [--record URI]\n"
     "       hxr820b record export [--record URI] [--since TIME] [--until TIME]\n"
     "                             [--station NAME] [--failed] > FILE.csv\n"
     "\n"
     "init sets up the production record in the plant's PostgreSQL database, once,\n"
     "as its owner: the table of rows, its indexes and the schema version. Then\n"
     "prints the GRANT statements that let a station's role add rows and read\n"
     "them, and nothing else. Run again, it finds the record set up and changes\n"
     "nothing.\n"
     "sync sends the rows this station kept in its journal while the database\n"
     "was away. Exit 0 only when none is left or refused.\n"
     "export writes the database's rows to standard output as the CSV record,\n"
     "oldest first: byte for byte the file the stations would have written.\n"
     "With no row it writes the header alone. TIME is 2026-12-15T12:00:00Z or\n"
     "2026-12-15 (00:00 that day), UTC.\n"
     "  --record URI         the database as a libpq URI: postgresql://HOST/DB, or\n"
     "                       postgresql:///DB?service=NAME; no password in it:\n"
     "                       that goes in ~/.pgpass, PGPASSFILE or a service file\n"
     "                       (sync, export: default record in station.conf)\n"
     "  --role NAME          the stations' role in the statements (default:\n"
     "                       hxr820b_station)\n"
     "  --since TIME         export: the rows from TIME on\n"
     "  --until TIME         export: the rows before TIME\n"
     "  --station NAME       export: that station's rows only\n"
     "  --failed             export: failed rows only\n"},
    // Run by RunCli itself: it prints the other entries' texts.
    {"help", nullptr,
     "Usage: hxr820b help [COMMAND]\n"
     "\n"
     "Prints the general help, or COMMAND's (as hxr820b COMMAND --help does).\n"},
};

// Exact, case-sensitive search through the table; null when no command has the name. RunCli also
// uses it as a yes-or-no test on words that may be anything, so an unknown name is an ordinary
// answer here and no error.
const Command* CommandNamed(const std::string& name)
{
    for (const Command& command : Commands)
        if (name == command.name) return &command;
    return nullptr;
}

// The window's options, and the tool's long options written with one dash
// as the window writes its own: what each one means here.
constexpr struct {
    // Compared with the whole word or with the part before an equals sign, so no entry carries one
    // itself.
    const char* written;
    // What the message suggests. Two spellings may share one meaning, as -log and -console do.
    const char* meant;
} OneDashOptions[] = {
    {"-simulate", "--simulate"}, {"-serial", "--serial"}, {"-log", "--log"},
    {"-console", "--log"},       {"-trace", "--trace"},   {"-lang", "--lang"},
    {"-json", "--json"},         {"-help", "--help"},     {"-version", "--version"},
};

// "unknown option -simulate; did you mean --simulate?" for the first such
// word before "--"; "" when there is none.
std::string OneDashOption(const std::vector<std::string>& args)
{
    // These words reach this point because TakeGlobalOptions knows the two-dash forms and leaves
    // anything else in place. Naming the likely meaning here gives a better answer than the
    // command's own parser or "no command given" would.
    for (const std::string& arg : args) {
        if (arg == "--") break;
        for (const auto& option : OneDashOptions) {
            const std::size_t length = std::strlen(option.written);
            // The character after the match decides, so that a longer word with the same beginning
            // is left alone: -log and -log=x match, while -logfile has an f at index 4 and does
            // not. A match means the word is at least that long, so the index is in range.
            if (arg.compare(0, length, option.written) == 0 && (arg.size() == length || arg[length] == '='))
                return "unknown option " + arg + "; did you mean " + option.meant + "?";
        }
    }
    return "";
}

// The log on standard error: plain lines into the stream the tool writes
// its errors to.
class StreamSink final : public LogSink {
public:
    // Keeps a reference, so the stream must outlive the sink, and the sink must be taken out of
    // the log before it is destroyed. RunCli sees to the second by setting the previous sink back
    // before it returns.
    explicit StreamSink(std::ostream& out) : out_(out) {}
    void SetColour(std::uint8_t) override {}
    void Write(const char* text, std::size_t length) override
    {
        // Written by length, not up to a terminating zero, so the text goes out exactly as long as
        // the log says it is.
        out_.write(text, static_cast<std::streamsize>(length));
    }

private:
    std::ostream& out_;
};

// Takes the global options out of `args`, wherever they stand before "--"
// (which stays, for the command).
bool TakeGlobalOptions(std::vector<std::string>& args, GlobalOptions& options, bool& help, bool& version,
                       std::string& error)
{
    // The words that are not global options, in their old order. They are gathered apart because
    // the loop holds references into args, which must therefore stay unchanged until it is over.
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        // Reads the value of an option in either form: --serial=AB has length 8 and yields the
        // text from index 9, while --serial AB takes the next word and moves i past it, so that
        // the loop does not see AB again. False, with error set, when the second form stands last
        // on the line. An empty value after the equals sign counts as given, and is the caller's
        // to refuse.
        auto value = [&](const char* name, std::string& into) {
            const std::size_t length = std::strlen(name);
            if (arg.size() > length && arg.compare(0, length, name) == 0 && arg[length] == '=') {
                into = arg.substr(length + 1);
                return true;
            }
            if (i + 1 >= args.size()) {
                error = std::string(name) + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        // True for the bare name or the name with an equals sign, but not for a longer option that
        // begins alike: --language has a u where --lang would need its equals sign, so it falls
        // through to the command's own words.
        auto named = [&](const char* name) {
            const std::size_t length = std::strlen(name);
            return arg == name || (arg.size() > length && arg.compare(0, length, name) == 0 && arg[length] == '=');
        };
        // The list is optional, so it is taken only after an equals sign. Were the next word taken
        // as the list, as --serial does, then "--simulate status" would lose its command.
        if (arg == "--simulate") {
            options.simulate = true;
            options.simulateList = DefaultSimulateList;
        } else if (arg.compare(0, 11, "--simulate=") == 0) {
            options.simulate = true;
            // 11 is the length of "--simulate=" with its equals sign. The list is not checked
            // here; RunCli reports an unknown item when it plugs the devices in.
            options.simulateList = arg.substr(11);
        } else if (named("--serial")) {
            if (!value("--serial", options.serial)) return false;
            // Catches both --serial= and an empty quoted word, which the value reader accepts.
            if (options.serial.empty()) {
                error = "--serial needs a serial number";
                return false;
            }
            // Typed in the terminal's UTF-8; compared with the serial numbers
            // as discovery stores them, converted the same way.
            options.serialAsGiven = options.serial;
            // Sized from the filter's own field, so the two stay equal if that field changes. The
            // typed form is kept beside the converted one in serialAsGiven.
            char latin1[sizeof DeviceFilter::serial];
            ToLatin1(options.serial, latin1, sizeof latin1);
            options.serial = latin1;
        } else if (arg == "--log") {
            options.log = true;
        } else if (arg == "--trace") {
            // The trace needs the log switched on too, because RunCli installs the standard error
            // sink for options.log alone.
            options.log = true;
            options.trace = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (named("--lang")) {
            std::string language;
            if (!value("--lang", language)) return false;
            if (language == "da") {
                options.language = LanguageDanish;
            } else if (language == "en") {
                options.language = LanguageEnglish;
            } else {
                error = "--lang takes da or en";
                return false;
            }
        } else if (arg == "--help" || arg == "-h") {
            // Only noted for now: which text is meant depends on the command, and that may stand
            // later on the line. An error in a later option still wins over the help.
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            // Everything else goes on untouched: the command, its options and their values, and
            // misspelt options too, which are judged later.
            rest.push_back(arg);
        }
    }
    // Reached only when every global option was good. On an error args is left as it was, though
    // options may already hold what was read before the faulty word.
    args = std::move(rest);
    return true;
}

// Lock-free, as a signal handler needs: how many stop signals came.
std::atomic<int> stopSignals{0};

void OnStopSignal(int)
{
    // Two is the highest count with a meaning: one asks for an orderly end, two for an end at the
    // next step. Stopping there keeps the count from growing while a key is held down.
    if (stopSignals.load() < 2) stopSignals.fetch_add(1);
}

// `read -o -` and `report -o -` write a file to standard output: nothing
// else may go there.
bool OutputIsAFile(const std::string& command, const std::vector<std::string>& args)
{
    if (command != "read" && command != "report") return false;
    // Looks at the command's words with its name already removed, so options written before the
    // command count as well. Words after "--" are plain arguments and cannot choose the output.
    for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--output=-") return true;
        // The two-word form needs a following word, hence the check on i + 1 before it is read:
        // "-o" standing last is not a match here and is left to the command's parser.
        if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size() && args[i + 1] == "-") return true;
    }
    return false;
}

} // namespace

// After this call Ctrl+C no longer ends the process by itself: a command must ask StopSignalled
// often enough to notice. SIGPIPE is ignored so that writing to a closed pipe fails as an ordinary
// write error, which RunCli can turn into an exit code, instead of killing the process.
void InstallStopSignals()
{
    // The flags stay zero, so SA_RESTART is off: a blocking call such as read or poll comes back
    // with EINTR when a signal arrives, and the waiting code gets a chance to look at the count.
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

// Stays true once a signal has come, since the count is never lowered; a second signal makes
// StopNowSignalled true as well.
bool StopSignalled()
{
    return stopSignals.load() >= 1;
}

bool StopNowSignalled()
{
    return stopSignals.load() >= 2;
}

// Order matters throughout: global options first, then version, help and the checks on the words,
// and the process-wide settings last. Every usage error up to that point can therefore return at
// once with nothing to undo.
int RunCli(const std::vector<std::string>& arguments, CliIo& io)
{
    CliContext context{io, {}, {}};
    // Set before the options are read, so that --lang replaces the default.
    context.options.language = io.defaultLanguage;
    std::vector<std::string> args = arguments;
    bool help = false;
    bool version = false;
    std::string error;
    // Errors before the options are all read still honour a --json
    // anywhere on the line.
    const auto optionsEnd = std::find(arguments.begin(), arguments.end(), "--");
    // Looked up in the words as given, because options.json is not yet set when an option to its
    // left is the faulty one: in "--lang xx --json" reading stops at xx.
    const bool json = std::find(arguments.begin(), optionsEnd, "--json") != optionsEnd;
    auto usage = [&](const std::string& reason) {
        return TellError(io, json, CliUsage, "hxr820b", reason, "Try 'hxr820b --help'.\n");
    };
    // Output that did not get out is a failure (a closed pipe, a full disk).
    auto printed = [&](const std::string& text) {
        // The flush is what makes the check below worth something: without it a short text could
        // sit in the buffer and the failure would show only after the exit code was chosen.
        io.out << text << std::flush;
        return context.OutputFailed() ? context.FailOutput() : CliDone;
    };
    if (!TakeGlobalOptions(args, context.options, help, version, error)) return usage(error);
    // Comes before any look at the command, so --version answers even beside an unknown command or
    // --help.
    if (version) {
        return printed("hxr820b " + ProgramVersionDisplay() + '\n');
    }
    // The command is the first word before "--" that names one. The words
    // before it are its own options (with their values) and go on after it.
    // Without one, the first word that is no option was meant as one.
    const auto end = std::find(args.begin(), args.end(), "--");
    // The pointer from CommandNamed serves as the truth value. For "--csv status" the first word
    // names nothing, and named ends up at status.
    const auto named = std::find_if(args.begin(), end, [](const std::string& arg) { return CommandNamed(arg); });
    if (named == end) {
        // Finds the word to blame in the message. A lone dash and an empty word count as words,
        // not options; testing the size first also keeps arg[0] from being read in an empty word.
        const auto word =
            std::find_if(args.begin(), end, [](const std::string& arg) { return arg.size() < 2 || arg[0] != '-'; });
        if (word != end) return usage("unknown command " + *word);
        if (help) return printed(GeneralHelp);
    }
    // The pointer cannot be null here: with no command found, a request for help has already
    // returned above, with the general text or with an unknown command.
    if (help) return printed(CommandNamed(*named)->help);
    // Asked before "no command given", so that a line holding just -simulate gets the hint about
    // the dashes.
    if (std::string reason = OneDashOption(args); !reason.empty()) return usage(reason);
    if (named == end) return usage("no command given");
    const Command* command = CommandNamed(*named);
    // Erasing makes named and end invalid, which is why command was fetched first; it points into
    // the table and not into args. For "--csv status" the command receives --csv alone.
    args.erase(named);
    context.options.jsonErrors = context.options.json && !OutputIsAFile(command->name, args);
    if (!command->run) {
        // No options are declared for help, and it takes at most one name. This path returns
        // before the backend, the log and the transport are touched.
        ParsedArgs parsed;
        if (!ParseArgs(args, {}, parsed, error)) return UsageError(context, "help", error);
        if (parsed.positional.empty()) return printed(GeneralHelp);
        if (parsed.positional.size() > 1) return UsageError(context, "help", "unexpected " + parsed.positional[1]);
        const Command* described = CommandNamed(parsed.positional.front());
        if (!described) return usage("unknown command " + parsed.positional.front());
        return printed(described->help);
    }

    // Demo mode: the simulated bus stands in for hidraw while the command runs.
    std::unique_ptr<SimBus> simulated;
    // Both have to last until the backend is set back near the end. From the moment the simulated
    // bus is installed no path may return early, or the process would keep a pointer to a
    // destroyed bus.
    HidBackend* previousBackend = nullptr;
    if (context.options.simulate) {
        simulated = std::make_unique<SimBus>();
        // The loop runs over the items that were not recognised and reports the first. The backend
        // is not yet swapped at this point, so returning leaves nothing behind.
        for (const std::string& item : PlugDemoDevices(*simulated, context.options.simulateList))
            return TellError(io, context.options.jsonErrors, CliUsage, "hxr820b", "unknown simulated device " + item);
        previousBackend = SetHidBackend(simulated.get());
    }
    StreamSink sink(io.err);
    // Null also when logging is off, so the value means something only together with options.log,
    // which is tested again before it is put back.
    LogSink* previousSink = context.options.log ? SetLogSink(&sink) : nullptr;
    if (context.options.log) LOG_I("hxr820b %s\n", VersionText);
    if (context.options.trace) SetReportTrace(true);
    // Started after the backend, the log and the trace are in place, so that the transport begins
    // with the bus this run is meant to use.
    InitTransport();
    int result = command->run(context, args);
    // Whatever the command made of it.
    if (result == CliDone && !context.outputDoneWith) result = printed("");
    // Undone in reverse: the transport stops while its bus still exists, the trace is flushed
    // while the sink on standard error is still installed, and only then do the old backend and
    // sink return.
    ShutdownTransport();
    if (context.options.trace) {
        SetReportTrace(false);
        FlushReportTrace();
    }
    if (simulated) SetHidBackend(previousBackend);
    if (context.options.log) SetLogSink(previousSink);
    return result;
}
