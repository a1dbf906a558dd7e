// RegExp against std::regex (ECMAScript) and PCRE2 (interpreter, no JIT) on
// the six patterns the system compiles, used the way the system uses them:
// the options searched in command lines (with and without them), the
// firmware path substituted out, the version text split, and the digit
// patterns iterated over what the version parser hands them (the version
// numbers, the date and time). Each pattern is compiled once, outside the
// timed loop; every implementation copies the same spans out.
#include "bench/BenchRatio.h"
#include "support/regexpclass.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

const Case kCases[] = {
    {"console", "-console", "-console", Use::Option},
    {"currentcalib", "-currentcalib", "-currentcalib", Use::Option},
    {"burn", "-burn ([a-zA-Z0-9:_\\\\./]+)", "-burn ([a-zA-Z0-9:_\\\\./]+)", Use::Burn},
    {"version", "^0*([0-9\\.]+)[ \t]*(.*)", "^0*([0-9.]+)[ \t]*(.*)", Use::Split},
    {"numbers", "([0-9]+)", "([0-9]+)", Use::Iterate},
    {"twodigits", "0*([0-9][0-9])", "0*([0-9][0-9])", Use::Iterate},
};

const std::vector<std::string> kCommandLines = {
    "/usr/bin/hxr820b-gui -console -burn /opt/fw/hxr820b_v1.10.bin -currentcalib",
    "/usr/bin/hxr820b-gui -simulate=sensor,bootloader",
    "C:\\Programmer\\Brimvale\\HXR820BGui.exe -burn c:\\fw\\hxr820b.bin",
};
const std::vector<std::string> kVersions = {
    "1.10 13.02.12.11:08.26",
    "0007.3\t13.02.12.11:08.26",
    "1.08",
};

// Group 1 of the version pattern, and the date and time after the numbers.
const std::vector<std::string> kNumberTexts = {"1.10", "7.3", "1.10.3"};
const std::vector<std::string> kDateTimes = {"13.02.12.11:08.26", "12.11.30.09:15.02"};

const std::vector<std::string>& SubjectsOf(const Case& c)
{
    if (c.use == Use::Option || c.use == Use::Burn) return kCommandLines;
    if (c.use == Use::Split) return kVersions;
    return std::string(c.label) == "numbers" ? kNumberTexts : kDateTimes;
}

constexpr std::size_t kPathCap = 260;

// Copies a span as Substitute("\N") does, cut to cap characters (-1: none).
inline void CopySpan(char* out, const char* from, std::size_t length, long cap)
{
    if (cap >= 0 && length > static_cast<std::size_t>(cap)) length = static_cast<std::size_t>(cap);
    std::memcpy(out, from, length);
    out[length] = '\0';
}

void Ours(benchmark::State& state, const Case& c)
{
    RegExp rx(c.ours);
    if (!rx.IsValid()) {
        state.SkipWithError("pattern did not compile");
        return;
    }
    const auto& subjects = SubjectsOf(c);
    char out[512];
    long found = 0;
    for (auto _ : state) {
        for (const std::string& subject : subjects) {
            if (!rx.Match(subject.c_str())) continue;
            ++found;
            switch (c.use) {
            case Use::Option:
                break;
            case Use::Burn:
                rx.Substitute("\\1", out, static_cast<int>(kPathCap));
                break;
            case Use::Split:
                rx.Substitute("\\1", out, -1);
                rx.Substitute("\\2", out, -1);
                break;
            case Use::Iterate:
                do {
                    rx.Substitute("\\1", out, -1);
                    ++found;
                } while (rx.NextMatch());
                break;
            }
            benchmark::DoNotOptimize(out);
        }
    }
    benchmark::DoNotOptimize(found);
}

void StdRegex(benchmark::State& state, const Case& c)
{
    const std::regex re(c.ecmascript, std::regex::ECMAScript);
    const auto& subjects = SubjectsOf(c);
    char out[512];
    long found = 0;
    std::cmatch m;
    for (auto _ : state) {
        for (const std::string& subject : subjects) {
            const char* begin = subject.c_str();
            const char* end = begin + subject.size();
            if (c.use == Use::Iterate) {
                for (std::cregex_iterator it(begin, end, re), last; it != last; ++it) {
                    CopySpan(out, (*it)[1].first, static_cast<std::size_t>((*it)[1].length()), -1);
                    ++found;
                }
                continue;
            }
            if (!std::regex_search(begin, end, m, re)) continue;
            ++found;
            if (c.use == Use::Burn) CopySpan(out, m[1].first, static_cast<std::size_t>(m[1].length()), kPathCap);
            if (c.use == Use::Split) {
                CopySpan(out, m[1].first, static_cast<std::size_t>(m[1].length()), -1);
                CopySpan(out, m[2].first, static_cast<std::size_t>(m[2].length()), -1);
            }
            benchmark::DoNotOptimize(out);
        }
    }
    benchmark::DoNotOptimize(found);
}

void Pcre2(benchmark::State& state, const Case& c)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c.ecmascript), PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
    if (!code) {
        state.SkipWithError("PCRE2 pattern did not compile");
        return;
    }
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const auto& subjects = SubjectsOf(c);
    char out[512];
    long found = 0;
    for (auto _ : state) {
        for (const std::string& subject : subjects) {
            auto text = reinterpret_cast<PCRE2_SPTR>(subject.c_str());
            PCRE2_SIZE start = 0;
            while (pcre2_match(code, text, subject.size(), start, 0, data, nullptr) > 0) {
                const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data);
                ++found;
                if (c.use == Use::Burn) CopySpan(out, subject.c_str() + v[2], v[3] - v[2], kPathCap);
                if (c.use == Use::Split) {
                    CopySpan(out, subject.c_str() + v[2], v[3] - v[2], -1);
                    CopySpan(out, subject.c_str() + v[4], v[5] - v[4], -1);
                }
                if (c.use != Use::Iterate) break;
                CopySpan(out, subject.c_str() + v[2], v[3] - v[2], -1);
                start = v[1];
            }
            benchmark::DoNotOptimize(out);
        }
    }
    benchmark::DoNotOptimize(found);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
}

// All three must find the same spans, or the comparison means nothing.
bool SameResults()
{
    bool same = true;
    for (const Case& c : kCases) {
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
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    if (!SameResults()) return 2;
    std::vector<RatioPair> pairs;
    for (const Case& c : kCases) {
        std::string label = c.label;
        benchmark::RegisterBenchmark((label + "/ours").c_str(), Ours, c);
        benchmark::RegisterBenchmark((label + "/std::regex").c_str(), StdRegex, c);
        benchmark::RegisterBenchmark((label + "/pcre2").c_str(), Pcre2, c);
        pairs.push_back({label + ": std::regex / ours", label + "/ours", label + "/std::regex", 5.0});
        pairs.push_back({label + ": PCRE2 (no JIT) / ours", label + "/ours", label + "/pcre2", 0});
    }
    return RunWithRatios(argc, argv, pairs);
}
