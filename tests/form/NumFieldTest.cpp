// The numeric field: what text it accepts, how it shows and rounds values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/DecimalCommaLocale.h"
#include "form/NumField.h"

namespace {

// The temperature fields' Celsius range: -50.0 to 250.0 in tenths.
NumField TemperatureField()
{
    NumField field;
    field.SetRange(-500, 2500, 10);
    return field;
}

TEST(NumField, AcceptsPlainDecimalTextOnly)
{
    // Four hundred digits are beyond the largest double, about 1.8e308, so a conversion through
    // floating point would give infinity; the field has to refuse the text all the same.
    const std::string manyNines(400, '9');
    // The value is the number times the scale of 10: 12.3 is stored as 123. Zeros at the end of
    // the decimals do not count, so 12.300 has one decimal and passes, while 12.34 has two and is
    // refused. The limits themselves belong to the range: 250 gives 2500 and passes, 250.1 would
    // give 2501. A lone minus or full stop counts as 0.
    struct Case {
        const char* text;
        bool accepted;
        std::int32_t value;
    } cases[] = {
        {"12.3", true, 123},
        {"  12.3  ", true, 123},
        {"\t12.3\r\n", true, 123},
        {"12.30", true, 123},
        {"12.300", true, 123},
        {"12.0", true, 120},
        {"12", true, 120},
        {"12.34", false, 0},
        {"-50", true, -500},
        {"-50.1", false, 0},
        {"250", true, 2500},
        {"250.1", false, 0},
        {"-12.3", true, -123},
        {"-.5", true, -5},
        {"1,5", false, 0},
        {"+5", false, 0},
        {"1e2", false, 0},
        {"5-", false, 0},
        {"--5", false, 0},
        {"1.2.3", false, 0},
        {"1 2", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", true, 0},
        {".", true, 0},
        {"-0.0", true, 0},
        {"99999999999999999999", false, 0},
        {"-99999999999999999999.5", false, 0},
        {manyNines.c_str(), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NumField field = TemperatureField();
        // Stores 77 first, a value no row expects, so that a refused text which stored 0 could be
        // told from one that left the value alone.
        field.SetText("7.7");
        ASSERT_TRUE(field.IsValid());
        field.SetText(c.text);
        EXPECT_EQ(field.IsValid(), c.accepted);
        // A rejected text keeps the last accepted value; the text stays as typed.
        EXPECT_EQ(field.GetScaled(), c.accepted ? c.value : 77);
        EXPECT_EQ(field.Text(), c.text);
    }
}

TEST(NumField, AFullStopInADecimalCommaLocaleToo)
{
    // The desktop's locale must not reach the field: a comma locale made
    // strtod stop at the full stop (12.5 sent as 12) and printf show "12,5".
    HXR_DECIMAL_COMMA_LOCALE(locale);
    NumField field = TemperatureField();
    ASSERT_TRUE(field.SetScaled(125));
    EXPECT_EQ(field.Text(), "12.5");
    for (const char* text : {"12.5", "12.50", " 12.5"}) {
        field.SetText(text);
        EXPECT_TRUE(field.IsValid()) << text;
        EXPECT_EQ(field.GetScaled(), 125) << text;
    }
    field.SetText("12,5");
    EXPECT_FALSE(field.IsValid());
    NumField factor;
    factor.SetRange(80000, 120000, 100000);
    // 1.05f is slightly below 1.05, and times 100000 gives about 104999.995, which rounds to
    // 105000 and shows with five decimals.
    ASSERT_TRUE(factor.SetValue(1.05f));
    EXPECT_EQ(factor.Text(), "1.05000");
}

TEST(NumField, WithoutDecimalsAFullStopIsRejected)
{
    // With a scale of 1 the full stop itself is refused, even in "5.0" whose decimals are zero.
    // The single "." that counts as 0 in a field with decimals is refused here too.
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {{"5", true}, {"50", true}, {"5.", false}, {"5.0", false}, {".", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NumField field;
        field.SetRange(0, 100, 1);
        field.SetText(c.text);
        EXPECT_EQ(field.IsValid(), c.accepted);
    }
    NumField field;
    field.SetRange(0, 100, 1);
    field.SetText("50");
    EXPECT_EQ(field.GetScaled(), 50); // zeros are only dropped after a full stop
}

TEST(NumField, ConstructionDefaultsAcceptOnlyZero)
{
    NumField field;
    field.SetText("0");
    EXPECT_TRUE(field.IsValid());
    field.SetText("1");
    EXPECT_FALSE(field.IsValid());
}

TEST(NumField, DecimalsFollowTheScale)
{
    struct Case {
        std::int32_t scale;
        std::int32_t decimals;
    } cases[] = {{1, 0}, {10, 1}, {100, 2}, {10000, 4}, {100000, 5}};
    for (const Case& c : cases) {
        NumField field;
        field.SetText("3");
        // Puts a known 0 in the field, which the default range allows. The text "keep" set next is
        // no number, so it stays on show while the stored value remains 0, and both must outlast
        // the SetRange call.
        ASSERT_TRUE(field.SetScaled(0));
        field.SetText("keep");
        field.SetRange(-7, 7, c.scale);
        EXPECT_EQ(field.Decimals(), c.decimals) << c.scale;
        // The range alone changes neither the text nor the stored value.
        EXPECT_EQ(field.Text(), "keep");
        EXPECT_EQ(field.GetScaled(), 0);
    }
}

TEST(NumField, SetScaledShowsTheFieldsDecimals)
{
    // -5 at a scale of 100 is the case to watch: its whole part is 0, which has no sign, so the
    // minus of -0.05 has to come from the number itself. Decimals are padded to the scale, as
    // 10000 at a scale of 10000 gives 1.0000.
    struct Case {
        std::int32_t minimum, maximum, scale, n;
        const char* text;
        bool valid;
    } cases[] = {
        {-500, 500, 100, -5, "-0.05", true},
        {-500, 2500, 10, 123, "12.3", true},
        {-500, 2500, 10, -500, "-50.0", true},
        {8000, 12000, 10000, 10000, "1.0000", true},
        {0, 10, 1, 7, "7", true},
        // Out of range: shown all the same, but not accepted.
        {-500, 2500, 10, 3000, "300.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NumField field;
        field.SetRange(c.minimum, c.maximum, c.scale);
        EXPECT_EQ(field.SetScaled(c.n), c.valid);
        EXPECT_EQ(field.Text(), c.text);
    }
}

TEST(NumField, SetValueRoundsHalvesTowardPlusInfinity)
{
    // The value is scaled by 10 and halves go up: 12.25 gives 122.5 and becomes 123, -12.25 gives
    // -122.5 and becomes -122. -0.04 becomes 0 and shows without a minus. 1e30 does not fit in 32
    // bits and NaN is no number; both must be refused, not converted.
    struct Case {
        float x;
        bool valid;
        std::int32_t value;
        const char* text;
    } cases[] = {
        {-12.34f, true, -123, "-12.3"},
        {12.25f, true, 123, "12.3"},
        {-12.25f, true, -122, "-12.2"},
        {482.0f, false, 0, "482.0"},
        {250.0f, true, 2500, "250.0"},
        {-0.04f, true, 0, "0.0"},
        {1e30f, false, 0, nullptr},
        {-1e30f, false, 0, nullptr},
        {std::numeric_limits<float>::quiet_NaN(), false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        NumField field = TemperatureField();
        EXPECT_EQ(field.SetValue(c.x), c.valid);
        if (c.valid) {
            EXPECT_EQ(field.GetScaled(), c.value);
        }
        if (c.text) {
            EXPECT_EQ(field.Text(), c.text);
        }
    }
}

TEST(NumField, GetValueDividesInSinglePrecision)
{
    NumField field;
    field.SetRange(-500, 500, 100);
    field.SetText("-1.23");
    float value = 99;
    ASSERT_TRUE(field.GetValue(&value));
    EXPECT_EQ(value, -123.0f / 100.0f);
    EXPECT_TRUE(field.GetValue(nullptr));

    // Three decimals are one more than the scale of 100 allows. The 99 put into value shows that a
    // refused field does not write through the pointer.
    field.SetText("1.234");
    value = 99;
    EXPECT_FALSE(field.GetValue(&value));
    EXPECT_EQ(value, 99);
    EXPECT_FALSE(field.GetValue(nullptr));
}

TEST(NumField, ReportsAcceptedValuesAndItsOwnTexts)
{
    NumField field = TemperatureField();
    std::vector<std::int32_t> accepted;
    std::vector<std::string> shown;
    field.onAccepted = [&](std::int32_t value) { accepted.push_back(value); };
    field.onTextSet = [&](const std::string& text) { shown.push_back(text); };

    field.SetText("12.5");
    EXPECT_TRUE(field.IsValid());
    field.SetText("12,5");
    EXPECT_FALSE(field.IsValid());
    EXPECT_TRUE(field.SetScaled(-7));
    // 9999 is above the maximum of 2500, so its text 999.9 is reported while its value is not.
    EXPECT_FALSE(field.SetScaled(9999));
    EXPECT_TRUE(field.SetValue(1.0f));

    // 125 comes from SetText, -7 from SetScaled and 10 from SetValue(1.0f) at a scale of 10; the
    // refused 12,5 and 9999 add nothing.
    EXPECT_EQ(accepted, (std::vector<std::int32_t>{125, -7, 10}));
    // SetText is the widget's own news and is not echoed back.
    EXPECT_EQ(shown, (std::vector<std::string>{"-0.7", "999.9", "1.0"}));
}

} // namespace
