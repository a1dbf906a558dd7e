// RegExp against std::regex (ECMAScript) and PCRE2 (interpreter, no JIT) on
// the six patterns the system compiles, used the way the system uses them:
// the options searched in command lines (with and without them), the
// firmware path substituted out, the version text split, and the digit
// patterns iterated over what the version parser hands them (the version
// numbers, the date and time). Each pattern is compiled once, outside the
// timed calls; every implementation copies the same spans out. The three
// take turns in rounds (bench/BenchRatio.h).
#include "bench/BenchRatio.h"
#include "support/regexpclass.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

enum class Use {
    Option,  // Match
    Burn,    // Match, then "\1" with a cap of 260
    Split,   // Match, then "\1" and "\2"
    Iterate, // Match and NextMatch until 0, "\1" after each
};

struct Case {
    const char* label;
    const char* ours;
    const char* ecmascript; // same meaning in std::regex and PCRE2 syntax
    Use use;
};

const Case Cases[] = {
    {"console", "-console", "-console", Use::Option},
    {"currentcalib", "-currentcalib", "-currentcalib", Use::Option},
    {"burn", "-burn ([a-zA-Z0-9:_\\\\./]+)", "-burn ([a-zA-Z0-9:_\\\\./]+)", Use::Burn},
    {"version", "^0*([0-9\\.]+)[ \t]*(.*)", "^0*([0-9.]+)[ \t]*(.*)", Use::Split},
    {"numbers", "([0-9]+)", "([0-9]+)", Use::Iterate},
    {"twodigits", "0*([0-9][0-9])", "0*([0-9][0-9])", Use::Iterate},
};

const std::vector<std::string> CommandLines = {
    "/usr/bin/hxr820b-gui -console -burn /opt/fw/hxr820b_v1.10.bin -currentcalib",
    "/usr/bin/hxr820b-gui -simulate=sensor,bootloader",
    "C:\\Programmer\\Brimvale\\HXR820BGui.exe -burn c:\\fw\\hxr820b.bin",
};
const std::vector<std::string> Versions = {
    "1.10 13.02.12.11:08.26",
    "0007.3\t13.02.12.11:08.26",
    "1.08",
};

// Group 1 of the version pattern, and the date and time after the numbers.
const std::vector<std::string> NumberTexts = {"1.10", "7.3", "1.10.3"};
const std::vector<std::string> DateTimes = {"13.02.12.11:08.26", "12.11.30.09:15.02"};

const std::vector<std::string>& SubjectsOf(const Case& c)
{
    if (c.use == Use::Option || c.use == Use::Burn) return CommandLines;
    if (c.use == Use::Split) return Versions;
    return std::string(c.label) == "numbers" ? NumberTexts : DateTimes;
}

constexpr std::size_t PathCap = 260;

// Copies a span as Substitute("\N") does, cut to cap characters (-1: none).
inline void CopySpan(char* out, const char* from, std::size_t length, long cap)
{
    if (cap >= 0 && length > static_cast<std::size_t>(cap)) length = static_cast<std::size_t>(cap);
    std::memcpy(out, from, length);
    out[length] = '\0';
}

// One pattern compiled by each implementation, outside the timed calls.
struct Compiled {
    explicit Compiled(const Case& c)
        : c(c), ours(c.ours), theirs(c.ecmascript, std::regex::ECMAScript),
          pcre(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c.ecmascript), PCRE2_ZERO_TERMINATED, 0, &error, &offset,
                             nullptr)),
          pcreData(pcre ? pcre2_match_data_create_from_pattern(pcre, nullptr) : nullptr)
    {}
    ~Compiled()
    {
        pcre2_match_data_free(pcreData);
        pcre2_code_free(pcre);
    }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    const Case& c;
    int error = 0;
    PCRE2_SIZE offset = 0;
    RegExp ours;
    const std::regex theirs;
    pcre2_code* pcre;
    pcre2_match_data* pcreData;
};

// Each of these goes over the case's subjects once.
void Ours(Compiled& p)
{
    const Case& c = p.c;
    char out[512];
    long found = 0;
    for (const std::string& subject : SubjectsOf(c)) {
        if (!p.ours.Match(subject.c_str())) continue;
        ++found;
        switch (c.use) {
        case Use::Option:
            break;
        case Use::Burn:
            p.ours.Substitute("\\1", out, static_cast<int>(PathCap));
            break;
        case Use::Split:
            p.ours.Substitute("\\1", out, -1);
            p.ours.Substitute("\\2", out, -1);
            break;
        case Use::Iterate:
            do {
                p.ours.Substitute("\\1", out, -1);
                ++found;
            } while (p.ours.NextMatch());
            break;
        }
        KeepResult(out);
    }
    KeepResult(found);
}

void StdRegex(const Compiled& p)
{
    const Case& c = p.c;
    char out[512];
    long found = 0;
    std::cmatch m;
    for (const std::string& subject : SubjectsOf(c)) {
        const char* begin = subject.c_str();
        const char* end = begin + subject.size();
        if (c.use == Use::Iterate) {
            for (std::cregex_iterator it(begin, end, p.theirs), last; it != last; ++it) {
                CopySpan(out, (*it)[1].first, static_cast<std::size_t>((*it)[1].length()), -1);
                ++found;
            }
            continue;
        }
        if (!std::regex_search(begin, end, m, p.theirs)) continue;
        ++found;
        if (c.use == Use::Burn) CopySpan(out, m[1].first, static_cast<std::size_t>(m[1].length()), PathCap);
        if (c.use == Use::Split) {
            CopySpan(out, m[1].first, static_cast<std::size_t>(m[1].length()), -1);
            CopySpan(out, m[2].first, static_cast<std::size_t>(m[2].length()), -1);
        }
        KeepResult(out);
    }
    KeepResult(found);
}

void Pcre2(const Compiled& p)
{
    const Case& c = p.c;
    char out[512];
    long found = 0;
    for (const std::string& subject : SubjectsOf(c)) {
        auto text = reinterpret_cast<PCRE2_SPTR>(subject.c_str());
        PCRE2_SIZE start = 0;
        while (pcre2_match(p.pcre, text, subject.size(), start, 0, p.pcreData, nullptr) > 0) {
            const PCRE2_SIZE* v = pcre2_get_ovector_pointer(p.pcreData);
            ++found;
            if (c.use == Use::Burn) CopySpan(out, subject.c_str() + v[2], v[3] - v[2], PathCap);
            if (c.use == Use::Split) {
                CopySpan(out, subject.c_str() + v[2], v[3] - v[2], -1);
                CopySpan(out, subject.c_str() + v[4], v[5] - v[4], -1);
            }
            if (c.use != Use::Iterate) break;
            CopySpan(out, subject.c_str() + v[2], v[3] - v[2], -1);
            start = v[1];
        }
        KeepResult(out);
    }
    KeepResult(found);
}

// All three must find the same spans, or the comparison means nothing.
bool SameResults()
{
    bool same = true;
    for (const Case& c : Cases) {
        RegExp rx(c.ours);
        const std::regex re(c.ecmascript, std::regex::ECMAScript);
        for (const std::string& subject : SubjectsOf(c)) {
            std::string ours;
            std::string theirs;
            char out[512];
            for (int found = rx.Match(subject.c_str()); found; found = c.use == Use::Iterate ? rx.NextMatch() : 0) {
                rx.Substitute("&|\\1|\\2;", out, -1);
                ours += out;
            }
            const char* begin = subject.c_str();
            for (std::cregex_iterator it(begin, begin + subject.size(), re), last; it != last; ++it) {
                theirs += (*it)[0].str() + "|" + (*it)[1].str() + "|" + (*it)[2].str() + ";";
                if (c.use != Use::Iterate) break;
            }
            if (ours != theirs) {
                std::fprintf(stderr, "%s on \"%s\": ours \"%s\", std::regex \"%s\"\n", c.label, subject.c_str(),
                             ours.c_str(), theirs.c_str());
                same = false;
            }
        }
    }
    return same;
}

} // namespace

// A benchmark that throws has failed, and terminate says so.
int main() // NOLINT(bugprone-exception-escape)
{
    if (!SameResults()) return 2;
    std::vector<std::unique_ptr<Compiled>> compiled;
    Rounds rounds;
    for (const Case& c : Cases) {
        auto& p = *compiled.emplace_back(std::make_unique<Compiled>(c));
        if (!p.ours.IsValid() || !p.pcre) {
            std::fprintf(stderr, "%s: the pattern did not compile\n", c.label);
            return 2;
        }
        const std::string label = c.label;
        rounds.Add(label + "/ours", 1000, [&p] { Ours(p); });
        rounds.Add(label + "/std::regex", 1000, [&p] { StdRegex(p); });
        rounds.Add(label + "/pcre2", 1000, [&p] { Pcre2(p); });
    }
    rounds.Run();
    rounds.PrintTable();

    int missed = 0;
    PrintRatioHeading("Ratios (reference time / our time; higher is better)");
    for (const Case& c : Cases) {
        const std::string label = c.label;
        missed += !CheckRatio(rounds, label + ": std::regex / ours", label + "/std::regex", label + "/ours", {5.0});
        PrintRatio(rounds, label + ": PCRE2 (no JIT) / ours", label + "/pcre2", label + "/ours");
    }
    return missed ? 1 : 0;
}
