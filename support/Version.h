// The program's version text and its parsed, displayable form.
#pragma once

#include <cstdint>
#include <string>

// Version numbers, a blank, build date and time (yy.mm.dd.hh:mm.ss).
inline constexpr char VersionText[] = "1.10 13.02.12.11:08.26";

// Marks firmware images and settings files as this product's.
inline constexpr char ProductGuid[] = "5CF51107-4F26-4588-9BF7-95E2C4042859";

// VersionText's numbers as Display shows them ("1.10").
std::string ProgramVersionDisplay();

class VersionInfo {
public:
    static constexpr int MaxNumbers = 10;
    // Room Display needs: ten numbers of up to 11 characters, nine dots, the
    // marker and the NUL.
    static constexpr int DisplaySize = MaxNumbers * 11 + (MaxNumbers - 1) + 1 + 1;

    // False when the text does not begin with a version number; the object
    // is cleared either way.
    [[nodiscard]] bool Parse(const char* text);
    // Writes the numbers joined by '.', then '*' if marked; returns buffer.
    char* Display(char* buffer) const;
    std::string Display() const;

    std::int32_t Number(int index) const { return numbers_[index]; }
    int Count() const { return count_; }
    bool Marker() const { return marker_ != 0; }

private:
    std::int32_t numbers_[MaxNumbers] = {};
    std::int32_t count_ = 0;
    std::uint8_t marker_ = 0;
};
