// Linked elements: reading back, and freeing again, the texts and subtrees
// that a limited load left in the source file.
#include "xml/xml.h"

#define HXR_LOG_FILE "xml.cpp"
#include "support/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the element's range [linkStart, linkEnd) of the document's source
// file into a new block that has `before` bytes free in front of the range
// and `extra` bytes in all beyond it (the size the log reports on failure).
// The range is checked against the file first, so that a damaged range never
// asks for a negative or huge block nor reads outside the file.
std::unique_ptr<char[]> ReadRange(const xmlnode& element, xmltree* document, std::size_t before, std::size_t extra,
                                  std::int32_t& count)
{
    if (document == nullptr) {
        LOG_W("No Base\n");
        return nullptr;
    }
    const char* path = document->SourceFileName();
    File file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (!file) {
        LOG_W("No file given %s\n", path != nullptr ? path : "");
        return nullptr;
    }

    long size = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
    if (size < 0 || element.linkStart < 0 || std::fseek(file.get(), element.linkStart, SEEK_SET) != 0) {
        LOG_W("Fseek err\n");
        return nullptr;
    }
    if (element.linkEnd < element.linkStart || element.linkEnd > size) {
        LOG_W("Fread err\n");
        return nullptr;
    }

    const std::int32_t n = element.linkEnd - element.linkStart;
    const std::size_t blockSize = static_cast<std::size_t>(n) + extra;
    std::unique_ptr<char[]> block(XmlAllocationRefused() ? nullptr : new (std::nothrow) char[blockSize]);
    if (!block) {
        LOG_W("Malloc err %u\n", static_cast<unsigned>(blockSize));
        return nullptr;
    }
    if (std::fread(block.get() + before, 1, static_cast<std::size_t>(n), file.get()) != static_cast<std::size_t>(n)) {
        LOG_W("Fread err\n");
        return nullptr;
    }
    count = n;
    return block;
}

struct Reference {
    const char* name; // behind the '&', with its ';'
    std::size_t length;
    char character;
};

constexpr Reference References[] = {
    {"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'},
};

} // namespace

int LoadLinkedContent(xmlnode& element, xmltree* document)
{
    if (!(element.flags & LinkedContent) || (element.flags & LoadedOnDemand)) return 1;

    std::int32_t n = 0;
    std::unique_ptr<char[]> block = ReadRange(element, document, 0, 1, n);
    if (!block) return 0;
    block[n] = '\0';
    const std::int32_t removed = DecodeInPlace(block.get(), n);
    const std::int32_t length = n - removed;
    block[length] = '\0';
    element.SetText(std::move(block), length);
    element.flags |= LoadedOnDemand;
    return 1;
}

void ReleaseContent(xmlnode& element)
{
    if (!(element.flags & LoadedOnDemand)) return;
    element.flags &= ~LoadedOnDemand;
    element.FreeText();
}

int LoadLinkedSubtree(xmlnode& element, xmltree* document)
{
    if (element.flags & SubtreeLoaded) return 1;

    static constexpr char Head[] = "<ROOT>\n";
    static constexpr char Tail[] = "\n</ROOT>";
    constexpr std::size_t HeadLength = sizeof Head - 1;
    constexpr std::size_t TailLength = sizeof Tail - 1;

    std::int32_t n = 0;
    std::unique_ptr<char[]> block = ReadRange(element, document, HeadLength, 32, n);
    if (!block) return 0;
    std::memcpy(block.get(), Head, HeadLength);
    std::memcpy(block.get() + HeadLength + n, Tail, TailLength + 1);

    // The range is the element's inner markup; wrapped in one element it
    // loads as a document of its own, whose root's children are the ones
    // wanted.
    xmltree inner;
    if (!inner.LoadBuffer(block.get(), static_cast<std::int32_t>(HeadLength + n + TailLength), NoLimit, NoLimit,
                          false) ||
        inner.Root() == nullptr) {
        LOG_W("Error loading tree\n");
        return 0;
    }
    if (element.FirstChild() != nullptr) {
        LOG_W("Child is not NULL\n");
        return 0;
    }
    element.AdoptChildren(*inner.Root());
    element.flags |= SubtreeLoaded;
    return 1;
}

void UnloadSubtree(xmlnode& element)
{
    if ((element.flags & (LinkedSubtree | SubtreeLoaded)) != (LinkedSubtree | SubtreeLoaded)) return;
    element.FreeChildren();
    element.flags &= ~SubtreeLoaded;
}

std::int32_t DecodeInPlace(char* text, std::int32_t count)
{
    if (count < 0) {
        LOG_C("Len < 0");
        return 0;
    }
    if (text == nullptr) return 0;
    // 0: the string with its NUL, so that the result stays terminated.
    const std::size_t total =
        count == 0 ? std::min<std::size_t>(std::strlen(text) + 1, NoLimit) : static_cast<std::size_t>(count);

    // True when `sequence` follows at `at` within the bytes to decode.
    const auto follows = [&](std::size_t at, const char* sequence, std::size_t length) {
        return total - at >= length && std::memcmp(text + at, sequence, length) == 0;
    };

    std::size_t in = 0;
    std::size_t out = 0;
    bool inCdata = false;
    while (in < total) {
        const char ch = text[in];
        if (inCdata) {
            // Only "]]>" ends the section; any other ']' is data and kept, as
            // the loader keeps it.
            if (ch == ']' && follows(in + 1, "]>", 2)) {
                in += 3;
                inCdata = false;
                continue;
            }
        } else if (ch == '&') {
            const Reference* found = nullptr;
            for (const Reference& reference : References) {
                if (follows(in + 1, reference.name, reference.length)) {
                    found = &reference;
                    break;
                }
            }
            if (found != nullptr) {
                text[out++] = found->character;
                in += 1 + found->length;
            } else {
                LOG_C("Illigal escape sequence\n");
                ++in;
            }
            continue;
        } else if (ch == '<') {
            if (follows(in + 1, "![CDATA[", 8)) {
                in += 9;
                inCdata = true;
            } else {
                ++in;
            }
            continue;
        }
        text[out++] = ch;
        ++in;
    }
    return static_cast<std::int32_t>(total - out);
}
