// XML scanner: cuts bytes from a file or a memory block into markup tokens
// for the loader.
//
// Works on single bytes (ISO-8859-1; 0x80 and above are ordinary characters);
// a NUL byte ends the input. Never allocates: token texts live in fixed
// buffers inside the scanner, and a consumer reads each as the first `length`
// bytes of its buffer (the buffers hold one spare byte so that the consumer
// may put a NUL behind the text itself).
#pragma once

#include <cstdint>
#include <cstdio>

// Token values; they are part of the interface with the loader.
enum XmlToken : int {
    TokError = -1,    // malformed markup
    TokEnd = 0,       // end of input
    TokTagStart = 1,  // tag name
    TokTagEnd = 2,    // tag name of an end tag; nothing new for "/>"
    TokAttribute = 3, // attribute name and value (the value may be empty)
    TokWord = 4,      // value: a run of characters other than white space
    TokSpace = 5,     // value: a run of white space
    TokData = 6,      // value: a chunk of a comment, CDATA, PI or entity declaration
    TokCommentStart = 7,
    TokCommentEnd = 8,
    TokCdataStart = 9,
    TokCdataEnd = 10,
    TokPiStart = 11,
    TokPiEnd = 12,
    TokEntityStart = 13,
    TokEntityEnd = 14,
};

// Where the scanner's characters come from. Fetch() is inline and only calls
// into the derived input when its current run of bytes is used up, so the
// scanner pays one compare per character, not one virtual call.
class InStream {
public:
    InStream() = default;
    InStream(const InStream&) = delete;
    InStream& operator=(const InStream&) = delete;
    virtual ~InStream() = default;

    // The next byte; 0 at the end of the input (and for a NUL byte in it).
    int Fetch()
    {
        if (next_ != limit_) return *next_++;
        return Refill();
    }

    // The bytes Fetch() would deliver next without calling Refill(), so that a
    // caller can look at a run of them in place: [Run(), RunEnd()). Skip(to)
    // counts the bytes before `to` as fetched.
    const unsigned char* Run() const { return next_; }
    const unsigned char* RunEnd() const { return limit_; }
    void Skip(const unsigned char* to) { next_ = to; }

    // Characters delivered so far: the position of the next character.
    // Sizes and positions beyond 2 GiB read as 0x7FFFFFFF. Inline, since the
    // loader asks for it after many tokens.
    std::int32_t Delivered() const
    {
        const std::int64_t at = originPosition_ + (next_ - origin_);
        return static_cast<std::int32_t>(at < 0x7FFFFFFF ? at : 0x7FFFFFFF);
    }
    // Length of the input in bytes.
    virtual std::int32_t Size() const = 0;

protected:
    // Called when next_ reaches limit_: delivers the next byte the slow way
    // (and may set up a new run for the fast path), or 0 at the end.
    virtual int Refill() = 0;

    const unsigned char* next_ = nullptr;
    const unsigned char* limit_ = nullptr;
    // The position of the byte at origin_, the start of the current run (both
    // null and 0 while there is none): Delivered() is originPosition_ plus the
    // bytes taken from the run.
    const unsigned char* origin_ = nullptr;
    std::int64_t originPosition_ = 0;
};

// A file read in blocks of BlockSize bytes, without line-end translation, so
// that positions count the bytes exactly as a later fseek/fread of the same
// file sees them.
class FileInStream final : public InStream {
public:
    static constexpr int BlockSize = 8192;

    FileInStream() = default;
    ~FileInStream() override { Close(); }

    // Opens `path` for reading and finds its size; logs why it failed
    // ("Error opening %s\n", "fseek error %s\n", "ftell error %s\n").
    // A file that was open is closed first. After a failed size query the
    // file stays open until Close() or destruction.
    [[nodiscard]] bool Open(const char* path);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

    // Sizes beyond 2 GiB read as 0x7FFFFFFF; so do positions beyond it.
    std::int32_t Size() const override;

protected:
    int Refill() override;

private:
    unsigned char buffer_[BlockSize];
    std::int32_t fill_ = 0;       // bytes the last read put into buffer_
    std::int64_t blockStart_ = 0; // characters delivered before buffer_'s first byte
    std::int64_t size_ = 0;
    std::FILE* file_ = nullptr;
};

// A byte block in memory. The block is not copied and must outlive the use.
class MemInStream final : public InStream {
public:
    MemInStream() = default;
    MemInStream(const void* block, std::int32_t length) { Set(block, length); }

    // Starts over at position 0 of `block`. The length is compared unsigned,
    // so a negative length reads on up to the block's first NUL.
    void Set(const void* block, std::int32_t length);

    // The position (Delivered()) grows by one on every fetch, also at the end
    // of the block.
    std::int32_t Size() const override { return length_; }

protected:
    int Refill() override;

private:
    const unsigned char* block_ = nullptr;
    std::int32_t length_ = 0;
    std::int64_t slowPosition_ = 0; // fetches made through Refill()
};

class xmlscanner {
public:
    static constexpr int ValueSize = 1024; // at most ValueSize - 1 bytes are stored
    static constexpr int NameSize = 128;   // at most NameSize - 1 bytes are stored

    // Scans `input`, which must outlive the scanner; the input owns its file
    // and closes it itself.
    explicit xmlscanner(InStream& input) : input_(input) {}
    xmlscanner(const xmlscanner&) = delete;
    xmlscanner& operator=(const xmlscanner&) = delete;

    // The next token. Call until it returns TokEnd or TokError.
    XmlToken Next();

    // Back to the state after construction, to scan the input again after it
    // was set to a new start (MemInStream::Set, FileInStream::Open).
    void Reset();

    // Text of the last word, space run, data chunk or attribute value.
    const char* Value() const { return value_; }
    std::int32_t ValueLength() const { return valueLength_; }
    const char* TagName() const { return tagName_; }
    std::int32_t TagNameLength() const { return tagNameLength_; }
    const char* AttributeName() const { return attributeName_; }
    std::int32_t AttributeNameLength() const { return attributeNameLength_; }

    // Input position of the last '<'.
    std::int32_t TagStartPosition() const { return tagStartPosition_; }
    // Input position of the last '>' that closed a start tag or an
    // empty-element tag.
    std::int32_t TagEndPosition() const { return tagEndPosition_; }
    // Characters the input delivered so far, and the input's size.
    std::int32_t Delivered() const { return input_.Delivered(); }
    std::int32_t InputSize() const { return input_.Size(); }

private:
    enum class State : std::uint8_t { Body, Head, Comment, Cdata, Pi, EntityDecl };

    int Get();
    // Takes the bytes of class `stops`-free characters that follow in the
    // input's current run, storing them at out[length] while length < cap.
    // Same effect as fetching them one by one; stops before the first byte
    // with a bit of `stops` (a NUL always has one).
    void TakeRun(std::uint16_t stops, char* out, std::int32_t& length, std::int32_t cap);
    // Skips the white space that follows in the input's current run.
    void SkipSpaceRun();
    void PushBack(int ch) { pushBack_ = static_cast<unsigned char>(ch); }
    std::int32_t LastPosition() const;
    int SkipWhiteSpace();
    int EntityReference();
    void StoreValue(int ch);

    XmlToken Body();
    XmlToken Tag();
    XmlToken Head();
    XmlToken Section(const char* closing, int closingLength, XmlToken endToken);
    XmlToken EntityDeclaration();

    InStream& input_;
    State state_ = State::Body;
    char value_[ValueSize] = {};
    char tagName_[NameSize] = {};
    char attributeName_[NameSize] = {};
    unsigned char pushBack_ = 0;
    std::int32_t valueLength_ = 0;
    std::int32_t tagNameLength_ = 0;
    std::int32_t attributeNameLength_ = 0;
    bool tailSeen_ = false;
    std::int32_t tagEndPosition_ = 0;
    std::int32_t tagStartPosition_ = 0;
    // Once the input has given its end, it is not asked again: the bytes
    // behind a NUL stay unread.
    bool ended_ = false;
    // Section bytes held back from a full chunk because they may begin the
    // closing sequence; they open the next chunk.
    std::int32_t carried_ = 0;
    // Double quotes seen so far in the current entity declaration.
    std::uint32_t entityQuotes_ = 0;
};
