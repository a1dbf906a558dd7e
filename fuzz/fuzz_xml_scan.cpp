// XML scanner: any bytes must scan to TokEnd or TokError without fault, every
// token's texts must fit their buffers, and positions must stay inside what
// the input delivered.
#include "xml/xh_scanner.h"

#include <cstdint>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition) __builtin_trap();
}

// Touches every byte a consumer may read, so the sanitizers see it.
unsigned Sum(const char* text, std::int32_t length)
{
    unsigned sum = 0;
    for (std::int32_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20) return 0;
    MemInStream in(data, static_cast<std::int32_t>(size));
    xmlscanner s(in);

    // Every token but a section's end token consumes input, so this bounds
    // the loop; a scanner that stalls fails the check below.
    const std::size_t limit = 2 * size + 16;
    std::size_t count = 0;
    volatile unsigned sink = 0;
    for (;;) {
        const int token = s.Next();
        Check(token >= TokError && token <= TokEntityEnd);
        Check(s.ValueLength() >= 0 && s.ValueLength() < xmlscanner::ValueSize);
        Check(s.TagNameLength() >= 0 && s.TagNameLength() < xmlscanner::NameSize);
        Check(s.AttributeNameLength() >= 0 && s.AttributeNameLength() < xmlscanner::NameSize);
        sink = sink + Sum(s.Value(), s.ValueLength()) + Sum(s.TagName(), s.TagNameLength()) +
               Sum(s.AttributeName(), s.AttributeNameLength());
        const std::int32_t delivered = s.Delivered();
        Check(delivered >= 0 && delivered <= static_cast<std::int32_t>(size) + 1);
        Check(s.InputSize() == static_cast<std::int32_t>(size));
        Check(s.TagStartPosition() >= 0 && s.TagStartPosition() < delivered + (delivered == 0));
        Check(s.TagEndPosition() >= 0 && s.TagEndPosition() < delivered + (delivered == 0));
        if (s.TagStartPosition() > 0) Check(data[s.TagStartPosition()] == '<');
        if (s.TagEndPosition() > 0) Check(data[s.TagEndPosition()] == '>');
        if (token == TokEnd || token == TokError) break;
        Check(++count <= limit);
    }
    // The end repeats and reads nothing more.
    if (s.Next() == TokEnd) Check(s.Delivered() <= static_cast<std::int32_t>(size) + 1);
    return 0;
}
