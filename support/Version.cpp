#include "support/Version.h"

#include "support/Log.h"
#include "support/regexpclass.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Decimal digits to a number; a run too long for 32 bits stays at the
// largest value instead of overflowing.
std::int32_t ReadDecimal(const char* digits)
{
    std::int64_t value = 0;
    for (const char* p = digits; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

} // namespace

bool VersionInfo::Parse(const char* text)
{
    *this = VersionInfo();
    if (!text) return false;

    RegExp whole("^0*([0-9\\.]+)[ \t]*(.*)");
    if (!whole.Match(text)) return false;
    // A group is never longer than the text it came from.
    std::vector<char> numbers(std::strlen(text) + 1);
    std::vector<char> rest(numbers.size());
    whole.Substitute("\\1", numbers.data(), -1);
    whole.Substitute("\\2", rest.data(), -1);

    RegExp digits("([0-9]+)");
    std::vector<char> run(numbers.size());
    for (int found = digits.Match(numbers.data()); found; found = digits.NextMatch()) {
        digits.Substitute("\\1", run.data(), -1);
        if (count_ < MaxNumbers) numbers_[count_++] = ReadDecimal(run.data());
    }

    if (count_ != 1 && count_ % 2 != 0) LOG_W("Uneven number of version digit sets %s\n", text);
    if (rest[0] == '*') marker_ = 1;
    return true;
}

char* VersionInfo::Display(char* buffer) const
{
    char* out = buffer;
    *out = '\0';
    for (int i = 0; i < count_; ++i) out += std::sprintf(out, i ? ".%d" : "%d", numbers_[i]);
    if (marker_) std::strcpy(out, "*");
    return buffer;
}

std::string VersionInfo::Display() const
{
    char buffer[DisplaySize];
    return Display(buffer);
}

std::string ProgramVersionDisplay()
{
    VersionInfo version;
    // The build's own text, made in the form Parse reads: it cannot fail.
    static_cast<void>(version.Parse(VersionText));
    return version.Display();
}
