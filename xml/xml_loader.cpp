// XML loader: turns the scanner's tokens into an xmltree. Lenient by design:
// end-tag names are not compared, duplicate attributes are kept, and all
// character data of an element is joined into its one text.
//
// Elements below the depth limit (stubs) and texts above the text limit are
// not built but recorded as ranges of the source, to be read on demand.
#include "xml/xh_scanner.h"
#include "xml/xml.h"

#include "support/Crc32.h"
#define HXR_LOG_FILE "xml.cpp"
#include "support/Log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace {

std::uint64_t SteadyTicks()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint64_t (*g_ticks)() = SteadyTicks;

// Progress is looked at only on every 50th start tag, and reported at most
// once per interval, so that a callback that repaints stays cheap.
constexpr std::uint32_t ProgressTagStride = 50;
constexpr std::uint64_t ProgressIntervalMs = 100;

// A key is taken from the first 15 bytes of the key element's text.
constexpr std::int32_t KeyBytes = 16;

// The piece of text gathered between two tags; one block per load, reused.
class TextBuffer {
public:
    explicit TextBuffer(std::int32_t limit) : limit_(limit) {}

    // Appends up to the text limit; what does not fit marks the piece
    // truncated. False only when the block cannot grow.
    bool Append(const char* bytes, std::int32_t count)
    {
        if (static_cast<std::int64_t>(length_) + count > limit_) {
            truncated_ = true;
            count = static_cast<std::int32_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(limit_) - length_));
        }
        if (count == 0) return true;
        if (!Reserve(static_cast<std::size_t>(length_) + static_cast<std::size_t>(count))) return false;
        std::memcpy(block_.get() + length_, bytes, static_cast<std::size_t>(count));
        length_ += count;
        return true;
    }

    // Append for a scanner value: its buffer always has ShortCopy bytes to
    // read, so a short piece (most are a word or a few blanks) goes over as
    // one fixed-size copy when the block has that much room behind the text.
    bool AppendValue(const char* value, std::int32_t count)
    {
        static_assert(xmlscanner::ValueSize >= ShortCopy);
        if (count <= ShortCopy && static_cast<std::int64_t>(length_) + count <= limit_ &&
            capacity_ - static_cast<std::size_t>(length_) >= ShortCopy) {
            std::memcpy(block_.get() + length_, value, ShortCopy);
            length_ += count;
            return true;
        }
        return Append(value, count);
    }

    // Zero bytes up to `length`, whatever the text limit: the key reads that far.
    bool PadWithZeros(std::int32_t length)
    {
        if (length_ >= length) return true;
        if (!Reserve(static_cast<std::size_t>(length))) return false;
        std::memset(block_.get() + length_, 0, static_cast<std::size_t>(length - length_));
        length_ = length;
        return true;
    }

    void Empty()
    {
        length_ = 0;
        truncated_ = false;
    }

    const char* Data() const { return block_.get(); }
    std::int32_t Length() const { return length_; }
    bool Truncated() const { return truncated_; }

private:
    static constexpr std::int32_t ShortCopy = 16;

    bool Reserve(std::size_t needed)
    {
        if (needed <= capacity_) return true;
        std::size_t capacity = std::max<std::size_t>({needed, capacity_ * 2, 256});
        if (XmlAllocationRefused()) return false;
        std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
        if (!grown) return false;
        if (length_ > 0) std::memcpy(grown.get(), block_.get(), static_cast<std::size_t>(length_));
        block_ = std::move(grown);
        capacity_ = capacity;
        return true;
    }

    std::unique_ptr<char[]> block_;
    std::size_t capacity_ = 0;
    std::int32_t length_ = 0;
    std::int32_t limit_;
    bool truncated_ = false;
};

// The scanner's texts are not NUL-terminated; the tree takes C strings.
template <std::size_t N>
const char* Terminated(char (&out)[N], const char* text, std::int32_t length)
{
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), N - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return out;
}

} // namespace

void xmltree::SetLoadTicks(std::uint64_t (*ticks)())
{
    g_ticks = ticks != nullptr ? ticks : SteadyTicks;
}

bool xmltree::LoadFile(const char* path, std::int32_t textLimit, std::int32_t depthLimit, bool stop)
{
    if (path != nullptr) {
        const std::size_t size = std::strlen(path) + 1;
        std::unique_ptr<char[]> copy(XmlAllocationRefused() ? nullptr : new (std::nothrow) char[size]);
        if (!copy) {
            LOG_W("Error allocating buffer for Filename\n");
            return false;
        }
        std::memcpy(copy.get(), path, size);
        sourceFileName_ = std::move(copy);
    } else {
        sourceFileName_.reset();
    }

    FileInStream input;
    if (!input.Open(path)) {
        LOG_W("Could not open file\n");
        return false;
    }
    xmlscanner scanner(input);
    return LoadX(scanner, textLimit, depthLimit, stop);
}

bool xmltree::LoadBuffer(const char* block, std::int32_t length, std::int32_t textLimit, std::int32_t depthLimit,
                         bool stop)
{
    sourceFileName_.reset();
    // A negative length means "up to the NUL"; measuring it keeps the
    // progress percentage meaningful.
    if (block != nullptr && length < 0) {
        length = static_cast<std::int32_t>(std::min<std::size_t>(std::strlen(block), NoLimit));
    }
    MemInStream input(block, length);
    xmlscanner scanner(input);
    return LoadX(scanner, textLimit, depthLimit, stop);
}

bool xmltree::LoadX(xmlscanner& scanner, std::int32_t textLimit, std::int32_t depthLimit, bool stop)
{
    if (depthLimit < 1) {
        LOG_C("Skip < 1\n");
        return false;
    }
    if (depthLimit != NoLimit && static_cast<std::int64_t>(depthLimit) + 1 < keyDepth_) {
        LOG_W("Lookup error %u\n", static_cast<unsigned>(keyDepth_));
        return false;
    }
    if (progress_ && progress_(0) == 1) {
        LOG_I("LoadX abort\n");
        return false;
    }

    const bool keyed = keyDepth_ != 0 && keyElementName_ != nullptr;
    const std::size_t keyNameLength = keyed ? std::strlen(keyElementName_.get()) : 0;

    std::int32_t level = 0;
    std::uint32_t startCount = 0;
    bool insideStub = false;
    xmlnode* stub = nullptr;
    std::uint32_t stubCount = 0;
    std::int32_t trailingSpace = 0;
    // Source position of the current piece's first byte; -1 while the piece
    // follows a start tag whose '>' the scanner has yet to report.
    std::int32_t pieceStart = -1;
    TextBuffer text(textLimit);
    std::uint64_t nextReport = g_ticks() + ProgressIntervalMs;

    char name[xmlscanner::NameSize];

    // Tokens below a stub belong to its subtree, which stays in the file. Their
    // text is still gathered for the key index, which maps keys found there to
    // the stub, but never stored.
    const auto deep = [&] { return level - 1 > depthLimit; };

    const auto flush = [&]() -> bool {
        if (text.Length() == 0 && !text.Truncated()) return true;
        if (level == 0 || current_ == nullptr) return true; // outside the root: dropped
        if (deep()) return true;
        xmlnode& element = *current_;
        if (element.flags & LinkedContent) {
            LOG_W("Linked content containing tags not supported!\n");
            return false;
        }
        if (text.Truncated()) {
            // A stub's one range is taken by its children; its text cannot
            // have a second one.
            const bool stubWithChildren = insideStub && startCount != stubCount;
            if (element.Text() != nullptr || stubWithChildren) {
                LOG_W("Linked content containing tags not supported!\n");
                return false;
            }
            element.flags |= LinkedContent;
            element.linkStart = pieceStart >= 0 ? pieceStart : scanner.TagEndPosition() + 1;
            element.linkEnd = scanner.TagStartPosition() - trailingSpace;
            return true;
        }
        if (element.AddContent(text.Data(), text.Length() - trailingSpace, true) == nullptr) {
            LOG_W("Failed to add content\n");
            return false;
        }
        return true;
    };

    const auto startNewPiece = [&] {
        text.Empty();
        trailingSpace = 0;
    };

    for (;;) {
        const XmlToken token = scanner.Next();
        switch (token) {
        case TokTagStart: {
            ++startCount;
            if (insideStub && stub->linkStart == 0) stub->linkStart = scanner.TagEndPosition() + 1;
            if (progress_ && startCount % ProgressTagStride == 0) {
                const std::uint64_t now = g_ticks();
                if (now > nextReport) {
                    nextReport = now + ProgressIntervalMs;
                    const std::int64_t size = scanner.InputSize();
                    // 64-bit: delivered * 100 overflows 32 bits beyond 42 MB.
                    const std::uint64_t percent = size > 0 ? static_cast<std::uint64_t>(scanner.Delivered()) * 100u /
                                                                 static_cast<std::uint64_t>(size)
                                                           : 0;
                    if (progress_(static_cast<std::uint32_t>(percent)) == 1) {
                        LOG_I("XML load return due to abort\n");
                        return false;
                    }
                }
            }
            if (!flush()) return false;
            ++level;
            if (level == 1 && startCount > 1 && !stop) {
                LOG_W("Dual ROOT\n");
                return false;
            }
            if (!insideStub) {
                if (!StartTag(Terminated(name, scanner.TagName(), scanner.TagNameLength()), 0)) {
                    LOG_W("Failed to starttag\n");
                    return false;
                }
                if (level > depthLimit) {
                    stub = current_;
                    stub->flags |= LinkedSubtree;
                    stub->linkStart = 0;
                    stub->linkEnd = 0;
                    insideStub = true;
                    stubCount = startCount;
                }
            }
            startNewPiece();
            pieceStart = -1;
            break;
        }

        case TokTagEnd: {
            if (!flush()) return false;
            --level;
            if (level < 0) {
                LOG_W("Level < 0\n");
                return false;
            }
            // Whether the element just closed was built, so the cursor is on it.
            bool built = true;
            if (insideStub) {
                if (level <= depthLimit) {
                    insideStub = false;
                    if (startCount == stubCount) {
                        // Nothing inside: no subtree to link.
                        stub->flags &= ~LinkedSubtree;
                        if (!(stub->flags & LinkedContent)) {
                            stub->linkStart = 0;
                            stub->linkEnd = 0;
                        }
                    } else {
                        stub->linkEnd = scanner.TagStartPosition();
                    }
                } else {
                    built = false;
                }
            }

            if (keyed && level == keyDepth_ && static_cast<std::size_t>(scanner.TagNameLength()) == keyNameLength &&
                std::memcmp(scanner.TagName(), keyElementName_.get(), keyNameLength) == 0) {
                if (text.Length() < KeyBytes) {
                    LOG_W("Only %u bytes for key\n", static_cast<unsigned>(text.Length()));
                    if (!text.PadWithZeros(KeyBytes)) {
                        LOG_W("Mem problem!\n");
                        return false;
                    }
                }
                const std::size_t keyLength = strnlen(text.Data(), KeyBytes - 1);
                const std::uint32_t key = Crc32(0, text.Data(), keyLength);
                if (keyIndex_.count(key) != 0) {
                    LOG_W("Found identical CRC key!\n");
                    return false;
                }
                keyIndex_[key] = built ? current_->Parent() : current_;
            }

            // Below the top level the cursor always has a parent to go back to.
            if (level != 0 && built) static_cast<void>(EndTag());
            startNewPiece();
            // The next piece begins right behind this tag's '>': the scanner
            // only reports the '>' of start tags, and has taken nothing since.
            pieceStart = scanner.Delivered();
            if (stop && level == 0) return true;
            break;
        }

        case TokAttribute:
            if (deep()) break;
            // The scanner's names and values hold no NUL, so their lengths
            // are the string lengths and need no terminated copy.
            if (current_ == nullptr ||
                !current_->AddAttribute(scanner.AttributeName(),
                                        static_cast<std::size_t>(scanner.AttributeNameLength()), scanner.Value(),
                                        static_cast<std::size_t>(scanner.ValueLength()))) {
                LOG_W("Failed to add attribute\n");
                return false;
            }
            break;

        case TokWord:
        case TokData:
            if (deep() && !keyed) break;
            trailingSpace = 0;
            if (!text.AppendValue(scanner.Value(), scanner.ValueLength())) {
                LOG_W("Mem problem!\n");
                return false;
            }
            break;

        case TokSpace:
            if (deep() && !keyed) break;
            if (text.Length() == 0 && !text.Truncated() && !stop) {
                // Leading white space is dropped; the piece starts behind it
                // (the scanner has taken back the byte that ended the run).
                pieceStart = scanner.Delivered() - 1;
                break;
            }
            if (!text.AppendValue(scanner.Value(), scanner.ValueLength())) {
                LOG_W("Mem problem!\n");
                return false;
            }
            if (!stop) trailingSpace = scanner.ValueLength();
            break;

        case TokCdataStart:
            if (!deep() && level > 0 && current_ != nullptr) current_->flags |= Cdata;
            break;

        case TokPiStart:
            startNewPiece();
            break;

        case TokPiEnd:
            // The instruction and the piece before it are dropped; what follows
            // starts a new piece behind its "?>".
            startNewPiece();
            pieceStart = scanner.Delivered();
            break;

        case TokError:
            LOG_W("ERROR\n");
            return false;

        case TokEnd:
            if (level == 0) return true;
            LOG_W("Tag mismatch %i\n", level);
            return false;

        case TokCommentStart:
        case TokCommentEnd:
        case TokCdataEnd:
        case TokEntityStart:
        case TokEntityEnd:
            break;
        }
    }
}
