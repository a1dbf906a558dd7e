// The status bar's texts from a status reply.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/DecimalCommaLocale.h"
#include "sensor/SensorExchange.h"
#include "support/NumberText.h"

namespace {

// The zeroed reply supplies the NUL after a firmware text shorter than the field. No terminator is
// copied, so the 42-character text can fill the field; a greater length would run past it.
StatusReply Reply(const char* firmware, std::size_t firmwareLength, std::uint32_t id, float temperature,
                  std::uint16_t current, std::uint8_t error)
{
    StatusReply reply{};
    std::memcpy(reply.FirmwareText, firmware, firmwareLength);
    reply.DeviceId = id;
    reply.Temperature = temperature;
    reply.LoopCurrent = current;
    reply.SensorError = error;
    return reply;
}

TEST(StatusTexts, Panes)
{
    const std::string full(42, 'V'); // no NUL in the field at all
    // The firmware pane takes the text up to the first space and at most 8 characters: VERSION2047
    // becomes VERSION2. SensorError 1 and 7 both replace the temperature by ERROR, even when it is
    // NAN, while the current is still shown. LoopCurrent counts microamperes, so 12345 reads
    // 12.345 mA.
    struct Case {
        StatusReply reply;
        bool fahrenheit;
        StatusTexts want;
    } cases[] = {
        {Reply("2.04 12.11.2026", 15, 0x12AB34CD, 25.0f, 20000, 0),
         false,
         {"\tID: 12AB34CD", "\tFW: 2.04",
          "\t25.000 \xB0"
          "C",
          "\t20.000 mA"}},
        {Reply("2.04 12.11.2026", 15, 0x1F, 25.0f, 4000, 0),
         true,
         {"\tID: 0000001F", "\tFW: 2.04",
          "\t77.000 \xB0"
          "F",
          "\t4.000 mA"}},
        {Reply("VERSION2047", 11, 0, -12.3456f, 12345, 0),
         false,
         {"\tID: 00000000", "\tFW: VERSION2",
          "\t-12.346 \xB0"
          "C",
          "\t12.345 mA"}},
        {Reply(" 2.04", 5, 1, 0.0f, 0, 0),
         false,
         {"\tID: 00000001", "\tFW: ",
          "\t0.000 \xB0"
          "C",
          "\t0.000 mA"}},
        {Reply("", 0, 1, 21.5f, 3800, 1), false, {"\tID: 00000001", "\tFW: ", "\tERROR", "\t3.800 mA"}},
        {Reply("2.04 x", 6, 1, NAN, 3600, 7), true, {"\tID: 00000001", "\tFW: 2.04", "\tERROR", "\t3.600 mA"}},
        {Reply(full.data(), full.size(), 0xFFFFFFFF, 1.0f, 65535, 0),
         false,
         {"\tID: FFFFFFFF", "\tFW: VVVVVVVV",
          "\t1.000 \xB0"
          "C",
          "\t65.535 mA"}},
    };
    for (const Case& c : cases) {
        StatusTexts got = StatusPaneTexts(c.reply, c.fahrenheit);
        EXPECT_EQ(got.identity, c.want.identity);
        EXPECT_EQ(got.firmware, c.want.firmware);
        EXPECT_EQ(got.temperature, c.want.temperature);
        EXPECT_EQ(got.current, c.want.current);
    }
}

TEST(StatusTexts, AFullStopInADecimalCommaLocaleToo)
{
    // Formatting that follows the locale would now write 21,788; the panes have to keep the point.
    HXR_DECIMAL_COMMA_LOCALE(locale);
    StatusTexts texts = StatusPaneTexts(Reply("2.04", 4, 1, 21.7875f, 7529, 0), false);
    // The literal is split after the B0 escape because C is a hex digit too and would be read as
    // part of it.
    EXPECT_EQ(texts.temperature, "\t21.788 \xB0"
                                 "C");
    EXPECT_EQ(texts.current, "\t7.529 mA");
    EXPECT_EQ(StatusPaneTexts(Reply("2.04", 4, 1, 25.0f, 4000, 0), true).temperature, "\t77.000 \xB0"
                                                                                      "F");
}

TEST(StatusTexts, FahrenheitIsWorkedOutInSinglePrecision)
{
    // Just below zero prints as -0.000, as the formula gives it.
    struct Case {
        float celsius;
        const char* want;
    } cases[] = {{25.0f, "77.000"}, {-40.0f, "-40.000"}, {100.0f, "212.000"}, {36.6f, "97.880"}, {-17.7778f, "-0.000"}};
    for (const Case& c : cases) {
        EXPECT_EQ(FixedText(StatusFahrenheit(c.celsius), 3), c.want) << c.celsius;
    }
    // One operation per statement, so each result is rounded to float: about 329.4, then 65.88,
    // then 97.88. The comparison is exact, so a formula worked out in double and rounded once at
    // the end could differ in the last bit.
    float stepwise = 36.6f * 9.0f;
    stepwise = stepwise / 5.0f;
    stepwise = stepwise + 32.0f;
    EXPECT_EQ(StatusFahrenheit(36.6f), stepwise);
}

} // namespace
