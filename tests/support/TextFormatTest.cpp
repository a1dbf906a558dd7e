// The text tables' placeholders filled in: numbered, typed, any length.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "common/DecimalCommaLocale.h"
#include "support/TextFormat.h"

namespace {

// Each row calls Format while the table is being built, because the number and types of the
// arguments differ from row to row. The loop at the end only compares results that are already
// there.
TEST(TextFormat, FillsNumberedPlaceholders)
{
    const std::string a = "A", b = "B";
    struct Case {
        const char* text;
        std::string want;
        std::string got;
    } cases[] = {
        {"%1 (pid %2, open)", "A (pid B, open)", Format("%1 (pid %2, open)", a, b)},
        {"out of order", "B before A", Format("%2 before %1", a, b)},
        {"used twice", "sudo adduser B A, A", Format("sudo adduser %2 %1, %1", a, b)},
        {"at both ends", "AB", Format("%1%2", a, b)},
        // A missing argument shows as its placeholder, never as nothing.
        {"missing argument", "A and %2", Format("%1 and %2", a)},
        {"no arguments at all", "group %1", Format("group %1")},
        {"%% is one percent", "100% of A", Format("100%% of %1", a)},
        {"a lone percent stays", "firmware: 42 % - do not", Format("firmware: %1 % - do not", 42)},
        {"%0 and a final % stay", "%0 A %", Format("%0 %1 %", a)},
        // Only single digits count: %10 is %1 followed by 0.
        {"%10", "A0", Format("%10", a)},
        // What an argument brings is not looked into again.
        {"argument holding a placeholder", "%2 then B", Format("%1 then %2", "%2", b)},
        {"argument holding %%", "%% x", Format("%1 x", "%%")},
        {"Latin-1 bytes pass through", "Br\xE6ndt 3, fejlet 1", Format("Br\xE6ndt %1, fejlet %2", 3, 1)},
        {"a view and a literal", "view lit", Format("%1 %2", std::string_view("view"), "lit")},
    };
    // The placeholder text is streamed into the message because got and want alone would not tell
    // which call went wrong.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.text;
}

// The integer rows sit at the edges of their types: LLONG_MIN needs its sign and all 19 digits,
// and a 16-bit value must come out as a number. Hex8 pads with zeros and uses capitals, so
// 0xABCDEF gives 00ABCDEF, and -1 cast to unsigned has all 32 bits set and gives FFFFFFFF.
TEST(TextFormat, NumbersAreDecimalOrEightHexDigits)
{
    // A decimal-comma locale: integers have no separators to take from it.
    HXR_DECIMAL_COMMA_LOCALE(locale);
    struct Case {
        std::string want;
        std::string got;
    } cases[] = {
        {"0", Format("%1", 0)},
        {"-17", Format("%1", -17)},
        {"4294967295", Format("%1", 4294967295u)},
        {"-9223372036854775808", Format("%1", LLONG_MIN)},
        {"18446744073709551615", Format("%1", ULLONG_MAX)},
        {"65535", Format("%1", static_cast<std::uint16_t>(65535))},
        {"(00000000)", Format("(%1)", Hex8{0})},
        {"(8000000A)", Format("(%1)", Hex8{0x8000000Au})},
        {"(00ABCDEF)", Format("(%1)", Hex8{0xABCDEFu})},
        {"(FFFFFFFF)", Format("(%1)", Hex8{static_cast<unsigned>(-1)})},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TextFormat, HasNoLengthLimit)
{
    // Two arguments of 10240 characters each make a result far longer than a typical fixed buffer
    // would hold.
    const std::string big(10 * 1024, 'x');
    const std::string got = Format("[%1|%2]", big, big);
    // The 3 are the two brackets and the bar, so 20483 characters in all. A wrong length ends the
    // test here, before the next check would print both long strings.
    ASSERT_EQ(got.size(), 2 * big.size() + 3);
    EXPECT_EQ(got, "[" + big + "|" + big + "]");
}

} // namespace
