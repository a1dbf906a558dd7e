/*
 * Splits the count into a calendar day and a time of day, then prints both, with the fraction and
 * Z appended last.
 */
#include "support/UtcText.h"

#include <chrono>
#include <cstdio>

std::string UtcText(std::int64_t utcMillis, bool milliseconds)
{
    // Both limits are inclusive, and they keep the year within the four digits that %04d pads to.
    if (utcMillis < -62167219200000 || utcMillis > 253402300799999) return std::string();
    using namespace std::chrono;
    const sys_time<std::chrono::milliseconds> time{std::chrono::milliseconds{utcMillis}};
    // Rounding down keeps the time of day non-negative before 1970: -1 becomes 1969-12-31 and
    // 23:59:59.999.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[48];
    const int written = std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    if (milliseconds)
        std::snprintf(text + written, sizeof text - written, ".%03dZ", static_cast<int>(clock.subseconds().count()));
    else
        std::snprintf(text + written, sizeof text - written, "Z");
    return text;
}
