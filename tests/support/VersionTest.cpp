/*
 * Feeds version texts to VersionInfo::Parse and checks what Display, Count, Number and Marker then
 * give, together with the warning that parsing may log. The log capture has to exist before the
 * parse, or the warning would not be caught. Further tests cover a failed parse after a good one,
 * the longest text Display can be asked to write, and the exact characters of two constants.
 */
#include "support/Version.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ParseCase {
    const char* text;
    bool parsed;
    const char* display;
    bool warns;
};

// Parsing drops leading zeros, so 0007.3 shows as 7.3, and an asterisk counts only directly after
// the blanks: "2.0 *" keeps it, "2.0 x*" does not.
TEST(Version, ParseAndDisplay)
{
    const ParseCase cases[] = {
        {VersionText, true, "1.10", false},
        {"0007.3 13.02.12.11:08.26", true, "7.3", false},
        {"1.08", true, "1.8", false},
        {"1.10.3 13.02.12.11:08.26", true, "1.10.3", true},
        {"5", true, "5", false},
        {"2.0 *", true, "2.0*", false},
        {"2.0\t*beta", true, "2.0*", false},
        {"2.0 x*", true, "2.0", false},
        {"v1.10", false, "", false},
        {"", false, "", false},
        {" 1.10", false, "", false},
        {"1.2.3.4.5.6.7.8.9.10.11.12", true, "1.2.3.4.5.6.7.8.9.10", false}, // runs after the tenth ignored
        {"1\\2", true, "1.2", false},                                        // the set holds a backslash
        {"99999999999.1", true, "2147483647.1", false},                      // too long for 32 bits: clamped
    };
    for (const auto& c : cases) {
        // A new capture and a new VersionInfo for each row keep one row's warning or numbers from
        // passing for the next one's.
        LogCapture log;
        VersionInfo v;
        EXPECT_EQ(v.Parse(c.text), c.parsed) << c.text;
        EXPECT_EQ(v.Display(), c.display) << c.text;
        // Comparing with c.warns checks both ways: a warning that is missing and one that should
        // not be there both fail. The warning quotes the whole input, date included.
        EXPECT_EQ(log.Contains("Uneven number of version digit sets " + std::string(c.text) + "\n"), c.warns)
            << c.text << ": " << log.Text();
        if (c.warns) {
            // The log's file column is 20 characters wide: the 11 of the name and 9 blanks.
            EXPECT_EQ(log.Text().substr(0, 20), "Version.cpp         ");
        }
    }
}

TEST(Version, FieldsOfTheVersionText)
{
    VersionInfo v;
    ASSERT_TRUE(v.Parse(VersionText));
    // The digits after the blank belong to the date and are not counted.
    EXPECT_EQ(v.Count(), 2);
    EXPECT_EQ(v.Number(0), 1);
    EXPECT_EQ(v.Number(1), 10);
    // An index at or past Count gives 0.
    EXPECT_EQ(v.Number(2), 0);
    EXPECT_FALSE(v.Marker());

    // A failed parse clears what an earlier one left.
    EXPECT_FALSE(v.Parse("x"));
    EXPECT_EQ(v.Count(), 0);
    EXPECT_EQ(v.Number(0), 0);
    EXPECT_FALSE(v.Parse(nullptr));
}

// Ten numbers clamped to 10 digits each, 9 full stops and the asterisk make 110 characters, so the
// buffer needs 111 bytes with its NUL.
TEST(Version, DisplayFitsItsBufferAtTheLargest)
{
    VersionInfo v;
    ASSERT_TRUE(v.Parse("4294967295.4294967295.4294967295.4294967295.4294967295.4294967295.4294967295."
                        "4294967295.4294967295.4294967295 *"));
    char buffer[VersionInfo::DisplaySize];
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += i ? ".2147483647" : "2147483647";
    EXPECT_EQ(std::string(v.Display(buffer)), expected + "*");
}

TEST(Version, ConstantsAsStored)
{
    EXPECT_STREQ(VersionText, "1.10 13.02.12.11:08.26");
    EXPECT_STREQ(ProductGuid, "5CF51107-4F26-4588-9BF7-95E2C4042859");
}

} // namespace
