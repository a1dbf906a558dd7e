// The XML tree: elements, attributes, texts and the document's cursor.
#include "xml/xml.h"

#define HXR_LOG_FILE "xml.cpp"
#include "support/Log.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

std::atomic<int> g_failCountdown{0};

std::unique_ptr<char[]> NewBlock(std::size_t bytes)
{
    if (XmlAllocationRefused()) return nullptr;
    return std::unique_ptr<char[]>(new (std::nothrow) char[bytes]);
}

std::unique_ptr<char[]> CopyString(const char* text)
{
    if (!text) text = "";
    std::size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy = NewBlock(length + 1);
    if (copy) std::memcpy(copy.get(), text, length + 1);
    return copy;
}

// A buffer of size n takes the whole text for -1, at most n - 1 bytes and a
// NUL for n above 0, and nothing otherwise.
bool HasRoom(int n)
{
    return n == -1 || n > 0;
}

void CopySized(char* out, int n, const char* text, std::size_t length)
{
    if (!out || !HasRoom(n)) return;
    if (n > 0 && length > static_cast<std::size_t>(n - 1)) length = static_cast<std::size_t>(n - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

void Terminate(char* out, int n)
{
    if (out && HasRoom(n)) out[0] = '\0';
}

constexpr std::size_t ExtraFor(unsigned char c)
{
    switch (c) {
    case '"':
    case '\'':
        return 5;
    case '&':
        return 4;
    case '<':
    case '>':
        return 3;
    default:
        return 0;
    }
}

// ValidateName's verdict per byte, looked up rather than searched for.
enum : std::uint8_t { NameByteOk = 0, NameByteBelow20 = 1, NameByteInvalid = 2 };

struct NameByteTable {
    std::uint8_t of[256] = {};
    constexpr NameByteTable()
    {
        for (int c = 0; c < 256; ++c) of[c] = c < 0x20 ? NameByteBelow20 : NameByteOk;
        for (const char* p = "<>\\/:* &"; *p; ++p) of[static_cast<unsigned char>(*p)] = NameByteInvalid;
    }
};
constexpr NameByteTable NameBytes;

// Names longer than this get a block of their own rather than room behind
// the element, so that an odd huge name does not inflate the element.
constexpr std::size_t MaxNameRoom = 256;

// "%i" of formatted input: leading white space, an optional sign, then
// hexadecimal after 0x/0X, octal after a leading 0, else decimal; stops at the
// first byte that does not fit. Values beyond 32 bits saturate.
bool ParseInt(const char* text, std::int32_t& value)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    unsigned base = 10;
    if (*p == '0') {
        if (p[1] == 'x' || p[1] == 'X') {
            base = 16;
            p += 2;
        } else {
            base = 8;
        }
    }
    std::uint64_t magnitude = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        unsigned digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            break;
        if (digit >= base) break;
        magnitude = magnitude * base + digit;
        if (magnitude > 0x80000000u) magnitude = 0x80000001u; // saturated, and no wrap-around
    }
    if (digits == 0) return false; // also "0x" without a hex digit
    if (negative)
        value = magnitude >= 0x80000000u ? INT32_MIN : -static_cast<std::int32_t>(magnitude);
    else
        value = magnitude > 0x7FFFFFFFu ? INT32_MAX : static_cast<std::int32_t>(magnitude);
    return true;
}

} // namespace

void XmlFailAllocation(int nth)
{
    g_failCountdown.store(nth < 0 ? 0 : nth);
}

bool XmlAllocationRefused()
{
    int left = g_failCountdown.load();
    while (left > 0) {
        if (g_failCountdown.compare_exchange_weak(left, left - 1)) return left == 1;
    }
    return false;
}

int ValidateName(const char* name)
{
    if (!name || !*name) return 0;
    unsigned char first = static_cast<unsigned char>(name[0]);
    if (std::memchr("01234567890.", first, 12)) { // NOLINT(bugprone-not-null-terminated-result): NUL is no digit
        LOG_W("Invalid first char %02X ('%c')\n", first, first);
        return 0;
    }
    // The NUL ends the walk: it is the one byte below 0x20 that is not looked at.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    for (;; ++p) {
        const std::uint8_t verdict = NameBytes.of[*p];
        if (verdict == NameByteOk) continue;
        if (*p == 0) return 1;
        if (verdict == NameByteBelow20) {
            LOG_W("Chars below 0x20\n");
            return 0;
        }
        LOG_W("Invalid TAG char %02X\n", *p);
        return 0;
    }
}

std::size_t EscapedLength(const char* text, std::size_t count)
{
    if (!text) return 0;
    if (count == 0) count = std::strlen(text);
    std::size_t extra = 0;
    for (std::size_t i = 0; i < count; ++i) extra += ExtraFor(static_cast<unsigned char>(text[i]));
    return extra;
}

std::size_t Escape(const char* text, char* out, std::size_t count)
{
    if (!text) return 0;
    if (count == 0) count = std::strlen(text);
    char* o = out;
    for (std::size_t i = 0; i < count; ++i) {
        const char* entity;
        switch (text[i]) {
        case '"':
            entity = "&quot;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        default:
            *o++ = text[i];
            continue;
        }
        std::size_t length = std::strlen(entity);
        std::memcpy(o, entity, length); // NOLINT(bugprone-not-null-terminated-result): text goes on after it
        o += length;
    }
    return static_cast<std::size_t>(o - out);
}

// ---- xmlattr, xmlnode ----

xmlattr::~xmlattr()
{
    // Taking each successor off before its predecessor goes keeps a long list
    // from freeing itself recursively.
    std::unique_ptr<xmlattr> rest = std::move(next_);
    while (rest) rest = std::move(rest->next_);
}

xmlnode::~xmlnode()
{
    FreeName();
    // Children and following siblings go onto one pending list; each node taken
    // off it first hands over its own children. No recursion, however deep or
    // long the tree.
    std::unique_ptr<xmlnode> pending = std::move(next_);
    if (firstChild_) {
        lastChild_->next_ = std::move(pending);
        pending = std::move(firstChild_);
    }
    while (pending) {
        std::unique_ptr<xmlnode> node = std::move(pending);
        pending = std::move(node->next_);
        if (node->firstChild_) {
            node->lastChild_->next_ = std::move(pending);
            pending = std::move(node->firstChild_);
        }
    }
}

std::unique_ptr<xmlnode> xmlnode::Make(std::size_t room)
{
    if (room > MaxNameRoom) room = 0;
    std::unique_ptr<xmlnode> node(new (std::nothrow, room) xmlnode);
    if (node) node->nameRoom_ = static_cast<std::uint32_t>(room);
    return node;
}

std::size_t xmlnode::StoredNameSize(const char* name, std::size_t length, std::uint32_t initFlags)
{
    if (!name) return 0;
    return ((initFlags & RawName) ? length : length + EscapedLength(name, length)) + 1;
}

void xmlnode::FreeName()
{
    if (name_ != nullptr && !(nameRoom_ != 0 && name_ == reinterpret_cast<char*>(this + 1))) delete[] name_;
    name_ = nullptr;
}

void xmlnode::Init(const char* name, std::uint32_t initFlags)
{
    const std::size_t length = name ? std::strlen(name) : 0;
    InitName(name, length, StoredNameSize(name, length, initFlags));
}

void xmlnode::InitName(const char* name, std::size_t length, std::size_t size)
{
    // The element's place among its siblings and under its parent stays.
    flags = 0;
    linkStart = 0;
    linkEnd = 0;
    FreeName();
    FreeText();
    FreeChildren();
    firstAttribute_.reset();
    lastAttribute_ = nullptr;
    if (!name) return;

    // Asked for like a block of its own even when it fits behind the element,
    // so that a refused name fails the same way wherever it would be stored.
    char* block = nullptr;
    if (!XmlAllocationRefused()) {
        block = size <= nameRoom_ ? reinterpret_cast<char*>(this + 1) : new (std::nothrow) char[size];
    }
    if (!block) {
        LOG_C("Error in malloc");
        return;
    }
    // Nothing to escape (or RawName): the bytes go over as they are.
    if (size - 1 == length)
        std::memcpy(block, name, length);
    else
        Escape(name, block, length);
    block[size - 1] = '\0';
    name_ = block;
    flags |= Valid;
}

xmlnode* xmlnode::AddChild(const char* name, std::uint32_t initFlags)
{
    const std::size_t length = name ? std::strlen(name) : 0;
    const std::size_t size = StoredNameSize(name, length, initFlags);
    std::unique_ptr<xmlnode> child;
    if (!XmlAllocationRefused()) child = Make(size);
    if (!child) {
        LOG_C("Error adding child\n");
        return nullptr;
    }
    child->InitName(name, length, size);
    if (!(child->flags & Valid)) {
        LOG_C("Invalid tag\n");
        return nullptr;
    }
    // Appending behind the remembered last child: an element without a stored
    // name never enters the list, so there is nothing to check on the way.
    child->parent_ = this;
    xmlnode* added = child.get();
    if (lastChild_)
        lastChild_->next_ = std::move(child);
    else
        firstChild_ = std::move(child);
    lastChild_ = added;
    return added;
}

bool xmlnode::AddAttribute(const char* name, const char* value)
{
    if (!name) name = "";
    if (!value) value = "";
    return AddAttribute(name, std::strlen(name), value, std::strlen(value));
}

bool xmlnode::AddAttribute(const char* name, std::size_t nameLength, const char* value, std::size_t valueLength)
{
    // Record, name and value share one block, but are still asked for one by
    // one, so that refusing any of them fails as it would on its own.
    std::unique_ptr<xmlattr> attribute;
    if (!XmlAllocationRefused() && !XmlAllocationRefused() && !XmlAllocationRefused())
        attribute.reset(new (std::nothrow, nameLength + valueLength + 2) xmlattr);
    if (!attribute) {
        LOG_W("Malloc err\n");
        return false;
    }
    char* text = reinterpret_cast<char*>(attribute.get() + 1);
    if (nameLength) std::memcpy(text, name, nameLength);
    text[nameLength] = '\0';
    attribute->name_ = text;
    text += nameLength + 1;
    if (valueLength) std::memcpy(text, value, valueLength);
    text[valueLength] = '\0';
    attribute->value_ = text;
    xmlattr* added = attribute.get();
    if (lastAttribute_)
        lastAttribute_->next_ = std::move(attribute);
    else
        firstAttribute_ = std::move(attribute);
    lastAttribute_ = added;
    return true;
}

char* xmlnode::AddContent(const char* bytes, std::int32_t count, bool append)
{
    std::int32_t old = append ? textLength_ : 0;
    if (!bytes && count > 0) count = -1;
    if (count < 0 || count > INT32_MAX - 1 - old) {
        // No length field can hold it: as good as no memory.
        LOG_C("Error in malloc %i\n", count);
        FreeText();
        return nullptr;
    }
    std::int32_t needed = old + count + 1;
    if (!text_ || needed > textCapacity_) {
        // Grow geometrically when appending, so that many small pieces do not
        // copy the text over and over.
        std::int64_t capacity = needed;
        if (append && text_)
            capacity =
                std::max<std::int64_t>(needed, std::min<std::int64_t>(2 * std::int64_t(textCapacity_), INT32_MAX));
        std::unique_ptr<char[]> block = NewBlock(static_cast<std::size_t>(capacity));
        if (!block) {
            LOG_C("Error in malloc %i\n", count);
            FreeText();
            return nullptr;
        }
        if (old) std::memcpy(block.get(), text_.get(), static_cast<std::size_t>(old));
        // `bytes` may lie in the old text, which is freed only after this copy.
        if (count) std::memcpy(block.get() + old, bytes, static_cast<std::size_t>(count));
        text_ = std::move(block);
        textCapacity_ = static_cast<std::int32_t>(capacity);
    } else if (count) {
        std::memmove(text_.get() + old, bytes, static_cast<std::size_t>(count));
    }
    textLength_ = old + count;
    text_[textLength_] = '\0';
    return text_.get();
}

bool xmlnode::FindAttribute(const char* name, char* out, int n) const
{
    if (!name) return false;
    for (const xmlattr* a = firstAttribute_.get(); a; a = a->Next()) {
        if (std::strcmp(a->Name(), name) != 0) continue;
        if (out && n != 0) CopySized(out, n, a->Value(), std::strlen(a->Value()));
        return true;
    }
    return false;
}

void xmlnode::SetText(std::unique_ptr<char[]> block, std::int32_t length)
{
    text_ = std::move(block);
    textLength_ = text_ ? length : 0;
    textCapacity_ = text_ ? length + 1 : 0;
}

void xmlnode::FreeText()
{
    text_.reset();
    textLength_ = 0;
    textCapacity_ = 0;
}

void xmlnode::FreeChildren()
{
    lastChild_ = nullptr;
    firstChild_.reset();
}

void xmlnode::AdoptChildren(xmlnode& from)
{
    if (&from == this || !from.firstChild_) return;
    for (xmlnode* c = from.firstChild_.get(); c; c = c->Next()) c->parent_ = this;
    xmlnode* last = from.lastChild_;
    if (lastChild_)
        lastChild_->next_ = std::move(from.firstChild_);
    else
        firstChild_ = std::move(from.firstChild_);
    lastChild_ = last;
    from.lastChild_ = nullptr;
}

// ---- xmltree ----

xmltree::~xmltree()
{
    Clear();
}

void xmltree::Clear()
{
    current_ = nullptr;
    root_.reset();
    keyIndex_.clear();
    keyElementName_.reset();
    keyDepth_ = 0;
    sourceFileName_.reset();
}

int xmltree::StartTag(const char* name, std::uint32_t flags)
{
    if (!name) return 0;
    if (!(flags & RawName) && !ValidateName(name)) return 0;
    if (root_) {
        xmlnode* child = current_ ? current_->AddChild(name, flags) : nullptr;
        if (!child) {
            LOG_C("Failed to add child\n");
            return 0;
        }
        current_ = child;
        return 1;
    }
    const std::size_t length = std::strlen(name);
    const std::size_t size = xmlnode::StoredNameSize(name, length, flags);
    std::unique_ptr<xmlnode> root;
    if (!XmlAllocationRefused()) root = xmlnode::Make(size);
    if (root) root->InitName(name, length, size);
    if (!root || !(root->flags & Valid)) {
        LOG_C("Failed to create root\n");
        return 0;
    }
    root_ = std::move(root);
    current_ = root_.get();
    return 1;
}

int xmltree::EndTag()
{
    if (!current_ || !current_->Parent()) {
        LOG_W("Cannot end root\n");
        return 0;
    }
    current_ = current_->Parent();
    return 1;
}

int xmltree::AddTextElement(const char* name, const char* text)
{
    if (!StartTag(name, 0)) return 0;
    std::size_t length = text ? std::strlen(text) : 0;
    std::int32_t count = length > static_cast<std::size_t>(INT32_MAX) ? -1 : static_cast<std::int32_t>(length);
    bool added = current_->AddContent(text, count, false) != nullptr;
    bool ended = EndTag() == 1;
    return added && ended ? 1 : 0;
}

int xmltree::AddIntElement(const char* name, std::int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%i", static_cast<int>(value));
    return AddTextElement(name, text);
}

int xmltree::AddBoolElement(const char* name, std::uint8_t flag)
{
    return AddIntElement(name, flag);
}

bool xmltree::SetAttribute(const char* name, const char* value, const char* child)
{
    xmlnode* target = child ? Find(child) : current_;
    if (!target) return false;
    if (!ValidateName(name)) return false;
    if (target->FindAttribute(name, nullptr, 0)) {
        LOG_W("Attribute '%s' already exists in tag '%s'\n", name, target->Name());
        return false;
    }
    return target->AddAttribute(name, value);
}

xmlnode* xmltree::Find(const char* name)
{
    if (!current_) {
        LOG_W("No xmltree in find\n");
        return nullptr;
    }
    // A subtree that cannot be read back reads as one without children.
    if ((current_->flags & LinkedSubtree) && !(current_->flags & SubtreeLoaded))
        static_cast<void>(LoadLinkedSubtree(*current_, this));
    if (!current_->FirstChild()) {
        LOG_D("No children\n");
        return nullptr;
    }
    for (xmlnode* c = current_->FirstChild(); c; c = c->Next()) {
        if (!c->Name()) {
            LOG_W("No name in find\n");
            return nullptr;
        }
        if (name && std::strcmp(c->Name(), name) == 0) return c;
    }
    return nullptr;
}

int xmltree::Cd(const char* name)
{
    if (!name) name = "";
    if (std::strcmp(name, "..") == 0) {
        if (!current_ || !current_->Parent()) {
            LOG_W("Doing a cd.. on ROOT\n");
            return 0;
        }
        current_ = current_->Parent();
        return 1;
    }
    if (current_) {
        // As in Find.
        if ((current_->flags & LinkedSubtree) && !(current_->flags & SubtreeLoaded))
            static_cast<void>(LoadLinkedSubtree(*current_, this));
        for (xmlnode* c = current_->FirstChild(); c; c = c->Next()) {
            if (c->Name() && std::strcmp(c->Name(), name) == 0) {
                current_ = c;
                return 1;
            }
        }
    }
    LOG_W("No such tag %s\n", name);
    return 0;
}

bool xmltree::GetAttribute(const char* name, char* out, int n, const char* child)
{
    xmlnode* element = child ? Find(child) : current_;
    if (!element) {
        if (out && n != 0) out[0] = '\0';
        return false;
    }
    return element->FindAttribute(name, out, n);
}

int xmltree::GetText(const char* child, char* out, int n)
{
    xmlnode* element = child ? Find(child) : current_;
    if (!element) {
        Terminate(out, n);
        return 0;
    }
    // Content that cannot be read back reads as none.
    if (element->flags & LinkedContent) static_cast<void>(LoadLinkedContent(*element, this));
    // A named child with an empty text has one; the cursor's own empty text
    // counts as none.
    if (!element->Text() || (!child && element->TextLength() == 0)) {
        if (element->flags & LoadedOnDemand) ReleaseContent(*element);
        Terminate(out, n);
        return 0;
    }
    CopySized(out, n, element->Text(), static_cast<std::size_t>(element->TextLength()));
    // Text read on demand does not stay in memory.
    if (element->flags & LoadedOnDemand) ReleaseContent(*element);
    return 1;
}

int xmltree::GetInt(const char* child, std::int32_t& value)
{
    char buffer[12];
    if (!GetText(child, buffer, sizeof buffer)) return 0;
    return ParseInt(buffer, value) ? 1 : 0;
}

int xmltree::GetBool(const char* child, std::uint8_t& flag)
{
    std::int32_t value = 0;
    if (!GetInt(child, value)) return 0;
    flag = value != 0 ? 1 : 0;
    return 1;
}

const char* xmltree::CurrentName() const
{
    return current_ ? current_->Name() : nullptr;
}

bool xmltree::SetKey(const char* elementName, std::int32_t depth)
{
    std::unique_ptr<char[]> copy;
    if (elementName) {
        copy = CopyString(elementName);
        if (!copy) return false;
    }
    keyElementName_ = std::move(copy);
    keyDepth_ = depth;
    return true;
}
