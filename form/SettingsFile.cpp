#define HXR_LOG_FILE "HXR820BGuiDlg.cpp"
#include "form/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include "support/Log.h"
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

// The encoding the file's head names: a byte-order mark, else the
// declaration's encoding; XML's default for a file that names none is UTF-8.
std::string DeclaredEncoding(const std::string& head)
{
    if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) return "utf-8";
    if (head.compare(0, 5, "<?xml") != 0 || head.size() < 6 || !IsBlank(head[5])) return "utf-8";
    std::size_t end = head.find("?>");
    std::string declaration = head.substr(0, end);
    std::size_t at = declaration.find("encoding");
    if (at == std::string::npos) return "utf-8";
    at += 8;
    while (at < declaration.size() && IsBlank(declaration[at])) ++at;
    if (at >= declaration.size() || declaration[at] != '=') return "utf-8";
    ++at;
    while (at < declaration.size() && IsBlank(declaration[at])) ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return "utf-8";
    std::size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string::npos) return "utf-8";
    return Lowered(declaration.substr(at + 1, close - at - 1));
}

Encoding EncodingNamed(const std::string& name)
{
    for (const char* latin1 : {"iso-8859-1", "iso_8859-1", "iso8859-1", "iso_8859-1:1987", "latin1", "latin-1", "l1",
                               "iso-ir-100", "cp819", "ibm819", "csisolatin1"})
        if (name == latin1) return Encoding::Latin1;
    for (const char* cp1252 : {"windows-1252", "cp1252", "x-cp1252"})
        if (name == cp1252) return Encoding::Cp1252;
    for (const char* ascii : {"us-ascii", "ascii", "iso646-us", "ansi_x3.4-1968"})
        if (name == ascii) return Encoding::Ascii;
    if (name == "utf-8" || name == "utf8") return Encoding::Utf8;
    return Encoding::Unknown;
}

// UTF-8 to Latin-1; false for a malformed sequence or a character Latin-1
// does not have. A sequence cut off by the end of the text buffer is left
// out, as the buffer cut it.
bool Utf8ToLatin1(std::string& text, bool cutByBuffer)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || lead > 0xF4) return false;
        if (i + length > text.size()) {
            if (!cutByBuffer) return false;
            for (std::size_t k = i + 1; k < text.size(); ++k)
                if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return false;
            break;
        }
        std::uint32_t code = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms are malformed; anything above U+00FF is not Latin-1.
        if (length != 2 || code < 0x80 || code > 0xFF) return false;
        out += static_cast<char>(code);
        i += length;
    }
    text = std::move(out);
    return true;
}

// Brings a text read from the file to the form's characters; false when it
// holds a character the form cannot show.
bool ToFormText(Encoding encoding, std::string& text, bool cutByBuffer)
{
    switch (encoding) {
    case Encoding::Latin1:
        return true;
    case Encoding::Utf8:
        return Utf8ToLatin1(text, cutByBuffer);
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
bool ReadTexts(xmltree& document, Encoding encoding, const std::string& encodingName, FormTexts& texts)
{
    auto read = [&](const char* element, std::optional<std::string>& text) {
        char buffer[TextBuffer];
        if (!document.GetText(element, buffer, sizeof buffer)) return true;
        std::string value(buffer);
        if (!ToFormText(encoding, value, value.size() == TextBuffer - 1)) {
            LOG_W("Text of %s is not %s that the form can show\n", element, encodingName.c_str());
            return false;
        }
        text = std::move(value);
        return true;
    };
    for (std::size_t i = 0; i < FieldElements.size(); ++i)
        if (!read(FieldElements[i].name, texts.fields[i])) return false;
    return read("Name", texts.name);
}

bool ApplyDocument(xmltree& document, const std::string& head, SettingsFileForm& form)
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
    const std::string encodingName = DeclaredEncoding(head);
    FormTexts texts;
    if (!ReadTexts(document, EncodingNamed(encodingName), encodingName, texts)) return false;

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

// The first bytes of a file, for its declaration.
std::string FileHead(const char* path)
{
    std::string head;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char buffer[512];
        std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        head.assign(buffer, got);
        std::fclose(file);
    }
    return head;
}

// ----------------------------------------------------------------- saving

std::string FolderOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new, empty file beside `target` under a name no one else uses.
// The permissions are those of a newly created file (0666 less the umask).
std::optional<std::string> CreateBeside(const std::string& target)
{
    static std::mt19937 names{std::random_device{}()};
    const std::string stem = FolderOf(target) + "/." + BaseOf(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x.tmp", static_cast<unsigned>(names() & 0xFFFFFF));
        std::string candidate = stem + suffix;
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            LOG_W("Could not create %s: %s\n", candidate.c_str(), std::strerror(errno));
            return std::nullopt;
        }
    }
    LOG_W("Could not create a file beside %s\n", target.c_str());
    return std::nullopt;
}

// Waits until what was written to `path` is on the disk.
bool Flush(const char* path, int flags)
{
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

} // namespace

// ------------------------------------------------------------- interface

void BuildSettingsDocument(FormView& view, bool fahrenheit, xmltree& document)
{
    const bool transmitter = view.Checked(IdTransmitterMode);
    document.StartTag("Brimvale", 0);
    document.SetAttribute("GUID", ProductGuid);
    document.StartTag("HXR820B", 0);
    document.SetAttribute("Version", VersionText);
    document.AddBoolElement("Fahrenheit", fahrenheit ? 1 : 0);
    document.AddTextElement("Jto", view.Field(IdJto).Text().c_str());
    document.AddTextElement("Jtf", view.Field(IdJtf).Text().c_str());
    document.AddIntElement("Mode", transmitter ? ModeTransmitter : ModeSwitch);
    document.AddTextElement("Tt1", view.Field(IdTt1).Text().c_str());
    document.AddTextElement("Tt2", view.Field(IdTt2).Text().c_str());
    document.AddTextElement("St", view.Field(IdSt).Text().c_str());
    document.AddTextElement("Ht", view.Field(IdHt).Text().c_str());
    document.AddBoolElement("SwitchInv", view.Checked(IdSwitchInv) ? 1 : 0);
    document.AddTextElement("Name", view.NameText().c_str());
    document.EndTag();
}

std::string SettingsFileText(FormView& view, bool fahrenheit)
{
    xmltree document;
    BuildSettingsDocument(view, fahrenheit, document);
    MemOutStream stream;
    stream.puts(XmlDeclaration);
    if (document.Root()) WriteNode(*document.Root(), stream, &document, 0, 0);
    return stream.Text();
}

bool SaveSettingsFile(const char* path, FormView& view, bool fahrenheit)
{
    xmltree document;
    BuildSettingsDocument(view, fahrenheit, document);

    // A link is followed, so the file it names is replaced and the link stays.
    std::string target = path;
    struct stat status = {};
    if (::lstat(path, &status) == 0 && S_ISLNK(status.st_mode)) {
        if (char* resolved = ::realpath(path, nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    std::optional<std::string> temporary = CreateBeside(target);
    if (!temporary) return false;
    bool saved = document.Save(temporary->c_str(), 0);
    if (saved && !Flush(temporary->c_str(), O_RDONLY)) {
        LOG_W("Could not write %s: %s\n", temporary->c_str(), std::strerror(errno));
        saved = false;
    }
    // The replaced file's permissions carry over to its successor.
    if (saved && ::stat(target.c_str(), &status) == 0) ::chmod(temporary->c_str(), status.st_mode & 07777);
    if (saved && ::rename(temporary->c_str(), target.c_str()) != 0) {
        LOG_W("Could not replace %s: %s\n", target.c_str(), std::strerror(errno));
        saved = false;
    }
    if (!saved) {
        ::unlink(temporary->c_str());
        return false;
    }
    Flush(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY);
    return true;
}

bool ApplySettingsFile(const char* path, SettingsFileForm& form)
{
    xmltree document;
    if (!document.LoadFile(path, NoLimit, NoLimit, false)) return false;
    return ApplyDocument(document, FileHead(path), form);
}

bool ApplySettingsBuffer(const char* bytes, std::size_t length, SettingsFileForm& form)
{
    if (length > static_cast<std::size_t>(INT32_MAX)) return false;
    xmltree document;
    if (!document.LoadBuffer(bytes, static_cast<std::int32_t>(length), NoLimit, NoLimit, false)) return false;
    return ApplyDocument(document, std::string(bytes, std::min<std::size_t>(length, 512)), form);
}
