// Numbers in and out with a full stop, also where the C library's locale
// has a decimal comma.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/DecimalCommaLocale.h"
#include "support/NumberText.h"

namespace {

TEST(NumberText, FixedTextRoundsAsPrintfInTheCLocale)
{
    HXR_DECIMAL_COMMA_LOCALE(locale);
    // 0.125 and 2.5 are held exactly and lie halfway, so they round to the even digit: 0.12 and 2.
    // A value that rounds to zero keeps its minus sign. A negative number of decimals counts as 0,
    // where printf itself would fall back to six.
    struct Case {
        double value;
        int decimals;
        const char* want;
    } cases[] = {
        {21.7875, 3, "21.788"},
        {12.5, 1, "12.5"},
        {0.0, 2, "0.00"},
        {-0.0004, 3, "-0.000"},
        {0.125, 2, "0.12"},
        {2.5, 0, "2"},
        {1e15, 1, "1000000000000000.0"},
        {-40.0, 3, "-40.000"},
        {1.05, 5, "1.05000"},
        {7.0, -1, "7"},
    };
    for (const Case& c : cases) EXPECT_EQ(FixedText(c.value, c.decimals), c.want) << c.value;
}

TEST(NumberText, ParseDecimalTakesPlainDecimalsOnly)
{
    HXR_DECIMAL_COMMA_LOCALE(locale);
    // A text may have a leading minus and one full stop, and needs at least one digit: ".5" and
    // "5." are taken, "-" and "." are not.
    struct Case {
        const char* text;
        bool taken;
        double value;
    } cases[] = {
        {"12.5", true, 12.5}, {"-0.25", true, -0.25}, {".5", true, 0.5}, {"5.", true, 5.0}, {"-.5", true, -0.5},
        {"1000", true, 1000}, {"12,5", false, 0},     {"", false, 0},    {"-", false, 0},   {".", false, 0},
        {"+1", false, 0},     {"1e3", false, 0},      {"inf", false, 0}, {"nan", false, 0}, {"1.2.3", false, 0},
        {" 1", false, 0},     {"1-", false, 0},
    };
    for (const Case& c : cases) {
        // A value no case expects, to show that a refused text leaves the caller's variable alone.
        double value = -99;
        EXPECT_EQ(ParseDecimal(c.text, value), c.taken) << c.text;
        EXPECT_EQ(value, c.taken ? c.value : -99) << c.text;
    }
    // Beyond a double: infinite (out of any range), or zero.
    double value = 0;
    ASSERT_TRUE(ParseDecimal(std::string(400, '9'), value));
    EXPECT_TRUE(std::isinf(value) && value > 0);
    ASSERT_TRUE(ParseDecimal("-" + std::string(400, '9') + ".5", value));
    EXPECT_TRUE(std::isinf(value) && value < 0);
    // The 1 is the 401st decimal, far below the smallest double of about 4.9e-324, so the text is
    // taken as 0.
    ASSERT_TRUE(ParseDecimal("0." + std::string(400, '0') + "1", value));
    EXPECT_EQ(value, 0.0);
}

} // namespace
