#include "cli/CliContext.h"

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
    }
    return "";
}

std::string Utf8(const std::string& latin1)
{
    std::string out;
    out.reserve(latin1.size());
    for (char c : latin1) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | byte >> 6);
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

bool Latin1FromUtf8(const std::string& utf8, std::string& latin1)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            continue;
        }
        if ((byte & 0xE0) != 0xC0 || i + 1 >= utf8.size()) return false;
        auto next = static_cast<unsigned char>(utf8[i + 1]);
        unsigned code = (byte & 0x1Fu) << 6 | (next & 0x3Fu);
        if ((next & 0xC0) != 0x80 || code < 0x80 || code > 0xFF) return false;
        out += static_cast<char>(code);
        ++i;
    }
    latin1 = std::move(out);
    return true;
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
    Separate();
    text_ += '"';
    for (char c : Utf8(latin1)) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            text_ += escaped;
        } else {
            text_ += c;
        }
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

Progress::Progress(std::ostream& out, bool terminal, std::string label)
    : out_(out), terminal_(terminal), label_(std::move(label))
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
        const int filled = static_cast<int>(percent) * Width / 100;
        out_ << '\r' << label_ << " [" << std::string(filled, '#') << std::string(Width - filled, '.') << "] "
             << percent << '%' << std::flush;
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
    if (!reason.empty()) io.err << "hxr820b: " << reason << '\n' << std::flush;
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
    context.io.err << "hxr820b " << command << ": " << reason << "\n"
                   << "Try 'hxr820b " << command << " --help'.\n"
                   << std::flush;
    return CliUsage;
}
