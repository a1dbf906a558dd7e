#include "cli/CliContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "support/NumberText.h"

const char* CliTextFor(CliText text, int language)
{
    const bool danish = language == LanguageDanish;
    switch (text) {
    case CliText::NoSensor:
        return danish ? "Ingen sensor fundet" : "No sensor found";
    case CliText::NoDevice:
        return danish ? "Ingen sensor eller bootloader fundet" : "No sensor or bootloader found";
    case CliText::UseSerial:
        return danish ? "V\xE6lg en med --serial" : "Choose one with --serial";
    case CliText::NotATerminal:
        return danish ? "Ingen terminal at sp\xF8rge p\xE5: giv --yes for at skrive uden at sp\xF8rge"
                      : "No terminal to ask on: give --yes to write without asking";
    case CliText::ConfirmWrite:
        return danish ? "Skriv til sensoren? [j/N] " : "Write to the sensor? [y/N] ";
    case CliText::NothingToChange:
        return danish ? "Sensoren har allerede disse indstillinger" : "The sensor already holds these settings";
    case CliText::Cancelled:
        return danish ? "Intet skrevet" : "Nothing written";
    case CliText::Written:
        return danish ? "Skrevet og kontrolleret" : "Written and verified";
    case CliText::VerifyFailed:
        return danish ? "Sensoren har ikke det, der blev sendt: %s" : "The sensor does not hold what was sent: %s";
    case CliText::Saved:
        return danish ? "Gemt i %s" : "Saved to %s";
    case CliText::DryRun:
        return danish ? "Pr\xF8vek\xF8rsel: intet skrevet" : "Dry run: nothing written";
    case CliText::Stopping:
        return danish ? "Stopper efter denne enhed" : "Stopping after this unit";
    case CliText::InUse:
        return danish ? "En sensor er fundet p\xE5 %s, men et andet program bruger den"
                      : "A sensor was found at %s, but another program is using it";
    case CliText::OutputFailed:
        return danish ? "Standard-output kan ikke skrives (lukket r\xF8r eller fuld disk)"
                      : "Standard output cannot be written (a closed pipe or a full disk)";
    }
    return "";
}

// ------------------------------------------------------------------- JSON

void JsonWriter::Separate()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) text_ += ',';
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::BeginObject()
{
    Separate();
    text_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject()
{
    text_ += '}';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray()
{
    Separate();
    text_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray()
{
    text_ += ']';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(const char* key)
{
    String(key);
    text_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& latin1)
{
    return Utf8String(Utf8(latin1));
}

JsonWriter& JsonWriter::Utf8String(const std::string& utf8)
{
    Separate();
    text_ += '"';
    for (std::size_t i = 0; i < utf8.size();) {
        const char c = utf8[i];
        auto byte = static_cast<unsigned char>(c);
        const std::size_t length = Utf8Length(utf8, i);
        if (length == 0) {
            text_ += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            text_ += escaped;
        } else {
            text_.append(utf8, i, length);
        }
        i += length;
    }
    text_ += '"';
    return *this;
}

JsonWriter& JsonWriter::Number(double value, int decimals)
{
    if (!std::isfinite(value)) return Null();
    Separate();
    text_ += FixedText(value, decimals);
    return *this;
}

JsonWriter& JsonWriter::Integer(std::int64_t value)
{
    Separate();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value)
{
    Separate();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    Separate();
    text_ += "null";
    return *this;
}

// --------------------------------------------------------------- progress

namespace {

// Every character the tool prints is Latin-1: one column each.
int Columns(const std::string& utf8)
{
    int columns = 0;
    for (std::size_t at = 0; at < utf8.size(); at += std::max<std::size_t>(Utf8Length(utf8, at), 1)) ++columns;
    return columns;
}

// The first `columns` characters of `utf8`.
std::string Cut(const std::string& utf8, int columns)
{
    std::size_t end = 0;
    for (; end < utf8.size() && columns > 0; --columns) end += std::max<std::size_t>(Utf8Length(utf8, end), 1);
    return utf8.substr(0, std::min(end, utf8.size()));
}

} // namespace

std::string FitToColumns(const std::string& line, int columns)
{
    return columns <= 0 ? line : Cut(line, columns - 1);
}

Progress::Progress(std::ostream& out, bool terminal, std::string label, std::function<int()> columns)
    : out_(out), terminal_(terminal), label_(std::move(label)), columns_(std::move(columns))
{
}

void Progress::Update(unsigned percent)
{
    if (finished_) return;
    if (percent > 100) percent = 100;
    const int step = terminal_ ? static_cast<int>(percent) : static_cast<int>(percent / 10 * 10);
    if (step == shown_) return;
    shown_ = step;
    if (terminal_) {
        constexpr int Width = 30;
        constexpr int Least = 10; // the bar's width before the label gives way
        const int columns = columns_ ? columns_() : 0;
        const std::string tail = "] " + std::to_string(percent) + '%';
        std::string label = label_ + ' ';
        int width = Width;
        if (columns > 0) {
            // On a narrow terminal the bar shrinks first, then the label is
            // cut: the percentage stays in sight while there is room for it.
            const int room = columns - 1 - 1 - static_cast<int>(tail.size()); // the label's and the bar's
            if (Columns(label) > room - Least) label = Cut(label, std::max(room - Least, 0));
            width = std::clamp(room - Columns(label), 0, Width);
        }
        const int filled = static_cast<int>(percent) * width / 100;
        const std::string line = label + '[' + std::string(filled, '#') + std::string(width - filled, '.') + tail;
        out_ << '\r' << FitToColumns(line, columns) << "\x1B[K" << std::flush;
    } else {
        out_ << label_ << ' ' << step << "%\n" << std::flush;
    }
}

void Progress::Finish()
{
    if (finished_) return;
    finished_ = true;
    if (terminal_ && shown_ >= 0) out_ << '\n' << std::flush;
}

// ------------------------------------------------------------------ common

int CliContext::Fail(int code, const std::string& reason) const
{
    return TellError(io, options.jsonErrors, code, "hxr820b", reason);
}

void ErrorMembers(JsonWriter& json, const std::string& reason, int code)
{
    json.Key("error").Utf8String(reason).Key("exit").Integer(code);
}

int TellError(CliIo& io, bool json, int code, const std::string& prefix, const std::string& reason,
              const std::string& hint)
{
    if (!reason.empty() || !hint.empty()) io.err << prefix << ": " << reason << '\n' << hint << std::flush;
    if (json) {
        JsonWriter object;
        object.BeginObject();
        ErrorMembers(object, reason, code);
        io.out << object.EndObject().Text() << '\n' << std::flush;
    }
    return code;
}

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionRule>& rules, ParsedArgs& parsed,
               std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (std::size_t equals = arg.find('='); equals != std::string::npos && arg.compare(0, 2, "--") == 0) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : rules)
            if (name == candidate.name) rule = &candidate;
        if (!rule) {
            error = "unknown option " + arg;
            return false;
        }
        if (!rule->takesValue) {
            if (inlineValue) {
                error = name + " takes no value";
                return false;
            }
            parsed.values[rule->name] = "";
            continue;
        }
        if (inlineValue) {
            parsed.values[rule->name] = *inlineValue;
        } else if (i + 1 < args.size()) {
            parsed.values[rule->name] = args[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
    }
    return true;
}

int UsageError(CliContext& context, const std::string& command, const std::string& reason)
{
    return TellError(context.io, context.options.jsonErrors, CliUsage, "hxr820b " + command, reason,
                     "Try 'hxr820b " + command + " --help'.\n");
}
