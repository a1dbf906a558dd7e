// The columns of UTF-8 text on a terminal.
#include "support/TextColumns.h"

#include <cstdint>

#include "support/TextEncoding.h"

namespace {

struct Range {
    std::uint32_t first;
    std::uint32_t last;
};

// Marks that sit on the character before them, and the characters that
// take no room of their own (zero-width space and joiners, direction marks,
// variation selectors).
constexpr Range ZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

// East Asian wide and fullwidth characters, and the emoji blocks terminals
// draw two columns wide.
constexpr Range Wide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool In(const Range (&ranges)[N], std::uint32_t code)
{
    for (const Range& range : ranges)
        if (code >= range.first && code <= range.last) return true;
    return false;
}

// One character (or one byte that is none) of the text.
struct Cell {
    std::size_t bytes;
    std::size_t columns;
};

Cell CellAt(std::string_view utf8, std::size_t at)
{
    const Utf8Step step = DecodeUtf8At(utf8, at);
    if (step.kind != Utf8Step::Char) return {1, 1};
    if (In(ZeroWidth, step.code)) return {step.length, 0};
    return {step.length, In(Wide, step.code) ? std::size_t{2} : std::size_t{1}};
}

} // namespace

std::size_t TextColumns(std::string_view utf8)
{
    std::size_t columns = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const Cell cell = CellAt(utf8, at);
        columns += cell.columns;
        at += cell.bytes;
    }
    return columns;
}

std::string PadToColumns(std::string_view utf8, std::size_t columns)
{
    std::string padded(utf8);
    const std::size_t taken = TextColumns(utf8);
    if (taken < columns) padded.append(columns - taken, ' ');
    return padded;
}

std::string CutToColumns(std::string_view utf8, std::size_t columns)
{
    std::size_t at = 0;
    for (std::size_t taken = 0; at < utf8.size();) {
        const Cell cell = CellAt(utf8, at);
        if (taken + cell.columns > columns) break;
        taken += cell.columns;
        at += cell.bytes;
    }
    return std::string(utf8.substr(0, at));
}
