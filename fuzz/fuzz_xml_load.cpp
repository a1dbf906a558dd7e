// The loader on arbitrary bytes, and the round trip through the writer.
//
// The first byte chooses the stop flag, whether to load with limits and the
// writer's layout; with limits the next two bytes give the depth and text
// limits. Checked:
//  - without limits, a loaded tree written out loads again to the same tree
//    (texts compared without their outer white space, which the loader drops);
//  - with limits, a file and a memory block give the same tree and ranges;
//    writing reads every linked part back and frees it again; and with only
//    a depth limit the written document equals that of an unlimited load.
#include "xml/xml.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool IsSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f';
}

std::string Trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The tree with flags and ranges, exactly.
std::string Exact(const xmlnode& node)
{
    std::string out = std::string("<") + (node.Name() ? node.Name() : "?") + " " + std::to_string(node.flags) + " " +
                      std::to_string(node.linkStart) + " " + std::to_string(node.linkEnd);
    for (const xmlattr* a = node.FirstAttribute(); a; a = a->Next())
        out += std::string(" ") + a->Name() + "=" + a->Value();
    if (node.Text()) out += "\"" + std::string(node.Text(), static_cast<std::size_t>(node.TextLength())) + "\"";
    for (const xmlnode* c = node.FirstChild(); c; c = c->Next()) out += Exact(*c);
    return out + ">";
}

// The tree as the written form keeps it: a CDATA text whole, other texts
// without outer white space unless the stop flag kept it, and an empty text
// as none.
std::string Kept(const xmlnode& node, bool stop)
{
    std::string out = std::string("<") + (node.Name() ? node.Name() : "?");
    for (const xmlattr* a = node.FirstAttribute(); a; a = a->Next())
        out += std::string(" ") + a->Name() + "=" + a->Value();
    std::string text = node.Text() ? std::string(node.Text(), static_cast<std::size_t>(node.TextLength())) : "";
    if (!(node.flags & Cdata) && !stop) text = Trimmed(text);
    if (!text.empty()) out += std::string((node.flags & Cdata) ? "!c" : "") + "\"" + text + "\"";
    for (const xmlnode* c = node.FirstChild(); c; c = c->Next()) out += Kept(*c, stop);
    return out + ">";
}

bool NeedsEscape(char ch)
{
    return ch == '&' || ch == '<' || ch == '>' || ch == '\'' || ch == '"';
}

// What the format cannot carry back, by design: names stored escaped (they
// held a quote) fail the name check when read again; the scanner keeps only
// the first 1023 bytes of a word or white-space run, and joined pieces can
// make longer ones.
bool RoundTrips(const xmlnode& node)
{
    if (node.Name() && std::strchr(node.Name(), '&')) return false;
    if (node.Text() && !(node.flags & Cdata)) {
        const char* text = node.Text();
        std::size_t run = 0;
        for (std::int32_t i = 0; i < node.TextLength(); ++i) {
            const bool breaks = i > 0 && (IsSpace(text[i]) != IsSpace(text[i - 1]) || NeedsEscape(text[i]));
            run = breaks ? 1 : run + 1;
            if (run > 1023) return false;
        }
    }
    for (const xmlnode* c = node.FirstChild(); c; c = c->Next())
        if (!RoundTrips(*c)) return false;
    return true;
}

bool Write(xmltree& doc, std::uint32_t options, std::string& out)
{
    MemOutStream stream;
    if (!WriteNode(*doc.Root(), stream, &doc, 0, options)) return false;
    out = stream.Text();
    return true;
}

const char* SourcePath()
{
    static std::string path = [] {
        char name[] = "/tmp/fuzz_xml_load_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path.c_str();
}

void Unlimited(const char* xml, std::int32_t length, bool stop, std::uint32_t options)
{
    xmltree first;
    if (!first.LoadBuffer(xml, length, NoLimit, NoLimit, stop) || !first.Root() || !RoundTrips(*first.Root())) return;
    std::string written;
    if (!Write(first, options, written)) __builtin_trap();
    xmltree second;
    if (!second.LoadBuffer(written.data(), static_cast<std::int32_t>(written.size()), NoLimit, NoLimit, stop))
        __builtin_trap();
    if (!second.Root() || Kept(*first.Root(), stop) != Kept(*second.Root(), stop)) __builtin_trap();
}

void Limited(const char* xml, std::int32_t length, std::int32_t textLimit, std::int32_t depthLimit, bool stop,
             std::uint32_t options)
{
    xmltree fromBuffer;
    const bool loaded = fromBuffer.LoadBuffer(xml, length, textLimit, depthLimit, stop);

    std::FILE* file = std::fopen(SourcePath(), "wb");
    if (!file) std::abort();
    std::fwrite(xml, 1, static_cast<std::size_t>(length), file);
    std::fclose(file);
    xmltree fromFile;
    if (fromFile.LoadFile(SourcePath(), textLimit, depthLimit, stop) != loaded) __builtin_trap();
    const std::string before = fromFile.Root() ? Exact(*fromFile.Root()) : "";
    if (before != (fromBuffer.Root() ? Exact(*fromBuffer.Root()) : "")) __builtin_trap();
    if (!loaded || !fromFile.Root()) return;

    // Writing brings every linked part in (it may legitimately fail: names
    // below a stub are checked only now) and leaves the tree as it was.
    std::string written;
    const bool wrote = Write(fromFile, options, written);
    if (Exact(*fromFile.Root()) != before) __builtin_trap();

    if (textLimit != NoLimit || stop) return;
    xmltree whole;
    if (!whole.LoadBuffer(xml, length, NoLimit, NoLimit, false) || !whole.Root()) return;
    std::string expected;
    if (!wrote || !Write(whole, options, expected) || written != expected) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const std::uint8_t control = data[0];
    const bool stop = control & 1;
    const bool limits = control & 2;
    // The layouts that load back as they were; with the stop flag white
    // space counts, so none is added.
    static constexpr std::uint32_t Layouts[] = {0, NewLines, NewLines | Indent, Indent};
    const std::uint32_t options = stop ? 0 : Layouts[(control >> 2) & 3];
    const std::int32_t depthLimit = 1 + data[1] % 6;
    const std::int32_t textLimit = data[2] < 192 ? data[2] % 48 : NoLimit;

    const char* xml = reinterpret_cast<const char*>(data + 3);
    const auto length = static_cast<std::int32_t>(size - 3);
    if (limits)
        Limited(xml, length, textLimit, depthLimit, stop, options);
    else
        Unlimited(xml, length, stop, options);
    return 0;
}
