#define HXR_LOG_FILE "HXR820BGuiDlg.cpp"
#include "form/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <istream>
#include <optional>
#include <utility>
#include <vector>

#include "support/Log.h"
#include "support/SaveFile.h"
#include "support/TextEncoding.h"
#include "support/Version.h"
#include "xml/xml.h"

namespace {

// Texts are read into buffers of this size: at most 1023 bytes of each
// reach the form.
constexpr int TextBuffer = 1024;

struct TextElement {
    const char* name;
    int fieldId;
};
// The six numeric fields, in the order they are applied.
constexpr std::array<TextElement, 6> FieldElements = {{
    {"Jto", IdJto},
    {"Jtf", IdJtf},
    {"Tt1", IdTt1},
    {"Tt2", IdTt2},
    {"St", IdSt},
    {"Ht", IdHt},
}};

// ------------------------------------------------------------- encodings

// How the bytes of a file's texts become the form's Latin-1 characters.
enum class Encoding {
    Latin1,  // as they are
    Latin9,  // ISO-8859-15: as they are, but eight bytes are other characters
    Cp1252,  // as they are, but 0x80..0x9F are not Latin-1 characters there
    Ascii,   // only bytes below 0x80
    Utf8,    // decoded; characters above U+00FF cannot be shown
    Unknown, // only ASCII can be trusted
};

std::string Lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

// The start of a file as far as its encoding shows: whether a byte-order
// mark opens it, and what follows the mark and any blank lines or white
// space (where a declaration stands), up to 512 bytes. An editor may leave
// either in front of the declaration; neither hides it.
struct FileStart {
    bool byteOrderMark = false;
    std::string head;
};

// `next` gives the file's bytes one by one, and a negative value at its
// end. A NUL ends the file as it ends the loader's input.
template <typename Next>
FileStart ReadStart(Next next)
{
    bool ended = false;
    auto take = [&] {
        const int c = ended ? -1 : next();
        ended = c <= 0;
        return ended ? -1 : c;
    };
    FileStart start;
    std::string first;
    for (int c; first.size() < 3 && (c = take()) >= 0;) first += static_cast<char>(c);
    if (first == ByteOrderMark) {
        start.byteOrderMark = true;
        first.clear();
    }
    std::size_t blanks = 0;
    while (blanks < first.size() && IsBlank(first[blanks])) ++blanks;
    start.head = first.substr(blanks);
    for (int c; start.head.empty() && (c = take()) >= 0;)
        if (!IsBlank(static_cast<char>(c))) start.head += static_cast<char>(c);
    for (int c; start.head.size() < 512 && (c = take()) >= 0;) start.head += static_cast<char>(c);
    return start;
}

// The encoding the declaration at the start of `head` names, in lower case;
// empty when there is no declaration or it names none.
std::string DeclaredEncoding(const std::string& head)
{
    if (head.compare(0, 5, "<?xml") != 0 || head.size() < 6 || !IsBlank(head[5])) return "";
    std::size_t end = head.find("?>");
    std::string declaration = head.substr(0, end);
    std::size_t at = declaration.find("encoding");
    if (at == std::string::npos) return "";
    at += 8;
    while (at < declaration.size() && IsBlank(declaration[at])) ++at;
    if (at >= declaration.size() || declaration[at] != '=') return "";
    ++at;
    while (at < declaration.size() && IsBlank(declaration[at])) ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return "";
    std::size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string::npos) return "";
    return Lowered(declaration.substr(at + 1, close - at - 1));
}

Encoding EncodingNamed(const std::string& name)
{
    for (const char* latin1 : {"iso-8859-1", "iso_8859-1", "iso8859-1", "iso_8859-1:1987", "latin1", "latin-1", "l1",
                               "iso-ir-100", "cp819", "ibm819", "csisolatin1"})
        if (name == latin1) return Encoding::Latin1;
    for (const char* latin9 : {"iso-8859-15", "iso8859-15", "iso_8859-15", "latin-9", "latin9"})
        if (name == latin9) return Encoding::Latin9;
    for (const char* cp1252 : {"windows-1252", "cp1252", "x-cp1252"})
        if (name == cp1252) return Encoding::Cp1252;
    for (const char* ascii : {"us-ascii", "ascii", "iso646-us", "ansi_x3.4-1968"})
        if (name == ascii) return Encoding::Ascii;
    if (name == "utf-8" || name == "utf8") return Encoding::Utf8;
    return Encoding::Unknown;
}

enum class Utf8Text {
    Latin1,       // decoded, every character fits Latin-1
    BeyondLatin1, // well formed, but holds a character above U+00FF
    Malformed,    // not UTF-8 at all
};

// Decodes UTF-8 into `latin1` as far as Latin-1 holds it. A sequence cut off
// by the end of the text buffer is left out, as the buffer cut it.
Utf8Text DecodeUtf8(const std::string& text, bool cutByBuffer, std::string& latin1)
{
    Utf8Text result = Utf8Text::Latin1;
    latin1.clear();
    latin1.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = DecodeUtf8At(text, i);
        if (step.kind == Utf8Step::Cut && cutByBuffer) break;
        if (step.kind != Utf8Step::Char) return Utf8Text::Malformed;
        if (step.code > 0xFF)
            result = Utf8Text::BeyondLatin1;
        else
            latin1 += static_cast<char>(step.code);
        i += step.length;
    }
    return result;
}

// ISO-8859-15 differs from Latin-1 in these eight bytes; none of the
// characters it has there exists in Latin-1.
constexpr std::pair<unsigned char, std::uint32_t> Latin9Differences[] = {
    {0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
    {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178},
};

bool Latin9ToLatin1(std::string& text)
{
    for (char& c : text) {
        for (const auto& [byte, code] : Latin9Differences) {
            if (static_cast<unsigned char>(c) != byte) continue;
            if (code > 0xFF) return false;
            c = static_cast<char>(code);
            break;
        }
    }
    return true;
}

// Brings a text read from the file to the form's characters; false when it
// holds a character the form cannot show.
bool ToFormText(Encoding encoding, std::string& text, bool cutByBuffer)
{
    switch (encoding) {
    case Encoding::Latin1:
        return true;
    case Encoding::Latin9:
        return Latin9ToLatin1(text);
    case Encoding::Utf8: {
        std::string latin1;
        if (DecodeUtf8(text, cutByBuffer, latin1) != Utf8Text::Latin1) return false;
        text = std::move(latin1);
        return true;
    }
    case Encoding::Cp1252:
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) <= 0x9F) return false;
        return true;
    case Encoding::Ascii:
    case Encoding::Unknown:
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- loading

// One text element of "HXR820B": its text as the form shows it, or nothing
// when the element is missing or has no text.
struct FormTexts {
    std::optional<std::string> fields[FieldElements.size()];
    std::optional<std::string> name;
};

// Reads the texts the form takes, all before anything is applied, so that a
// text the form cannot show refuses the file before the form changes.
bool ReadTexts(xmltree& document, const FileStart& start, FormTexts& texts)
{
    struct Read {
        const char* element;
        std::optional<std::string>& text;
    };
    std::vector<Read> reads;
    for (std::size_t i = 0; i < FieldElements.size(); ++i) reads.push_back({FieldElements[i].name, texts.fields[i]});
    reads.push_back({"Name", texts.name});
    // The bytes as they stand first: which encoding they are in may depend
    // on all of them.
    for (Read& read : reads) {
        char buffer[TextBuffer];
        if (document.GetText(read.element, buffer, sizeof buffer)) read.text = std::string(buffer);
    }
    auto cutByBuffer = [](const std::string& text) { return text.size() == TextBuffer - 1; };

    std::string encodingName = DeclaredEncoding(start.head);
    Encoding encoding = EncodingNamed(encodingName);
    // A byte-order mark says an editor wrote UTF-8, whatever declaration it
    // kept. A file that names no encoding is UTF-8 as XML has it, unless its
    // bytes are not UTF-8: then a Latin-1 editor wrote it by hand.
    if (encoding != Encoding::Utf8 && (start.byteOrderMark || encodingName.empty())) {
        bool utf8 = true;
        std::string decoded;
        for (const Read& read : reads)
            if (read.text && DecodeUtf8(*read.text, cutByBuffer(*read.text), decoded) == Utf8Text::Malformed)
                utf8 = false;
        if (utf8 || encodingName.empty()) {
            encoding = utf8 || start.byteOrderMark ? Encoding::Utf8 : Encoding::Latin1;
            encodingName = encoding == Encoding::Utf8 ? "utf-8" : "iso-8859-1";
        }
    }
    for (Read& read : reads) {
        if (read.text && !ToFormText(encoding, *read.text, cutByBuffer(*read.text))) {
            LOG_W("Text of %s is not %s that the form can show\n", read.element, encodingName.c_str());
            return false;
        }
    }
    return true;
}

bool ApplyDocument(xmltree& document, const FileStart& start, SettingsFileForm& form)
{
    if (!document.Root()) {
        LOG_W("Settings file without root\n");
        return false;
    }
    const char* rootName = document.CurrentName();
    if (!rootName || std::strcmp(rootName, "Brimvale") != 0) {
        LOG_W("Settings file root is not Brimvale\n");
        return false;
    }
    char guid[TextBuffer];
    if (!document.GetAttribute("GUID", guid, sizeof guid) || std::strcmp(guid, ProductGuid) != 0) {
        LOG_W("Settings file GUID missing or wrong\n");
        return false;
    }
    if (!document.Cd("HXR820B")) {
        LOG_W("Settings file without HXR820B\n");
        return false;
    }
    FormTexts texts;
    if (!ReadTexts(document, start, texts)) return false;

    FormView& view = form.View();
    std::uint8_t fahrenheit = 0;
    if (!document.GetBool("Fahrenheit", fahrenheit)) fahrenheit = 0;
    if ((fahrenheit != 0) != form.ShowsFahrenheit()) form.ChangeUnit(fahrenheit != 0);

    std::int32_t mode = 0;
    if (!document.GetInt("Mode", mode)) {
        LOG_W("Settings file without Mode\n");
        return false;
    }
    // The mode goes to the sensor with the next send; one it does not have
    // is refused like an unreadable one.
    if (mode < ModeTransmitter || mode > ModeConstantCurrent) {
        LOG_W("Settings file Mode %i unknown\n", static_cast<int>(mode));
        return false;
    }
    form.ChangeMode(static_cast<std::uint8_t>(mode));

    for (std::size_t i = 0; i < FieldElements.size(); ++i) {
        if (!texts.fields[i]) {
            LOG_W("Settings file without %s\n", FieldElements[i].name);
            return false;
        }
        view.Field(FieldElements[i].fieldId).ShowText(*texts.fields[i]);
    }

    std::uint8_t inverted = 0;
    if (!document.GetBool("SwitchInv", inverted)) inverted = 0;
    view.SetChecked(IdSwitchInv, inverted == 1);

    view.SetNameText(texts.name.value_or(std::string()));
    return true;
}

// Takes the input in pieces from `read` (a count, 0 at its end, negative with
// errno on failure) until its end or one byte beyond SettingsFileLimit, so a
// device or an endless pipe costs nothing. False when it could not be read
// or is larger (logged, naming `name`).
// Why the last read on this thread failed (the system's words); empty after
// one that did not.
thread_local std::string readReason;

template <typename Read>
bool ReadLimited(const char* name, Read read, std::string& bytes)
{
    bytes.clear();
    char buffer[8192];
    while (bytes.size() <= SettingsFileLimit) {
        const long got = read(buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            readReason = ErrorText(errno);
            LOG_W("Error reading %s: %s\n", name, readReason.c_str());
            return false;
        }
        if (got == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    LOG_W("Settings file too large: %s holds more than %zu bytes\n", name, SettingsFileLimit);
    readReason = ErrorText(EFBIG);
    return false;
}

// The whole file at `path`, read once from its start to its end, as a pipe
// is read: nothing seeks, so a FIFO or /dev/stdin works as well.
bool ReadSettingsFile(const char* path, std::string& bytes)
{
    // Opened without waiting: a FIFO nobody writes to must not hang the
    // open (it then reads as empty). Reads wait again, as for any input.
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        readReason = ErrorText(errno);
        LOG_W("Error opening %s: %s\n", path, readReason.c_str());
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status = {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        readReason = ErrorText(errno);
        LOG_W("Error opening %s: %s\n", path, readReason.c_str());
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        readReason = ErrorText(EISDIR);
        LOG_W("Error opening %s: %s\n", path, readReason.c_str());
        return false;
    }
    return ReadLimited(
        path, [fd](char* buffer, std::size_t size) { return long{::read(fd, buffer, size)}; }, bytes);
}

// ----------------------------------------------------------------- saving

// The bytes a save writes; false when they could not all be made.
bool DocumentText(FormView& view, bool fahrenheit, std::string& text)
{
    xmltree document;
    MemOutStream stream;
    const bool made = BuildSettingsDocument(view, fahrenheit, document) && stream.puts(XmlDeclaration) &&
                      document.Root() && WriteNode(*document.Root(), stream, &document, 0, 0);
    text = stream.Text();
    return made;
}

} // namespace

// ------------------------------------------------------------- interface

bool BuildSettingsDocument(FormView& view, bool fahrenheit, xmltree& document)
{
    const bool transmitter = view.Checked(IdTransmitterMode);
    return document.StartTag("Brimvale", 0) && document.SetAttribute("GUID", ProductGuid) &&
           document.StartTag("HXR820B", 0) && document.SetAttribute("Version", VersionText) &&
           document.AddBoolElement("Fahrenheit", fahrenheit ? 1 : 0) &&
           document.AddTextElement("Jto", view.Field(IdJto).Text().c_str()) &&
           document.AddTextElement("Jtf", view.Field(IdJtf).Text().c_str()) &&
           document.AddIntElement("Mode", transmitter ? ModeTransmitter : ModeSwitch) &&
           document.AddTextElement("Tt1", view.Field(IdTt1).Text().c_str()) &&
           document.AddTextElement("Tt2", view.Field(IdTt2).Text().c_str()) &&
           document.AddTextElement("St", view.Field(IdSt).Text().c_str()) &&
           document.AddTextElement("Ht", view.Field(IdHt).Text().c_str()) &&
           document.AddBoolElement("SwitchInv", view.Checked(IdSwitchInv) ? 1 : 0) &&
           document.AddTextElement("Name", view.NameText().c_str()) && document.EndTag();
}

std::string SettingsFileText(FormView& view, bool fahrenheit)
{
    std::string text;
    DocumentText(view, fahrenheit, text);
    return text;
}

bool SaveSettingsFile(const char* path, FormView& view, bool fahrenheit)
{
    // The whole file is made first: nothing is touched before it is ready.
    std::string text;
    if (!DocumentText(view, fahrenheit, text)) {
        LOG_W("Could not make the settings document\n");
        return false;
    }
    return SaveFile(path, text);
}

bool ReadSettingsBytes(const char* path, std::string& bytes)
{
    readReason.clear();
    return ReadSettingsFile(path, bytes);
}

bool ReadSettingsBytes(std::istream& in, std::string& bytes)
{
    readReason.clear();
    return ReadLimited(
        "standard input",
        [&in](char* buffer, std::size_t size) {
            in.read(buffer, static_cast<std::streamsize>(size));
            if (in.bad()) errno = EIO;
            return in.bad() ? -1L : long{in.gcount()};
        },
        bytes);
}

bool ApplySettingsFile(const char* path, SettingsFileForm& form)
{
    std::string bytes;
    return ReadSettingsBytes(path, bytes) && ApplySettingsBuffer(bytes.data(), bytes.size(), form);
}

const std::string& SettingsReadReason()
{
    return readReason;
}

bool ApplySettingsStream(std::istream& in, SettingsFileForm& form)
{
    std::string bytes;
    return ReadSettingsBytes(in, bytes) && ApplySettingsBuffer(bytes.data(), bytes.size(), form);
}

bool ApplySettingsBuffer(const char* bytes, std::size_t length, SettingsFileForm& form)
{
    if (length > static_cast<std::size_t>(INT32_MAX)) return false;
    xmltree document;
    if (!document.LoadBuffer(bytes, static_cast<std::int32_t>(length), NoLimit, NoLimit, false)) return false;
    std::size_t at = 0;
    const FileStart start = ReadStart([&] { return at < length ? int{static_cast<unsigned char>(bytes[at++])} : -1; });
    return ApplyDocument(document, start, form);
}
