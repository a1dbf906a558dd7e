#include "cli/CliContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <ostream>

#include "form/SettingsFile.h"
#include "support/NumberText.h"
#include "support/SaveFile.h"
#include "support/TextFormat.h"

namespace {

// In CliText's order: a text is found by its index.
constexpr TextRow<CliText> Texts[] = {
    {CliText::NoSensor, "Ingen sensor fundet", "No sensor found"},
    {CliText::NoDevice, "Ingen sensor eller bootloader fundet", "No sensor or bootloader found"},
    {CliText::NoSensorWithSerial, "Ingen sensor med serienummer %1 fundet", "No sensor with serial number %1 found"},
    {CliText::OnlyBootloader, "Ingen sensor fundet, men en bootloader (%1): den f\xE5r firmware med hxr820b burn FIL",
     "No sensor found, but a bootloader (%1): give it firmware with hxr820b burn IMAGE"},
    {CliText::UseSerial, "V\xE6lg en med --serial", "Choose one with --serial"},
    {CliText::NotATerminal, "Ingen terminal at sp\xF8rge p\xE5: giv --yes for at skrive uden at sp\xF8rge",
     "No terminal to ask on: give --yes to write without asking"},
    {CliText::ConfirmWrite, "Skriv til sensoren? [j/N] ", "Write to the sensor? [y/N] "},
    {CliText::NothingToChange, "Sensoren har allerede disse indstillinger", "The sensor already holds these settings"},
    {CliText::Cancelled, "Intet skrevet", "Nothing written"},
    {CliText::Written, "Skrevet og kontrolleret", "Written and verified"},
    {CliText::VerifyFailed, "Sensoren har ikke det, der blev sendt: %1", "The sensor does not hold what was sent: %1"},
    {CliText::Saved, "Gemt i %1", "Saved to %1"},
    {CliText::DryRun, "Pr\xF8vek\xF8rsel: intet skrevet", "Dry run: nothing written"},
    {CliText::Stopping, "Stopper efter denne enhed", "Stopping after this unit"},
    {CliText::InUse, "En sensor er fundet p\xE5 %1, men et andet program bruger den",
     "A sensor was found at %1, but another program is using it"},
    {CliText::OutputFailed, "Standard-output kan ikke skrives (lukket r\xF8r eller fuld disk)",
     "Standard output cannot be written (a closed pipe or a full disk)"},
    {CliText::Yes, "ja", "yes"},
    {CliText::No, "nej", "no"},
    {CliText::Unknown, "ukendt", "unknown"},
    {CliText::ModeLabel, "Tilstand", "Mode"},
    {CliText::ConstantCurrent, "konstant str\xF8m", "constant current"},
    {CliText::ConstantCurrentMode, "Konstant str\xF8m mode", "Constant current mode"},
    {CliText::On, "til", "on"},
    {CliText::Off, "fra", "off"},
    {CliText::OtherSettings, "Andre indstillinger", "Other settings"},
    {CliText::BurnSummary, "Br\xE6ndt %1, fejlet %2", "Burnt %1, failed %2"},
    {CliText::Bus, "bus", "bus"},
    {CliText::Id, "ID", "ID"},
    {CliText::Manufacturer, "producent", "manufacturer"},
    {CliText::Product, "produkt", "product"},
    {CliText::Serial, "serienummer", "serial"},
    {CliText::Interface, "interface", "interface"},
    {CliText::Matches, "passer til", "matches"},
    {CliText::Access, "adgang", "access"},
    {CliText::HeldBy, "i brug af", "in use by"},
    {CliText::Reports, "rapporter", "reports"},
    {CliText::Usable, "brugbar", "usable"},
    {CliText::Rule, "udev-regel", "udev rule"},
    {CliText::Group, "gruppe %1", "group %1"},
    {CliText::Sensor, "sensor", "sensor"},
    {CliText::Bootloader, "bootloader", "bootloader"},
    {CliText::Neither, "hverken sensor eller bootloader", "neither sensor nor bootloader"},
    {CliText::AccessGranted, "l\xE6se og skrive", "read and write"},
    {CliText::AccessDenied, "ikke for denne bruger", "not for this user"},
    {CliText::NodeMissing, "noden findes ikke", "the node does not exist"},
    {CliText::Nobody, "ingen", "nobody"},
    {CliText::HolderOpen,
     "%1 (pid %2, \xE5"
     "ben)",
     "%1 (pid %2, open)"},
    {CliText::HolderLocked, "%1 (pid %2, l\xE5st)", "%1 (pid %2, locked)"},
    {CliText::UnknownProgram, "et ukendt program", "an unknown program"},
    {CliText::Unnumbered, "unummererede", "unnumbered"},
    {CliText::Numbered, "nummererede", "numbered"},
    {CliText::Input, "input", "input"},
    {CliText::Output, "output", "output"},
    {CliText::None, "ingen", "none"},
    {CliText::Bytes, "%1 byte", "%1 bytes"},
    {CliText::AsExpected, "som forventet", "as expected"},
    {CliText::NotAsExpected, "ikke som forventet", "not as expected"},
    {CliText::NoDescriptor, "ukendt (ingen report_descriptor)", "unknown (no report_descriptor)"},
    {CliText::CannotBeRead, "kan ikke l\xE6ses (%1)", "cannot be read (%1)"},
    {CliText::Empty, "tom", "empty"},
    {CliText::Truncated, "afkortet", "truncated"},
    {CliText::Malformed, "ugyldig", "malformed"},
    {CliText::RuleMissing, "ikke installeret (s\xF8gt i %1)", "not installed (looked in %1)"},
    {CliText::Member, "%1 er medlem", "%1 is a member"},
    {CliText::NotInSession, "%1 er opf\xF8rt, men denne session er ikke med endnu",
     "%1 is listed, but this session is not in it yet"},
    {CliText::NotMember, "%1 er ikke medlem", "%1 is not a member"},
    {CliText::NoGroup, "findes ikke", "does not exist"},
    {CliText::NoNodes, "Ingen hidraw-noder", "No hidraw nodes"},
    {CliText::NotListed, "%1 kan ikke l\xE6ses: ingen hidraw-noder (er hidraw-driveren indl\xE6st?)",
     "%1 cannot be read: no hidraw nodes (is the hidraw driver loaded?)"},
    {CliText::Advisory,
     "Enhedsl\xE5sen er kun vejledende: et andet program (en browsers WebHID, et hidapi-v\xE6rkt\xF8j) "
     "kan \xE5"
     "bne samme node og tage sensorens svar; \"i brug af\" viser, hvem der har den.",
     "The device lock is advisory: another program (a browser's WebHID, a hidapi tool) can open "
     "the same node and take the sensor's replies; \"in use by\" shows who has it."},
    {CliText::Unreadable,
     "%1 processer kunne ikke unders\xF8ges (andre brugeres): k\xF8r sudo hxr820b doctor for at se alle",
     "%1 processes could not be looked into (other users'): run sudo hxr820b doctor to see all"},
    {CliText::AdviceHeading,
     "R\xE5"
     "d:",
     "Advice:"},
    {CliText::Simulated, "Simuleret bus i brug (--simulate): systemets enheder er ikke unders\xF8gt.",
     "Simulated bus in use (--simulate): the system's devices were not looked at."},
    {CliText::PlugIn,
     "Ingen sensor eller bootloader er tilsluttet: s\xE6t sensoren i med et datakabel, og k\xF8r doctor igen",
     "No sensor or bootloader is attached: plug the sensor in with a data cable and run doctor again"},
    {CliText::InstallRule,
     "Install\xE9r udev-reglen: pakken hxr820b, eller sudo cp packaging/70-hxr820b.rules /etc/udev/rules.d/",
     "Install the udev rule: the hxr820b package, or sudo cp packaging/70-hxr820b.rules /etc/udev/rules.d/"},
    {CliText::ReloadUdev,
     "Genindl\xE6s udev, og s\xE6t sensoren i igen: sudo udevadm control --reload && sudo udevadm trigger",
     "Reload udev and replug the sensor: sudo udevadm control --reload && sudo udevadm trigger"},
    {CliText::UseSeat,
     "K\xF8r v\xE6rkt\xF8jet i en session ved maskinen (ikke over SSH eller fra en tjeneste): reglens uaccess giver "
     "brugeren ved maskinen adgang",
     "Run the tool in a session at the machine (not over SSH or from a service): the rule's uaccess gives the user "
     "at the machine access"},
    {CliText::JoinGroup,
     "Eller meld %2 ind i gruppen %1 (adgang ogs\xE5 uden lokal session): sudo adduser %2 %1, og log ind igen",
     "Or add %2 to the group %1 (access also without a local session): sudo adduser %2 %1, then log in again"},
    {CliText::LogInAgain, "Log ind igen: %2 er med i gruppen %1, men denne session er ikke",
     "Log in again: %2 is in the group %1, but this session is not"},
    {CliText::CreateGroup, "Gruppen %1 findes ikke: sudo groupadd --system %1 && sudo adduser %2 %1, og log ind igen",
     "The group %1 does not exist: sudo groupadd --system %1 && sudo adduser %2 %1, then log in again"},
    {CliText::CloseOpen,
     "Luk %1 (pid %2): det har %3 \xE5"
     "ben",
     "Close %1 (pid %2): it has %3 open"},
    {CliText::CloseLocked, "Luk %1 (pid %2): det holder l\xE5sen p\xE5 %3",
     "Close %1 (pid %2): it holds the lock on %3"},
    {CliText::LayoutDiffers,
     "%1 har et andet rapportformat, end dette v\xE6rkt\xF8j forventer (unummererede, 64 byte hver vej): %2",
     "%1 has another report layout than this tool expects (unnumbered, 64 bytes each way): %2"},
    {CliText::FoundNoAccess,
     "En %1 er fundet p\xE5 %2, men denne bruger m\xE5 ikke \xE5"
     "bne den",
     "A %1 was found at %2, but this user may not open it"},
    {CliText::ReportFailed, "Rapporten kunne ikke tegnes", "The report could not be drawn"},
    {CliText::WaitingForUnits, "Venter p\xE5 enheder (Ctrl+C stopper)", "Waiting for units (Ctrl+C ends)"},
    {CliText::WritingSettings, "skriver indstillinger", "writing settings"},
    {CliText::Checking, "kontrollerer", "checking"},
    {CliText::WritingReport, "laver rapport", "making the report"},
    {CliText::FirmwareWord, "firmware", "firmware"},
    {CliText::Kept, "beholdt", "kept"},
    {CliText::SettingsWritten, "indstillinger skrevet", "settings written"},
    {CliText::SettingsUnchanged, "indstillinger u\xE6ndrede", "settings unchanged"},
    {CliText::UnitOk, "ok", "ok"},
    {CliText::UnitFailed, "fejlede: %1", "failed: %1"},
    {CliText::NotRecorded, "ikke registreret: %1", "not recorded: %1"},
    {CliText::ProvisionSummary, "Klargjort %1, fejlede %2", "Provisioned %1, failed %2"},
    {CliText::NoImageForBootloader, "Enheden er i bootloader-tilstand, og der er intet firmware-image (--image)",
     "The unit is in bootloader mode and no firmware image was given (--image)"},
    {CliText::NotBackAsSensor, "Enheden kom ikke tilbage som sensor efter opdateringen",
     "The unit did not come back as a sensor after the update"},
    {CliText::UnitGone, "Enheden er v\xE6k", "The unit is gone"},
    {CliText::SensorBreak, "Sensorfejl (sensorbrud)", "Sensor error (sensor break)"},
    {CliText::ReportFolderUnusable, "Rapportmappen kan ikke skrives i: %1",
     "The report folder cannot be written to: %1"},
    {CliText::UpdateAttempt, "(fors\xF8g %1 af %2)", "(attempt %1 of %2)"},
    {CliText::ResultNotStarted, "opdateringen kunne ikke startes", "the update could not be started"},
    {CliText::ResultNoBootloader, "ingen bootloader fundet", "no bootloader was found"},
    {CliText::ResultNoImage, "firmware-filen findes ikke", "the firmware image is gone"},
    {CliText::ResultNoTargetInfo, "bootloaderen svarer ikke", "the bootloader does not answer"},
    {CliText::ResultBurnFailed, "br\xE6nding af flash fejlede", "burning the flash failed"},
    {CliText::ResultVerifyFailed, "bootloaderen svarede ikke efter br\xE6ndingen",
     "the bootloader did not answer after the burn"},
    {CliText::ResultUserNotValid, "den br\xE6ndte firmware er ikke gyldig", "the burnt firmware is not valid"},
    {CliText::ResultStartUserFailed, "firmwaren startede ikke", "the firmware did not start"},
    {CliText::ResultBootFailed, "enheden genstartede ikke i sin firmware",
     "the unit did not restart into its firmware"},
    {CliText::ResultNoExitCode, "opdateringens resultat gik tabt", "the update's result was lost"},
    {CliText::ResultStopped, "stoppet", "stopped"},
    {CliText::ImageVersionDiffers, "%1: firmware-filen har version %2, ikke %3",
     "%1: the image holds version %2, not %3"},
    {CliText::ProvisionSummaryLost, "Klargjort %1, fejlede %2, ikke registreret %3",
     "Provisioned %1, failed %2, not recorded %3"},
    {CliText::BurnSummaryLost, "Br\xE6ndt %1, fejlet %2, ikke registreret %3", "Burnt %1, failed %2, not recorded %3"},
    {CliText::StoppingNow, "Stopper nu: enheden afbrydes ved opdateringens n\xE6ste trin",
     "Stopping now: the unit is ended at the update's next step"},
    {CliText::UnitStopped, "Stoppet", "Stopped"},
    {CliText::NumberOptionRange, "%1 tager %2, %3 til %4", "%1 takes %2, %3 to %4"},
    {CliText::NumberOptionWhole, "%1 tager %2, et helt tal fra %3 til %4", "%1 takes %2, a whole number from %3 to %4"},
    {CliText::NumberOptionDecimals, "%1 tager %2, %3 til %4, med h\xF8jst %5 decimaler",
     "%1 takes %2, %3 to %4, with at most %5 decimals"},
    {CliText::NumberOptionComma, "%1 tager %2 med punktum som decimaltegn",
     "%1 takes %2 with a full stop as the decimal sign"},
    {CliText::Milliseconds, "millisekunder", "milliseconds"},
    {CliText::Readings, "et antal m\xE5linger", "a number of readings"},
    {CliText::Seconds, "sekunder", "seconds"},
    {CliText::Microamperes, "mikroampere", "microamperes"},
    {CliText::Factor, "en faktor", "a factor"},
    {CliText::PdfToTerminal,
     "-o - skriver en PDF til standard-output, som er en terminal: send den til en fil eller et r\xF8r",
     "-o - writes a PDF to standard output, which is a terminal: redirect it to a file or a pipe"},
};
static_assert(RowsInOrder(Texts));

} // namespace

const char* CliTextFor(CliText text, int language)
{
    return RowText(Texts, text, language != LanguageDanish);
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

JsonWriter& JsonWriter::BeginDocument()
{
    return BeginObject().Key("schema").Integer(JsonSchema);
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

JsonWriter& JsonWriter::NumberText(const std::string& text)
{
    double value = 0;
    if (!ParseDecimal(text, value)) return Null();
    const std::size_t point = text.find('.');
    return Number(value, point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1));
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
{}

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

void Progress::SetLabel(std::string label)
{
    if (label == label_) return;
    label_ = std::move(label);
    shown_ = -1;
}

void Progress::Finish()
{
    if (finished_) return;
    finished_ = true;
    if (terminal_ && shown_ >= 0) out_ << '\n' << std::flush;
}

// ------------------------------------------------------------------ common

std::string CliContext::SettingsFileRefusal(const std::string& path) const
{
    const std::string& reason = SettingsReadReason();
    return Text(FormMessage::LoadFailed) + " " + path + ": " +
           (reason.empty() ? Text(FormMessage::NotASettingsFile) : reason);
}

std::string CliContext::SaveRefusal(const std::string& path) const
{
    const std::string& reason = SaveFileReason();
    return Text(FormMessage::SaveFailed) + " " + path + (reason.empty() ? "" : ": " + reason);
}

CliMessage CliContext::Both(const std::function<std::string(const CliContext&)>& say) const
{
    CliContext english = *this;
    english.options.language = LanguageEnglish;
    return {say(english), say(*this)};
}

CliMessage CliContext::Both(CliText text) const
{
    return Both([text](const CliContext& in) { return in.Text(text); });
}

CliMessage CliContext::Both(FormMessage message) const
{
    return Both([message](const CliContext& in) { return in.Text(message); });
}

int CliContext::Fail(int code, const CliMessage& reason) const
{
    lastFailure = reason.chosen;
    return TellError(io, options.jsonErrors, code, "hxr820b", reason);
}

void ErrorMembers(JsonWriter& json, const CliMessage& reason, int code)
{
    json.Key("error").Utf8String(reason.english).Key("message").Utf8String(reason.chosen);
    json.Key("exit").Integer(code);
}

int TellError(CliIo& io, bool json, int code, const std::string& prefix, const CliMessage& reason,
              const std::string& hint)
{
    if (!reason.chosen.empty() || !hint.empty())
        io.err << prefix << ": " << reason.chosen << '\n' << hint << std::flush;
    if (json) {
        JsonWriter object;
        object.BeginDocument();
        ErrorMembers(object, reason, code);
        io.out << object.EndObject().Text() << '\n' << std::flush;
    }
    return code;
}

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionRule>& rules, ParsedArgs& parsed,
               std::string& error)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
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
            // A long option written with one dash, as the window's are.
            const std::string bare = arg.substr(0, arg.find('='));
            for (const OptionRule& candidate : rules)
                if (bare.compare(0, 2, "--") != 0 && "-" + bare == candidate.name)
                    error += std::string("; did you mean ") + candidate.name + "?";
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

namespace {

enum class NumberSyntax { Number, Fraction, NotANumber };

// Reads "[-]digits[.digits]" (digits on at least one side of the full stop)
// into units of the `decimals`-th decimal; trailing zeros of the fraction do
// not count. A number too big for those units comes out beyond every range.
NumberSyntax ScanNumber(const std::string& text, int decimals, std::int64_t& scaled)
{
    std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    const bool minus = at == 1;
    const std::size_t point = text.find('.', at);
    const std::string whole = text.substr(at, point == std::string::npos ? std::string::npos : point - at);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return part.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(whole) || !digits(fraction) || (whole.empty() && fraction.empty())) return NumberSyntax::NotANumber;
    if (point != std::string::npos && decimals == 0) return NumberSyntax::Fraction;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (static_cast<int>(fraction.size()) > decimals) return NumberSyntax::Fraction;
    constexpr std::int64_t Beyond = INT64_MAX / 10; // past every option's range
    std::int64_t number = 0;
    const std::string all = whole + fraction + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0');
    for (char digit : all) number = number >= Beyond ? Beyond : number * 10 + (digit - '0');
    scaled = minus ? -number : number;
    return NumberSyntax::Number;
}

// `scaled` in units of the `decimals`-th decimal as the reason shows it: no
// trailing zeros of the fraction.
std::string NumberShown(std::int64_t scaled, int decimals)
{
    std::int64_t unit = 1;
    for (int i = 0; i < decimals; ++i) unit *= 10;
    const std::int64_t magnitude = scaled < 0 ? -scaled : scaled;
    std::string text = (scaled < 0 ? "-" : "") + std::to_string(magnitude / unit);
    if (decimals == 0) return text;
    std::string fraction = std::to_string(magnitude % unit);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + '.' + fraction;
}

} // namespace

bool ReadNumberOption(const CliContext& context, const ParsedArgs& parsed, const char* name, const NumberRule& rule,
                      std::int64_t& value, std::string& reason)
{
    if (!parsed.Has(name)) return true;
    const std::string text = parsed.Value(name);
    std::int64_t scaled = 0;
    NumberSyntax syntax = ScanNumber(text, rule.decimals, scaled);
    if (syntax == NumberSyntax::Number && scaled >= rule.minimum && scaled <= rule.maximum) {
        value = scaled;
        return true;
    }
    // A decimal comma, as a Danish keypad types it, where a full stop would
    // have made a number.
    std::string withPoint = text;
    std::replace(withPoint.begin(), withPoint.end(), ',', '.');
    const bool comma = withPoint != text && ScanNumber(withPoint, rule.decimals, scaled) != NumberSyntax::NotANumber;
    CliText refusal = CliText::NumberOptionRange;
    if (rule.decimals == 0 && text.find_first_of(".,") != std::string::npos) {
        refusal = CliText::NumberOptionWhole;
    } else if (syntax == NumberSyntax::Fraction) {
        refusal = CliText::NumberOptionDecimals;
    } else if (syntax == NumberSyntax::NotANumber && comma) {
        refusal = CliText::NumberOptionComma;
    }
    reason = Format(context.Text(refusal), name, context.Text(rule.what), NumberShown(rule.minimum, rule.decimals),
                    NumberShown(rule.maximum, rule.decimals), rule.decimals);
    // The value as given, for the one typed among several options; an empty
    // one shows as nothing.
    if (!text.empty()) reason += ": " + text;
    return false;
}

int UsageError(CliContext& context, const std::string& command, const std::string& reason)
{
    return TellError(context.io, context.options.jsonErrors, CliUsage, "hxr820b " + command, reason,
                     "Try 'hxr820b " + command + " --help'.\n");
}

bool OneLineText(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8Length(text, at);
        if (length == 0 || c < 0x20 || c == 0x7F) return false;
        at += length;
    }
    return true;
}
