#include "xml/xh_scanner.h"

#include "support/Log.h"

#include <cstring>
#include <limits>

namespace {

constexpr std::int64_t MaxPosition = std::numeric_limits<std::int32_t>::max();

// Positions and sizes are 32-bit in the tree; beyond that they saturate
// rather than wrap.
std::int32_t Clamp(std::int64_t value)
{
    return static_cast<std::int32_t>(value < MaxPosition ? value : MaxPosition);
}

constexpr bool IsSpace(int ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f';
}

// Byte classes for taking runs of ordinary characters in one go: a run ends
// at the first byte with a bit of the routine's stop set.
enum : std::uint16_t {
    ClassSpace = 1 << 0,
    ClassNul = 1 << 1,
    ClassLess = 1 << 2,
    ClassAmp = 1 << 3,
    ClassSlash = 1 << 4,
    ClassGreater = 1 << 5,
    ClassEquals = 1 << 6,
    ClassQuote = 1 << 7,
    ClassNotSpace = 1 << 8,
};

struct ClassTable {
    std::uint16_t of[256] = {};
    constexpr ClassTable()
    {
        for (int c = 0; c < 256; ++c) of[c] = IsSpace(c) ? ClassSpace : ClassNotSpace;
        of[0] |= ClassNul;
        // Indexed by int: a plain char may be signed.
        of[int{'<'}] |= ClassLess;
        of[int{'&'}] |= ClassAmp;
        of[int{'/'}] |= ClassSlash;
        of[int{'>'}] |= ClassGreater;
        of[int{'='}] |= ClassEquals;
        of[int{'"'}] |= ClassQuote;
        of[int{'\''}] |= ClassQuote;
    }
};
constexpr ClassTable Classes;

// What ends a run, per routine; each holds ClassNul, so a run never passes
// the end of the input.
constexpr std::uint16_t WordStops = ClassSpace | ClassNul | ClassLess | ClassAmp;
constexpr std::uint16_t SpaceStops = ClassNotSpace;
constexpr std::uint16_t TagNameStops = ClassSpace | ClassNul | ClassSlash | ClassGreater;
constexpr std::uint16_t AttributeNameStops = ClassSpace | ClassNul | ClassGreater | ClassEquals | ClassLess;
constexpr std::uint16_t QuotedValueStops = ClassNul | ClassAmp | ClassQuote;
static_assert((Classes.of[0] & SpaceStops) != 0);

} // namespace

// ---------------------------------------------------------------- FileInStream

bool FileInStream::Open(const char* path)
{
    Close();
    fill_ = 0;
    blockStart_ = 0;
    size_ = 0;
    next_ = limit_ = origin_ = nullptr;
    originPosition_ = 0;
    if (path == nullptr) path = "";

    // Binary mode: positions must count the bytes as fseek/fread see them.
    file_ = std::fopen(path, "rb");
    if (file_ == nullptr) {
        LOG_W("Error opening %s\n", path);
        return false;
    }
    if (std::fseek(file_, 0, SEEK_END) != 0) {
        LOG_W("fseek error %s\n", path);
        return false;
    }
    const long end = std::ftell(file_);
    if (end < 0) {
        LOG_W("ftell error %s\n", path);
        return false;
    }
    size_ = end;
    std::rewind(file_);
    return true;
}

void FileInStream::Close()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // Keep the count of what was delivered; nothing more comes.
    if (next_ != nullptr) blockStart_ += next_ - buffer_;
    fill_ = 0;
    next_ = limit_ = origin_ = nullptr;
    originPosition_ = blockStart_;
}

std::int32_t FileInStream::Size() const
{
    return Clamp(size_);
}

int FileInStream::Refill()
{
    if (file_ == nullptr) return 0;
    const std::size_t got = std::fread(buffer_, 1, BlockSize, file_);
    if (got == 0) return 0;
    blockStart_ += fill_;
    fill_ = static_cast<std::int32_t>(got);
    next_ = buffer_ + 1;
    limit_ = buffer_ + got;
    origin_ = buffer_;
    originPosition_ = blockStart_;
    return buffer_[0];
}

// ----------------------------------------------------------------- MemInStream

void MemInStream::Set(const void* block, std::int32_t length)
{
    block_ = static_cast<const unsigned char*>(block);
    length_ = length;
    slowPosition_ = 0;
    originPosition_ = 0;
    if (block_ != nullptr && length >= 0) {
        next_ = origin_ = block_;
        limit_ = block_ + length;
    } else {
        // A negative length has no end pointer: every byte goes through
        // Refill(), which compares unsigned.
        next_ = limit_ = origin_ = nullptr;
    }
}

int MemInStream::Refill()
{
    const std::int64_t fast = next_ != nullptr ? next_ - block_ : 0;
    const std::uint64_t old = static_cast<std::uint64_t>(fast + slowPosition_);
    if (slowPosition_ < MaxPosition) ++slowPosition_;
    originPosition_ = slowPosition_;
    if (block_ == nullptr || old >= static_cast<std::uint32_t>(length_)) return 0;
    return block_[old];
}

// ------------------------------------------------------------------ xmlscanner

void xmlscanner::Reset()
{
    state_ = State::Body;
    pushBack_ = 0;
    valueLength_ = 0;
    tagNameLength_ = 0;
    attributeNameLength_ = 0;
    tailSeen_ = false;
    tagEndPosition_ = 0;
    tagStartPosition_ = 0;
    ended_ = false;
    carried_ = 0;
    entityQuotes_ = 0;
}

inline int xmlscanner::Get()
{
    if (pushBack_ != 0) {
        const int ch = pushBack_;
        pushBack_ = 0;
        return ch;
    }
    // A pushed-back end reads as "none"; without this the bytes behind a NUL
    // would be scanned on the next call.
    if (ended_) return 0;
    const int ch = input_.Fetch();
    if (ch == 0) ended_ = true;
    return ch;
}

// The character just taken is the last the input delivered, also when it
// came back from the push-back, since only that character is ever pushed back.
std::int32_t xmlscanner::LastPosition() const
{
    return input_.Delivered() - 1;
}

inline void xmlscanner::TakeRun(std::uint16_t stops, char* out, std::int32_t& length, std::int32_t cap)
{
    // A pushed-back character comes first, and after the end nothing more is
    // read: both go the one-by-one way.
    if (pushBack_ != 0 || ended_) return;
    const unsigned char* p = input_.Run();
    const unsigned char* const end = input_.RunEnd();
    // Stored while there is room, then only taken.
    const std::int32_t room = cap - length;
    const unsigned char* const storeEnd = end - p > room ? p + room : end;
    char* o = out + length;
    while (p != storeEnd && (Classes.of[*p] & stops) == 0) *o++ = static_cast<char>(*p++);
    length = static_cast<std::int32_t>(o - out);
    if (p == storeEnd) {
        while (p != end && (Classes.of[*p] & stops) == 0) ++p;
    }
    input_.Skip(p);
}

void xmlscanner::SkipSpaceRun()
{
    if (pushBack_ != 0 || ended_) return;
    const unsigned char* p = input_.Run();
    const unsigned char* const end = input_.RunEnd();
    while (p != end && (Classes.of[*p] & ClassSpace) != 0) ++p;
    input_.Skip(p);
}

int xmlscanner::SkipWhiteSpace()
{
    int ch = Get();
    while (IsSpace(ch)) {
        SkipSpaceRun();
        ch = Get();
    }
    return ch;
}

void xmlscanner::StoreValue(int ch)
{
    if (valueLength_ < ValueSize - 1) value_[valueLength_++] = static_cast<char>(ch);
}

// After a '&'. Known names give their character; anything else is written to
// the value as it stood and ';' is returned for the caller to store, so that
// unknown and numeric references pass through.
int xmlscanner::EntityReference()
{
    char name[32];
    int length = 0;
    while (length < 31) {
        const int ch = Get();
        if (ch == 0) return 0;
        if (ch == ';') break;
        name[length++] = static_cast<char>(ch);
    }
    if (length == 2 && std::memcmp(name, "gt", 2) == 0) return '>';
    if (length == 2 && std::memcmp(name, "lt", 2) == 0) return '<';
    if (length == 3 && std::memcmp(name, "amp", 3) == 0) return '&';
    if (length == 4 && std::memcmp(name, "apos", 4) == 0) return '\'';
    if (length == 4 && std::memcmp(name, "quot", 4) == 0) return '"';
    StoreValue('&');
    for (int i = 0; i < length; ++i) StoreValue(static_cast<unsigned char>(name[i]));
    return ';';
}

XmlToken xmlscanner::Next()
{
    switch (state_) {
    case State::Body:
        return Body();
    case State::Head:
        return Head();
    case State::Comment:
        return Section("-->", 3, TokCommentEnd);
    case State::Cdata:
        return Section("]]>", 3, TokCdataEnd);
    case State::Pi:
        return Section("?>", 2, TokPiEnd);
    case State::EntityDecl:
        return EntityDeclaration();
    }
    return TokError;
}

XmlToken xmlscanner::Body()
{
    int ch = Get();
    valueLength_ = 0;
    if (ch == 0) return TokEnd;
    if (ch == '<') return Tag();

    XmlToken token;
    if (ch == '&') {
        ch = EntityReference();
        // The input ended inside the reference: there is no character to
        // store, and a NUL must not become part of the word.
        if (ch == 0) return TokEnd;
        token = TokWord;
    } else {
        token = IsSpace(ch) ? TokSpace : TokWord;
    }

    const std::uint16_t stops = token == TokSpace ? SpaceStops : WordStops;
    for (;;) {
        StoreValue(ch);
        TakeRun(stops, value_, valueLength_, ValueSize - 1);
        ch = Get();
        if (ch == 0) return token;
        if (ch == '<' || ch == '&' || IsSpace(ch) != (token == TokSpace)) {
            PushBack(ch);
            return token;
        }
    }
}

XmlToken xmlscanner::Tag()
{
    tagStartPosition_ = LastPosition();
    tagNameLength_ = 0;

    int ch = Get();
    const bool endTag = ch == '/';
    if (endTag) ch = Get();

    for (;;) {
        if (ch == 0) return TokError;
        if (IsSpace(ch)) {
            ch = SkipWhiteSpace();
            if (ch == 0) return TokError;
            break;
        }
        if (ch == '/' || ch == '>') break;

        if (tagNameLength_ < NameSize - 1) tagName_[tagNameLength_++] = static_cast<char>(ch);
        const auto is = [this](const char* name, int length) {
            return tagNameLength_ == length && std::memcmp(tagName_, name, length) == 0;
        };
        if (is("?", 1)) {
            state_ = State::Pi;
            carried_ = 0;
            return TokPiStart;
        }
        if (is("!--", 3)) {
            state_ = State::Comment;
            carried_ = 0;
            return TokCommentStart;
        }
        if (is("!ENTITY", 7)) {
            state_ = State::EntityDecl;
            entityQuotes_ = 0;
            return TokEntityStart;
        }
        if (is("![CDATA[", 8)) {
            state_ = State::Cdata;
            carried_ = 0;
            return TokCdataStart;
        }
        // Only names beginning with '!' can still turn into one of the above.
        if (tagName_[0] != '!') TakeRun(TagNameStops, tagName_, tagNameLength_, NameSize - 1);
        ch = Get();
    }

    if (endTag) return ch == '>' ? TokTagEnd : TokError;
    PushBack(ch);
    state_ = State::Head;
    return TokTagStart;
}

XmlToken xmlscanner::Head()
{
    int ch = SkipWhiteSpace();
    if (ch == '>') {
        tagEndPosition_ = LastPosition();
        state_ = State::Body;
        return Body();
    }
    if (ch == '/') {
        ch = Get();
        if (ch == '>') {
            tagEndPosition_ = LastPosition();
            state_ = State::Body;
            return TokTagEnd;
        }
        PushBack(ch);
        return TokError;
    }

    attributeNameLength_ = 0;
    valueLength_ = 0;
    while (ch != '=') {
        if (ch == 0) return TokEnd;
        if (ch == '>') {
            PushBack(ch);
            return TokAttribute;
        }
        if (IsSpace(ch)) {
            ch = SkipWhiteSpace();
            if (ch != '=') {
                PushBack(ch);
                return TokAttribute;
            }
            break;
        }
        if (ch == '<') return TokError;
        if (attributeNameLength_ < NameSize - 1) attributeName_[attributeNameLength_++] = static_cast<char>(ch);
        TakeRun(AttributeNameStops, attributeName_, attributeNameLength_, NameSize - 1);
        ch = Get();
    }

    ch = SkipWhiteSpace();
    if (ch == '"' || ch == '\'') {
        const int quote = ch;
        for (;;) {
            TakeRun(QuotedValueStops, value_, valueLength_, ValueSize - 1);
            ch = Get();
            if (ch == 0) return TokError;
            if (ch == quote) return TokAttribute;
            if (ch == '&') {
                ch = EntityReference();
                if (ch == 0) return TokError;
            }
            StoreValue(ch);
        }
    }
    for (;;) {
        if (ch == 0) return TokError;
        if (IsSpace(ch)) return TokAttribute;
        if (ch == '/' || ch == '>') {
            PushBack(ch);
            return TokAttribute;
        }
        if (ch == '&') {
            ch = EntityReference();
            if (ch == 0) return TokError;
        }
        StoreValue(ch);
        ch = Get();
    }
}

// Comment, CDATA section or processing instruction: everything up to the
// closing sequence, in chunks of at most ValueSize - 1 bytes.
XmlToken xmlscanner::Section(const char* closing, int closingLength, XmlToken endToken)
{
    if (tailSeen_) {
        tailSeen_ = false;
        state_ = State::Body;
        return endToken;
    }

    valueLength_ = 0;
    if (carried_ != 0) {
        std::memmove(value_, value_ + (ValueSize - 1) - carried_, carried_);
        valueLength_ = carried_;
        carried_ = 0;
    }
    for (;;) {
        const int ch = Get();
        if (ch == 0) return TokEnd;
        value_[valueLength_] = static_cast<char>(ch);
        const std::int32_t stored = valueLength_ + 1;
        if (stored >= closingLength && std::memcmp(value_ + stored - closingLength, closing, closingLength) == 0) {
            valueLength_ = stored - closingLength;
            tailSeen_ = true;
            return TokData;
        }
        valueLength_ = stored;
        if (valueLength_ == ValueSize - 1) {
            // A closing sequence may straddle the chunk boundary: hold back a
            // tail that could begin it, so the next chunk still sees it whole.
            for (int keep = closingLength - 1; keep > 0; --keep) {
                if (std::memcmp(value_ + valueLength_ - keep, closing, keep) == 0) {
                    carried_ = keep;
                    break;
                }
            }
            valueLength_ -= carried_;
            return TokData;
        }
    }
}

// Entity declaration: up to the first '>' outside double quotes, counted over
// the whole declaration, not per chunk.
XmlToken xmlscanner::EntityDeclaration()
{
    if (tailSeen_) {
        tailSeen_ = false;
        state_ = State::Body;
        return TokEntityEnd;
    }

    valueLength_ = 0;
    for (;;) {
        const int ch = Get();
        if (ch == 0) return TokEnd;
        value_[valueLength_] = static_cast<char>(ch);
        if (ch == '"') ++entityQuotes_;
        if (ch == '>' && entityQuotes_ % 2 == 0) {
            tailSeen_ = true;
            return TokData;
        }
        if (++valueLength_ == ValueSize - 1) return TokData;
    }
}
