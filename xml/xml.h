// The tool's own small XML library: a tree of elements with a cursor, a loader
// that builds it from text (with optional depth and text limits that leave
// parts in the source file until they are needed) and a writer with layout
// options.
//
// Texts are NUL-terminated byte strings (ISO-8859-1). Failures are results
// plus a log line under the name "xml.cpp"; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>

class xmlscanner;
class xmltree;

// xmlnode::flags
constexpr std::uint32_t LoadedOnDemand = 1u << 0; // text read from the source file, to be freed after use
constexpr std::uint32_t LinkedContent = 1u << 1;  // text left in the source file (link start..end)
constexpr std::uint32_t SubtreeLoaded = 1u << 2;  // children read from the source file
constexpr std::uint32_t LinkedSubtree = 1u << 3;  // children left in the source file (link start..end)
constexpr std::uint32_t Cdata = 1u << 4;          // text came from a CDATA section and is written as one
constexpr std::uint32_t Valid = 1u << 31;         // the name was stored

// Flag for xmlnode::Init, AddChild and xmltree::StartTag: store the name as
// given, neither checked nor escaped.
constexpr std::uint32_t RawName = 2;

// Writer options (xmltree::Save, WriteNode).
constexpr std::uint32_t RawContent = 0x004;   // element texts unescaped
constexpr std::uint32_t NewLines = 0x010;     // line feed after each start tag, text and end tag
constexpr std::uint32_t ContentLinks = 0x020; // marker line instead of linked text
constexpr std::uint32_t TreeLinks = 0x040;    // marker line instead of linked children
constexpr std::uint32_t Indent = 0x080;       // blanks by depth before tags, texts and markers
constexpr std::uint32_t DepthPrefix = 0x100;  // depth as two or more digits before each start tag

// The line Save writes before the tree.
inline constexpr char XmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n";

// Loader limits: the text limit and the depth limit that mean "no limit".
constexpr std::int32_t NoLimit = 2147483647;

// Name check for elements and attributes set through the cursor: 1 when the
// name is usable, else 0 (logged, except for an empty name).
[[nodiscard]] int ValidateName(const char* name);

// Extra bytes that Escape would add to `count` bytes of `text` (0: up to the NUL).
std::size_t EscapedLength(const char* text, std::size_t count);

// Writes `count` bytes of `text` (0: up to the NUL) to `out` with " ' & < >
// replaced by their entities. `out` needs count + EscapedLength(text, count)
// bytes; no NUL is written. Returns the bytes written.
std::size_t Escape(const char* text, char* out, std::size_t count);

// Every heap block the library takes is asked for here first, so that tests
// can make one allocation fail: XmlFailAllocation(n) makes the n-th request
// from now on fail (once); 0 switches it off.
void XmlFailAllocation(int nth);
// True when the current request is to fail (and counts the request).
bool XmlAllocationRefused();

// Allocation with room behind the object: `new (std::nothrow, room) T`
// gives a block of sizeof(T) + room bytes, freed by a plain delete.
struct BlockWithRoom {
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept
    {
        return ::operator new(size, tag);
    }
    static void* operator new(std::size_t size, const std::nothrow_t& tag, std::size_t room) noexcept
    {
        return ::operator new(size + room, tag);
    }
    static void operator delete(void* block) noexcept { ::operator delete(block); }
    static void operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
    static void operator delete(void* block, const std::nothrow_t&, std::size_t) noexcept { ::operator delete(block); }
};

// One attribute; owned by its element. A record made by AddAttribute carries
// its name and value behind it: one allocation per attribute, not three.
class xmlattr : public BlockWithRoom {
public:
    xmlattr() = default;
    ~xmlattr(); // frees the rest of the list without recursion
    xmlattr(const xmlattr&) = delete;
    xmlattr& operator=(const xmlattr&) = delete;

    const char* Name() const { return name_; }
    const char* Value() const { return value_; }
    xmlattr* Next() const { return next_.get(); }

private:
    friend class xmlnode;
    char* name_ = nullptr; // behind the record, as is value_
    char* value_ = nullptr;
    std::unique_ptr<xmlattr> next_;
};

// One element. Owns its attributes, its text, its children and, through
// Next(), the siblings that follow it. Elements made by AddChild and
// xmltree::StartTag carry room for their name behind them (BlockWithRoom).
class xmlnode : public BlockWithRoom {
public:
    xmlnode() = default;
    ~xmlnode(); // frees children and following siblings without recursion
    xmlnode(const xmlnode&) = delete;
    xmlnode& operator=(const xmlnode&) = delete;

    std::uint32_t flags = 0;
    std::int32_t linkStart = 0; // source-file range of the linked part: [linkStart, linkEnd)
    std::int32_t linkEnd = 0;

    xmlnode* Next() const { return next_.get(); }
    xmlnode* Parent() const { return parent_; }
    const char* Name() const { return name_; }
    // The text (NUL behind TextLength() bytes), or null when there is none.
    const char* Text() const { return text_.get(); }
    std::int32_t TextLength() const { return textLength_; }
    xmlnode* FirstChild() const { return firstChild_.get(); }
    xmlattr* FirstAttribute() const { return firstAttribute_.get(); }

    // Resets the element and stores `name`, escaped unless `flags` holds RawName.
    // Sets Valid when the name was stored.
    void Init(const char* name, std::uint32_t flags);
    // Appends a new child (constant time); null on failure.
    [[nodiscard]] xmlnode* AddChild(const char* name, std::uint32_t flags);
    // Appends an attribute; no check of the name or of duplicates.
    [[nodiscard]] bool AddAttribute(const char* name, const char* value);
    // The same with the lengths known (neither string holds a NUL).
    [[nodiscard]] bool AddAttribute(const char* name, std::size_t nameLength, const char* value,
                                    std::size_t valueLength);
    // Replaces the text with, or (append) adds to it, `count` bytes. Returns the
    // text, or null when there was no room (the element is then left without text).
    [[nodiscard]] char* AddContent(const char* bytes, std::int32_t count, bool append);
    // First attribute named `name`. Found: its value copied to `out` of size `n`
    // (-1: whole; otherwise at most n - 1 bytes and a NUL); out null or n 0 only
    // tests presence. Not found: false, `out` untouched.
    [[nodiscard]] bool FindAttribute(const char* name, char* out, int n) const;

    // For the loader and linked elements: keep the text and the child list
    // consistent by going through these rather than around them.
    // Takes `block` (at least length + 1 bytes, NUL at `length`) as the text.
    void SetText(std::unique_ptr<char[]> block, std::int32_t length);
    // Frees the text; the element is left without one.
    void FreeText();
    // Frees all children with their subtrees.
    void FreeChildren();
    // Moves all children of `from` behind this element's children, in order.
    void AdoptChildren(xmlnode& from);

private:
    friend class xmltree;
    // A new element with `room` bytes for its name behind it; null when
    // there is no memory.
    [[nodiscard]] static std::unique_ptr<xmlnode> Make(std::size_t room);
    // Bytes the name `name` of `length` bytes takes when stored, with its NUL.
    static std::size_t StoredNameSize(const char* name, std::size_t length, std::uint32_t flags);
    // Init with the name's length and StoredNameSize already known.
    void InitName(const char* name, std::size_t length, std::size_t size);
    void FreeName();

    std::unique_ptr<xmlnode> next_;
    xmlnode* parent_ = nullptr;
    char* name_ = nullptr; // behind the node when it fits in nameRoom_, else a block of its own
    std::unique_ptr<char[]> text_;
    std::int32_t textLength_ = 0;
    std::uint32_t nameRoom_ = 0; // bytes for the name behind the node
    std::unique_ptr<xmlnode> firstChild_;
    std::unique_ptr<xmlattr> firstAttribute_;
    // Ends of the lists and room in the text block, so that appending stays
    // cheap on elements with very many children, attributes or text pieces.
    xmlnode* lastChild_ = nullptr;
    xmlattr* lastAttribute_ = nullptr;
    std::int32_t textCapacity_ = 0;
};

// Output stream of the writer.
class xmlout {
public:
    virtual ~xmlout() = default;
    // Writes `count` bytes.
    [[nodiscard]] virtual bool write(const char* bytes, std::size_t count) = 0;
    // Writes `character` `count` times; 0 writes nothing and succeeds.
    [[nodiscard]] virtual bool put(char character, std::size_t count) = 0;
    // Writes a NUL-terminated string without its NUL.
    [[nodiscard]] virtual bool puts(const char* string) = 0;
};

// xmlout over a file, written as bytes (no line-end translation).
class FileOutStream : public xmlout {
public:
    FileOutStream() = default;
    ~FileOutStream() override; // closes the file if open
    FileOutStream(const FileOutStream&) = delete;
    FileOutStream& operator=(const FileOutStream&) = delete;

    // Creates or truncates `path`; logs "Error opening %s\n" on failure.
    [[nodiscard]] bool Open(const char* path);
    // Closes the file; false when buffered bytes could not be written.
    [[nodiscard]] bool Close();

    [[nodiscard]] bool write(const char* bytes, std::size_t count) override;
    [[nodiscard]] bool put(char character, std::size_t count) override;
    [[nodiscard]] bool puts(const char* string) override;

private:
    std::FILE* file_ = nullptr;
};

// xmlout into memory, for writing a tree to a string.
class MemOutStream : public xmlout {
public:
    [[nodiscard]] bool write(const char* bytes, std::size_t count) override;
    [[nodiscard]] bool put(char character, std::size_t count) override;
    [[nodiscard]] bool puts(const char* string) override;

    const std::string& Text() const { return text_; }
    void Clear() { text_.clear(); }

private:
    std::string text_;
};

// Called by the loader with a percentage of the input read; returning 1 stops the load.
using xmlprogress = std::function<std::int32_t(std::uint32_t percent)>;

// One document: owns the tree and keeps the cursor.
class xmltree {
public:
    xmltree() = default;
    ~xmltree();
    xmltree(const xmltree&) = delete;
    xmltree& operator=(const xmltree&) = delete;

    // Frees the tree, the key index, the key element name and the source file
    // name; the progress callback stays.
    void Clear();

    // Building through the cursor. StartTag adds an element below the cursor
    // (or the root) and moves onto it; EndTag moves back up.
    [[nodiscard]] int StartTag(const char* name, std::uint32_t flags = 0);
    [[nodiscard]] int EndTag();
    [[nodiscard]] int AddTextElement(const char* name, const char* text);
    [[nodiscard]] int AddIntElement(const char* name, std::int32_t value);
    [[nodiscard]] int AddBoolElement(const char* name, std::uint8_t flag);
    // On the child `child` of the cursor when given, else on the cursor.
    [[nodiscard]] bool SetAttribute(const char* name, const char* value, const char* child = nullptr);

    // Reading through the cursor.
    [[nodiscard]] xmlnode* Find(const char* name);
    [[nodiscard]] int Cd(const char* name); // ".." moves up
    [[nodiscard]] bool GetAttribute(const char* name, char* out, int n, const char* child = nullptr);
    // Buffers take the size convention of FindAttribute.
    [[nodiscard]] int GetText(const char* child, char* out, int n);
    [[nodiscard]] int GetInt(const char* child, std::int32_t& value);
    [[nodiscard]] int GetBool(const char* child, std::uint8_t& flag);
    const char* CurrentName() const;

    xmlnode* Root() const { return root_.get(); }
    xmlnode* Current() const { return current_; }
    // Path the document was loaded from, or null.
    const char* SourceFileName() const { return sourceFileName_.get(); }

    // Key index: with a key element name and a key depth above 0, the loader
    // maps the CRC-32 of each key element's text to the element above it.
    [[nodiscard]] bool SetKey(const char* elementName, std::int32_t depth);
    const char* KeyElementName() const { return keyElementName_.get(); }
    std::int32_t KeyDepth() const { return keyDepth_; }
    const std::map<std::uint32_t, xmlnode*>& KeyIndex() const { return keyIndex_; }

    void SetProgressCallback(xmlprogress callback) { progress_ = std::move(callback); }
    const xmlprogress& ProgressCallback() const { return progress_; }

    // Loading. Neither entry point clears the document.
    [[nodiscard]] bool LoadFile(const char* path, std::int32_t textLimit = NoLimit, std::int32_t depthLimit = NoLimit,
                                bool stop = false);
    [[nodiscard]] bool LoadBuffer(const char* block, std::int32_t length, std::int32_t textLimit = NoLimit,
                                  std::int32_t depthLimit = NoLimit, bool stop = false);
    [[nodiscard]] bool LoadX(xmlscanner& scanner, std::int32_t textLimit, std::int32_t depthLimit, bool stop);

    // Writing: the declaration line and the tree from the root.
    [[nodiscard]] bool Save(const char* path, std::uint32_t options = 0);

private:
    std::unique_ptr<char[]> keyElementName_;
    std::int32_t keyDepth_ = 0;
    std::map<std::uint32_t, xmlnode*> keyIndex_;
    xmlprogress progress_;
    std::unique_ptr<xmlnode> root_;
    xmlnode* current_ = nullptr;
    std::unique_ptr<char[]> sourceFileName_;

    // Loader and linked-element internals
public:
    // Millisecond tick count that paces the loader's progress reports; null
    // goes back to the steady clock. Lets tests step time instead of waiting.
    static void SetLoadTicks(std::uint64_t (*ticks)());
};

// Writes `element` and its subtree at `depth` (the root is 0). `document`
// supplies the source file for linked parts and may be null.
[[nodiscard]] bool WriteNode(xmlnode& element, xmlout& stream, xmltree* document, std::int32_t depth,
                             std::uint32_t options);

// Linked elements: reading back, and freeing again, the parts a limited load
// left in the source file.
[[nodiscard]] int LoadLinkedContent(xmlnode& element, xmltree* document);
void ReleaseContent(xmlnode& element);
[[nodiscard]] int LoadLinkedSubtree(xmlnode& element, xmltree* document);
void UnloadSubtree(xmlnode& element);
// Decodes entity references and CDATA sections of `count` bytes (0: the
// string and its NUL) in place; returns the number of bytes removed.
std::int32_t DecodeInPlace(char* text, std::int32_t count);
