// The XML writer: a tree to text, through an output stream.
#include "xml/xml.h"

// Turns an xmlnode tree into text on an xmlout stream, which can be a file or a string in memory.
// Save opens the file, writes the declaration and hands the root to WriteNode, which walks the
// tree with an explicit stack of frames. For an element, the start tag and text go out first, then
// its children, then the end tag. Content and subtrees kept as links are either written as markers
// or loaded just before they are needed and released afterwards. Failures travel upwards as false,
// and the option bits are passed down unchanged.
#define HXR_LOG_FILE "xml.cpp"
#include "support/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Gives null both when XmlAllocationRefused says so and when the heap is exhausted, so callers
// have one check for either case. The bytes are uninitialised.
std::unique_ptr<char[]> NewBlock(std::size_t bytes)
{
    if (XmlAllocationRefused()) return nullptr;
    return std::unique_ptr<char[]>(new (std::nothrow) char[bytes]);
}

// Returns false so that a caller can log and fail in a single return statement.
bool StreamFailed()
{
    LOG_W("Outputstream failed\n");
    return false;
}

// " name='value'" for every attribute, values escaped. False when there was no
// room for the text as a whole; no room for one attribute ends the list there.
bool AttributeText(const xmlnode& element, std::unique_ptr<char[]>& text, std::size_t& length)
{
    // One byte is enough for the terminator, so an element without attributes yields an empty
    // string rather than null.
    std::size_t capacity = 1;
    text = NewBlock(capacity);
    length = 0;
    if (!text) {
        LOG_W("Malloc error\n");
        return false;
    }
    for (const xmlattr* a = element.FirstAttribute(); a; a = a->Next()) {
        std::size_t valueLength = std::strlen(a->Value());
        // EscapedLength gives just the growth caused by escaping, so the full size is the sum of
        // the two.
        std::size_t escapedLength = valueLength + EscapedLength(a->Value(), valueLength);
        std::unique_ptr<char[]> escaped = NewBlock(escapedLength + 1);
        if (!escaped) {
            LOG_C("Error in malloc");
            break;
        }
        Escape(a->Value(), escaped.get(), valueLength);
        escaped[escapedLength] = '\0';

        // The 4 covers the leading space, the equals sign and two quotes: name "id" with value "7"
        // gives 2 + 1 + 4 = 7 bytes.
        std::size_t pieceLength = std::strlen(a->Name()) + escapedLength + 4;
        std::unique_ptr<char[]> piece = NewBlock(pieceLength + 1);
        if (!piece) {
            LOG_W("Malloc error\n");
            break;
        }
        std::snprintf(piece.get(), pieceLength + 1, " %s='%s'", a->Name(), escaped.get());

        if (length + pieceLength + 1 > capacity) {
            // At least doubling keeps the number of copies low. From capacity 1, a 7-byte piece
            // needs 8 bytes, so the block becomes 8; a second such piece needs 15 and gets 16.
            std::size_t grown = std::max(length + pieceLength + 1, 2 * capacity);
            std::unique_ptr<char[]> bigger = NewBlock(grown);
            if (!bigger) {
                LOG_W("Malloc error\n");
                return false;
            }
            // The terminator is not copied, since the text is terminated once, after the loop.
            // Until then length alone marks its end.
            std::memcpy(bigger.get(), text.get(), length);
            text = std::move(bigger);
            capacity = grown;
        }
        std::memcpy(text.get() + length, piece.get(), pieceLength);
        length += pieceLength;
    }
    text[length] = '\0';
    return true;
}

// "***CONTENTLINK[120-380](260 bytes)***" and its kind.
bool WriteMarker(xmlout& stream, const char* kind, const xmlnode& element, std::size_t width, std::uint32_t options)
{
    if ((options & Indent) && !stream.put(' ', width)) return StreamFailed();
    char marker[96];
    // The subtraction is done in long long so that two distant int offsets cannot overflow. Even
    // with the longest numbers the marker fits in 96 bytes.
    std::snprintf(marker, sizeof marker, "***%s[%i-%i](%lld bytes)***%s", kind, static_cast<int>(element.linkStart),
                  static_cast<int>(element.linkEnd),
                  static_cast<long long>(element.linkEnd) - static_cast<long long>(element.linkStart),
                  (options & NewLines) ? "\n" : "");
    if (!stream.puts(marker)) return StreamFailed();
    return true;
}

bool WriteText(xmlout& stream, xmlnode& element, std::size_t width, std::uint32_t options)
{
    const char* text = element.Text();
    // No text counts as success and writes nothing, not even the indent or line break.
    if (!text || element.TextLength() == 0) return true;
    std::size_t length = static_cast<std::size_t>(element.TextLength());
    // Declared out here because text may point into this block until the final write.
    std::unique_ptr<char[]> escaped;
    // CDATA sections and raw output take the bytes as they are; otherwise a copy is made, but only
    // if escaping would lengthen the text.
    if (!(element.flags & Cdata) && !(options & RawContent)) {
        std::size_t extra = EscapedLength(text, length);
        if (extra) {
            // There is no room for a terminator because the write below goes by length: 10 bytes
            // that grow by 3 need exactly 13.
            escaped = NewBlock(length + extra);
            if (!escaped) {
                LOG_W("Malloc error\n");
                return false;
            }
            Escape(text, escaped.get(), length);
            text = escaped.get();
            length += extra;
        }
    }
    if ((options & Indent) && !stream.put(' ', width)) return StreamFailed();
    if (element.flags & Cdata) {
        // A section cannot hold its own closing sequence: each "]]>" in the
        // text closes the section after "]]" and opens a new one for ">".
        if (!stream.puts("<![CDATA[")) return StreamFailed();
        const char* end = text + length;
        for (const char* from = text;;) {
            const char* cut = from;
            while (cut + 2 < end && !(cut[0] == ']' && cut[1] == ']' && cut[2] == '>')) ++cut;
            if (cut + 2 >= end) {
                if (!stream.write(from, static_cast<std::size_t>(end - from))) return StreamFailed();
                break;
            }
            // For "a]]>b" this writes "a]]", closes the section and opens another; the next round
            // starts at ">" and writes ">b". Neither section then contains the closing sequence.
            if (!stream.write(from, static_cast<std::size_t>(cut + 2 - from)) || !stream.puts("]]><![CDATA["))
                return StreamFailed();
            from = cut + 2;
        }
        if (!stream.puts("]]>")) return StreamFailed();
    } else if (!stream.write(text, length)) {
        return StreamFailed();
    }
    if ((options & NewLines) && !stream.put('\n', 1)) return StreamFailed();
    return true;
}

// Done means that the element is complete and needs no end tag, so the caller must not push it.
enum class Opened { Failed, Done, Children };

Opened OpenFailed()
{
    StreamFailed();
    return Opened::Failed;
}

// Start tag and text of one element; Children when its children and end tag
// are to follow.
Opened OpenElement(xmlnode& element, xmlout& stream, xmltree* document, std::int32_t depth, std::uint32_t options,
                   std::size_t& width)
{
    // Linked elements count as non-empty even with nothing in memory, because their content or
    // children may not have been loaded yet.
    bool empty = !element.FirstChild() && !element.Text() && !(element.flags & (LinkedContent | LinkedSubtree));

    std::unique_ptr<char[]> attributes;
    std::size_t attributesLength = 0;
    if (!AttributeText(element, attributes, attributesLength)) return Opened::Failed;

    // Width is the column of the start tag, reused for the text and the end tag. At depth 3 with
    // DepthPrefix the line begins "03" plus 3 spaces, so width is 5 and the end tag lines up under
    // its start tag.
    width = static_cast<std::size_t>(depth);
    if (options & DepthPrefix) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02u", static_cast<unsigned>(depth));
        if (!stream.puts(prefix)) return OpenFailed();
        width += 2;
    }
    if ((options & Indent) && !stream.put(' ', static_cast<std::size_t>(depth))) return OpenFailed();
    if (!stream.put('<', 1) || !stream.puts(element.Name() ? element.Name() : "") ||
        !stream.write(attributes.get(), attributesLength) || !stream.puts(empty ? " />" : ">"))
        return OpenFailed();
    if ((options & NewLines) && !stream.put('\n', 1)) return OpenFailed();
    if (empty) return Opened::Done;

    if ((element.flags & LinkedContent) && (options & ContentLinks)) {
        if (!WriteMarker(stream, "CONTENTLINK", element, width, options)) return Opened::Failed;
    } else {
        if ((element.flags & LinkedContent) && !LoadLinkedContent(element, document)) {
            LOG_W("Error loading contents\n");
            return Opened::Failed;
        }
        bool written = WriteText(stream, element, width, options);
        // Released before the result is tested, so a failed write does not leave the linked
        // content in memory.
        if (element.flags & LinkedContent) ReleaseContent(element);
        if (!written) return Opened::Failed;
    }
    return Opened::Children;
}

bool CloseElement(xmlout& stream, const xmlnode& element, std::size_t width, std::uint32_t options)
{
    if ((options & Indent) && !stream.put(' ', width)) return StreamFailed();
    if (!stream.puts("</") || !stream.puts(element.Name() ? element.Name() : "") ||
        !stream.puts((options & NewLines) ? ">\n" : ">"))
        return StreamFailed();
    return true;
}

// Frees children brought in on demand, unless the document's cursor stands
// among them: they stay in memory then, as Find left them.
void Unload(xmlnode& element, xmltree* document)
{
    if (!(element.flags & LinkedSubtree)) return;
    if (document) {
        // Climbs from the cursor to the root; passing through a direct child of element means the
        // cursor is inside the subtree. A cursor on element itself does not prevent unloading.
        for (xmlnode* n = document->Current(); n; n = n->Parent())
            if (n->Parent() == &element) return;
    }
    UnloadSubtree(element);
}

// One open element whose end tag is still owed. It holds what is needed to resume after a child is
// finished, so no recursion is required.
struct Frame {
    xmlnode* element;
    std::int32_t depth;
    std::size_t width;
    xmlnode* next; // next child to write
};

} // namespace

// ---- output streams ----

FileOutStream::~FileOutStream()
{
    // Nobody to tell: a caller that cares about the last bytes closes first.
    static_cast<void>(Close());
}

bool FileOutStream::Open(const char* path)
{
    // As in the destructor, for a file still open from before.
    static_cast<void>(Close());
    // Binary mode keeps line breaks as written on platforms that would translate them, and an
    // existing file is emptied on opening.
    file_ = path ? std::fopen(path, "wb") : nullptr;
    if (!file_) {
        LOG_W("Error opening %s\n", path ? path : "");
        return false;
    }
    return true;
}

bool FileOutStream::Close()
{
    if (!file_) return true;
    bool closed = std::fclose(file_) == 0;
    // Cleared even if fclose fails, because the handle may not be used again. A second Close
    // therefore returns true, and the failure is reported just once.
    file_ = nullptr;
    return closed;
}

bool FileOutStream::write(const char* bytes, std::size_t count)
{
    if (!file_) return false;
    // A short count from fwrite is a failure; a request for zero bytes succeeds without calling
    // it.
    return count == 0 || std::fwrite(bytes, 1, count, file_) == count;
}

bool FileOutStream::put(char character, std::size_t count)
{
    if (!file_) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (std::fputc(static_cast<unsigned char>(character), file_) == EOF) return false;
    return true;
}

bool FileOutStream::puts(const char* string)
{
    return write(string, std::strlen(string));
}

bool MemOutStream::write(const char* bytes, std::size_t count)
{
    // Running out of memory becomes false, so the writing code handles this stream just as it does
    // a file.
    try {
        text_.append(bytes, count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool MemOutStream::put(char character, std::size_t count)
{
    try {
        text_.append(count, character);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool MemOutStream::puts(const char* string)
{
    return write(string, std::strlen(string));
}

// ---- writing ----

// Depth-first with a stack of its own, so that a deep tree cannot exhaust the
// call stack.
bool WriteNode(xmlnode& element, xmlout& stream, xmltree* document, std::int32_t depth, std::uint32_t options)
{
    // Holds the path from the starting element down to the one being written, innermost last.
    std::vector<Frame> open;
    auto fail = [&]() {
        // Each open element frees what it brought in, innermost first.
        // NOLINTNEXTLINE(modernize-loop-convert): backwards, and clang 14 takes no std::views::reverse
        for (auto f = open.rbegin(); f != open.rend(); ++f) Unload(*f->element, document);
        return false;
    };

    // Opens `e` and, when its children are to be written, pushes it; false on failure.
    auto enter = [&](xmlnode& e, std::int32_t d) {
        std::size_t width = 0;
        switch (OpenElement(e, stream, document, d, options, width)) {
        case Opened::Failed:
            return false;
        case Opened::Done:
            return true;
        case Opened::Children:
            break;
        }
        // The marker stands in for the children, so the end tag follows at once and nothing is
        // loaded or pushed.
        if ((e.flags & LinkedSubtree) && (options & TreeLinks))
            return WriteMarker(stream, "TREELINK", e, width, options) && CloseElement(stream, e, width, options);
        // A subtree already in memory is used as it stands, without a second load.
        if ((e.flags & LinkedSubtree) && !(e.flags & SubtreeLoaded) && !LoadLinkedSubtree(e, document)) {
            LOG_W("Error loading tree\n");
            return false;
        }
        // Pushed as the last step, after loading, so that FirstChild sees children that were just
        // brought in.
        open.push_back({&e, d, width, e.FirstChild()});
        return true;
    };

    // Nothing has been pushed if this fails, so there are no open elements to unload.
    if (!enter(element, depth)) return false;
    while (!open.empty()) {
        Frame& top = open.back();
        if (xmlnode* child = top.next) {
            // Advanced before entering the child, because a push may reallocate the vector and
            // leave top dangling.
            top.next = child->Next();
            if (!enter(*child, top.depth + 1)) return fail();
            continue;
        }
        // Copied because pop_back destroys the frame. Once popped, the element is unloaded here
        // and not again by fail.
        Frame done = top;
        open.pop_back();
        Unload(*done.element, document);
        if (!CloseElement(stream, *done.element, done.width, options)) return fail();
    }
    return true;
}

bool xmltree::Save(const char* path, std::uint32_t options)
{
    if (!root_) {
        LOG_W("Saving an empty tree\n");
        return false;
    }
    FileOutStream stream;
    if (!stream.Open(path)) {
        LOG_W("Could not open file\n");
        return false;
    }
    // The declaration is written here rather than in WriteNode, so writing a node directly gives
    // the element alone.
    if (!stream.puts(XmlDeclaration)) {
        StreamFailed();
        static_cast<void>(stream.Close()); // the save has failed already
        return false;
    }
    bool written = WriteNode(*root_, stream, this, 0, options);
    // Buffered bytes reach the file only here; a failure now is a failed save.
    if (!stream.Close() && written) written = StreamFailed();
    return written;
}
