#include "support/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One input through all three uses: the strict conversion (nullopt: refused),
// the lenient one for the system's strings, and what the JSON writer counts
// as well-formed at the start.
TEST(TextEncoding, OneDecoderThreeRules)
{
    struct Case {
        const char* name;
        std::string utf8;
        bool strictTaken;
        std::string strict;
        std::string lenient;
        std::size_t firstLength; // Utf8Length at 0
    } cases[] = {
        {"ascii", "Tank 3", true, "Tank 3", "Tank 3", 1},
        {"two-byte in Latin-1", "\xC3\xA6\xC3\xB8", true, "\xE6\xF8", "\xE6\xF8", 2},
        {"two-byte beyond Latin-1", "\xC4\x80", false, "", "?", 2},
        {"three-byte", "\xE2\x82\xAC!", false, "", "?!", 3},
        {"four-byte", "\xF0\x9F\x98\x80!", false, "", "?!", 4},
        {"overlong", "\xC0\xAF!", false, "", "?\?!", 0}, // \? keeps "??!" from being a trigraph
        {"surrogate", "\xED\xA0\x80!", false, "", "?!", 0},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80!", false, "", "?!", 0},
        {"stray continuation",
         "\x80"
         "a",
         false, "", "?a", 0},
        {"cut two-byte", "a\xC3", false, "", "a?", 1},
        {"lead then no continuation", "\xC3(", false, "", "?(", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string strict = "unchanged";
        EXPECT_EQ(Latin1FromUtf8(c.utf8, strict), c.strictTaken);
        EXPECT_EQ(strict, c.strictTaken ? c.strict : "unchanged");
        char lenient[64];
        ToLatin1(c.utf8, lenient, sizeof lenient);
        EXPECT_EQ(std::string(lenient), c.lenient);
        EXPECT_EQ(Utf8Length(c.utf8, 0), c.firstLength);
    }
}

TEST(TextEncoding, CutSequencesAndRoundTrip)
{
    // Cut: a lead byte with nothing but continuation bytes up to the end.
    EXPECT_EQ(DecodeUtf8At("\xE2\x82", 0).kind, Utf8Step::Cut);
    EXPECT_EQ(DecodeUtf8At("\xF0", 0).kind, Utf8Step::Cut);
    EXPECT_EQ(DecodeUtf8At("\xE2"
                           "a",
                           0)
                  .kind,
              Utf8Step::Malformed);
    EXPECT_EQ(DecodeUtf8At("\xF8\x80", 0).kind, Utf8Step::Malformed);

    std::string every;
    for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
    std::string back;
    ASSERT_TRUE(Latin1FromUtf8(Utf8(every), back));
    EXPECT_EQ(back, every);

    // The lenient form is cut to its room, NUL included.
    char room[4];
    ToLatin1("\xC3\xA6"
             "bcdef",
             room, sizeof room);
    EXPECT_EQ(std::string(room), "\xE6"
                                 "bc");
}

} // namespace
