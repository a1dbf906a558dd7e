// The columns of UTF-8 text: the expected values are counted by hand, a
// column for each character a terminal draws.
#include "support/TextColumns.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace {

TEST(TextColumns, CountPadAndCut)
{
    const struct Case {
        const char* name;
        std::string text;
        std::size_t columns;
        std::string padded; // to 8 columns
        std::string cut;    // to 2 columns
    } cases[] = {
        {"ascii", "Mode", 4, "Mode    ", "Mo"},
        {"empty", "", 0, "        ", ""},
        {"longer than the pad", "Hysteresis", 10, "Hysteresis", "Hy"},
        {"Danish letters", "æøå", 3, "æøå     ", "æø"},
        {"a Danish word", "Kælder", 6, "Kælder  ", "Kæ"},
        {"micro sign", "µA", 2, "µA      ", "µA"},
        // e and a combining acute accent: one character on the screen.
        {"combining mark", "e\xCC\x81le", 3, "e\xCC\x81le     ", "e\xCC\x81l"},
        {"a byte that is not UTF-8", "\xFFok", 3, "\xFFok     ", "\xFFo"},
        {"a character cut off at the end", "ab\xC3", 3, "ab\xC3     ", "ab"},
        {"wide characters", "日本", 4, "日本    ", "日"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextColumns(c.text), c.columns);
        EXPECT_EQ(PadToColumns(c.text, 8), c.padded);
        EXPECT_EQ(CutToColumns(c.text, 2), c.cut);
    }
}

// A cut never splits a character, nor parts a mark from its letter.
TEST(TextColumns, CutKeepsCharactersWhole)
{
    const struct Case {
        std::string text;
        std::size_t columns;
        std::string cut;
    } cases[] = {
        {"e\xCC\x81le", 1, "e\xCC\x81"}, {"e\xCC\x81le", 0, ""},   {"日本", 3, "日"}, {"日本", 1, ""},
        {"Kælder", 6, "Kælder"},         {"Kælder", 60, "Kælder"},
    };
    for (const Case& c : cases) EXPECT_EQ(CutToColumns(c.text, c.columns), c.cut) << c.text << " to " << c.columns;
}

// ASCII pads as std::setw pads it, byte for byte: the tool's tables of
// ASCII look as they always did.
TEST(TextColumns, AsciiPadsAsSetw)
{
    for (const char* text : {"", "sensor", "bootloader", "no access", "HXR820B Bootloader"}) {
        std::ostringstream setw;
        setw << std::left << std::setw(11) << text;
        EXPECT_EQ(PadToColumns(text, 11), setw.str()) << text;
    }
}

} // namespace
