/*
 * Exercises RegExp with tables of patterns, subjects and templates, and checks the results
 * together with the log line that a refusal writes. A RegExp compiles in its constructor and keeps
 * the captures of its last Match; NextMatch, CaptureStart, CaptureEnd and Substitute work from
 * that state, so Match comes first except where its absence is the point. Captures are pointers
 * into the caller's subject, which must therefore stay alive and unchanged while they are in use.
 * A LogCapture has to be open before the call under test, and ExpectOneWarning then reads it. The
 * last tests cover recursion depth, the step limit, byte sets and two objects in two threads.
 */
#include "common/LogCapture.h"
#include "support/regexpclass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// The set has no blank and no '-', so group 1 ends at the first of either: "-burn /opt/a-b" would
// give "/opt/a". A backslash inside a set is an ordinary member, so the two that reach the pattern
// count as one.
const char* const Burn = "-burn ([a-zA-Z0-9:_\\\\./]+)";
// The greedy "0*" drops leading zeros but gives one back when nothing else is left for group 1:
// "0007.3" yields "7.3", while "000" yields "0". Group 2 takes whatever follows the blanks and may
// be empty.
const char* const Version = "^0*([0-9\\.]+)[ \t]*(.*)";
const char* const Number = "([0-9]+)";
// "0*" first takes all the zeros, then gives back as many as the two digits need. In "007" it
// keeps one zero and the group is "07"; a single digit such as "7" cannot match.
const char* const TwoDigits = "0*([0-9][0-9])";

// Capture n as text, or "-" when it is empty.
std::string Capture(const RegExp& rx, int n)
{
    // A null pointer marks a group that took no part in the match. A group that matched nothing at
    // a real position has equal, non-null pointers and comes back as "", so the tables can tell
    // the two apart.
    if (!rx.CaptureStart(n) || !rx.CaptureEnd(n)) return "-";
    return std::string(rx.CaptureStart(n), rx.CaptureEnd(n));
}

// Substitute is given no buffer size, so the expanded template and its terminator must fit in 512
// bytes. A match has to be in place and templ must not be null, because a refused call leaves out
// unfilled. The default cap of -1 inserts captures whole.
std::string Substituted(RegExp& rx, const char* templ, int cap = -1)
{
    char out[512];
    rx.Substitute(templ, out, cap);
    return out;
}

// The log holds exactly one line: this file, a line number, level W and the message.
void ExpectOneWarning(const LogCapture& log, const std::string& message)
{
    // Checked first without stopping, so that a wrong message is reported even when the length
    // check below ends the helper.
    EXPECT_TRUE(log.Contains(" W " + message)) << log.Text();
    const std::string& text = log.Text();
    // The prefix is 20 bytes of file name, 5 digits and the 3 bytes of " W ", which makes 28; "too
    // many ()" has 11 bytes, so its line has 39. An exact size rules out a second line and
    // guarantees that the indexes below exist. A failed ASSERT leaves this helper, not the test
    // that called it.
    ASSERT_EQ(text.size(), 28 + message.size()) << text;
    EXPECT_EQ(text.substr(0, 20), "regexpclass.cpp     ");
    // isdigit is undefined for negative values, which a plain char may hold, hence the cast.
    for (int i = 20; i < 25; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    EXPECT_EQ(text.substr(25), " W " + message);
    // Calling front() on an empty container is undefined, so this check has to stop the helper.
    ASSERT_FALSE(log.Pieces().empty());
    EXPECT_EQ(log.Pieces().front().colour, LogAttrDarkYellow);
}

struct CompileCase {
    const char* pattern;
    const char* error; // nullptr: compiles
};

TEST(RegExpCompile, AcceptsOrRefusesWithItsMessage)
{
    // The accepted patterns come first, the refused ones follow, grouped by message. Nine groups
    // are the most allowed, nested or side by side. A newline separates alternatives like '|', so
    // in "a\n?b" the '?' follows nothing. "(a*)?" compiles because '?' runs its operand once at
    // most, while "(a*)*" could loop without consuming a byte. A ']' directly after '[' is a
    // member, which is why "[]" is still open at its end.
    const CompileCase cases[] = {
        {"", nullptr},
        {"|", nullptr},
        {"()", nullptr},
        {"-console", nullptr},
        {"-currentcalib", nullptr},
        {Burn, nullptr},
        {Version, nullptr},
        {Number, nullptr},
        {TwoDigits, nullptr},
        {"abc*", nullptr},
        {"(abc)*", nullptr},
        {"(a*)?", nullptr},
        {"^?", nullptr},
        {"(a+)+", nullptr},
        {"[a-a]", nullptr},
        {"[]a]", nullptr},
        {"[a-]", nullptr},
        {"[^]a]", nullptr},
        {"\\.", nullptr},
        {"\\n", nullptr},
        {"]{}-", nullptr},
        {"(((((((((a)))))))))", nullptr},
        {"((((((((((a))))))))))", "too many ()"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()"},
        {"(a", "unmatched ()"},
        {"((a)", "unmatched ()"},
        {"a)", "unmatched ()"},
        {")", "unmatched ()"},
        {"*a", "?+* follows nothing"},
        {"a|+b", "?+* follows nothing"},
        {"a\n?b", "?+* follows nothing"},
        {"(?a)", "?+* follows nothing"},
        {"a**", "nested *?+"},
        {"a*?", "nested *?+"},
        {"(ab)+*", "nested *?+"},
        {"[a]?+", "nested *?+"},
        {"(a*)*", "*+ operand could be empty"},
        {"(a?)+", "*+ operand could be empty"},
        {"(a|)*", "*+ operand could be empty"},
        {"^*", "*+ operand could be empty"},
        {"$+", "*+ operand could be empty"},
        {"\\<*", "*+ operand could be empty"},
        {"()*", "*+ operand could be empty"},
        {"[z-a]", "invalid [] range"},
        {"[a-c-b]", "invalid [] range"}, // the second range starts at c
        {"[abc", "unmatched []"},
        {"[", "unmatched []"},
        {"[]", "unmatched []"},
        {"[a-", "unmatched []"},
        {"\\", "trailing \\"},
        {"ab\\", "trailing \\"},
        {"(a|\\", "trailing \\"},
    };
    for (const auto& c : cases) {
        // Opened before the RegExp, since the constructor itself reports a bad pattern. A new
        // capture for each case keeps one pattern's message out of the next check.
        LogCapture log;
        RegExp rx(c.pattern);
        EXPECT_EQ(rx.IsValid(), c.error == nullptr) << c.pattern;
        if (c.error)
            ExpectOneWarning(log, c.error);
        else
            EXPECT_EQ(log.Text(), "") << c.pattern;
    }
}

// Shows that an object without a program can still be called: each operation returns failure or
// null, and out stays as it was.
TEST(RegExpCompile, NullPatternHoldsNoProgramAndEveryOperationFails)
{
    LogCapture log;
    RegExp rx(nullptr);
    EXPECT_FALSE(rx.IsValid());
    ExpectOneWarning(log, "NULL argument");

    // ExpectOneWarning demands exactly one line, so the previous message has to go before the next
    // call.
    log.Clear();
    EXPECT_EQ(rx.Match("abc"), 0);
    ExpectOneWarning(log, "NULL parameter");

    log.Clear();
    // Without a program NextMatch fails silently. With a program but no earlier match it logs
    // "Error in NextMatch", as WithoutPreviousMatchFails checks.
    EXPECT_EQ(rx.NextMatch(), 0);
    EXPECT_EQ(log.Text(), "");

    char out[8] = "keep";
    rx.Substitute("&", out, -1);
    ExpectOneWarning(log, "NULL parm to regsub");
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(rx.CaptureStart(0), nullptr);
    EXPECT_EQ(rx.CaptureEnd(0), nullptr);
}

// The program, marker included, must stay below 32767 bytes. Each head below
// is followed by a literal run of n bytes, so the program takes
// 1 (marker) + 3 (branch) + head + 3 + n + 1 (run) + 3 (end) bytes.
struct SizeCase {
    const char* head;
    // Bytes the head adds to the 11 that marker, branch, run and end take. Where the head merges
    // into the run, as "\\." does, that is just its one literal byte.
    int headSize;
};

TEST(RegExpCompile, SizeLimitCountsEveryNodeAndTheMarker)
{
    // Each node costs 3 bytes, and a run or set adds its bytes plus 1. So "[a-c]" is 3 + 3 + 1 =
    // 7, with the range counted as its three members, and "a?" is 3 + 5 + 3 + 3 = 14. "abc*"
    // splits into "ab" with 6 bytes and a star over "c" with 3 + 5, again 14.
    const SizeCase cases[] = {
        {"", 0},      {"\\.", 1}, // joins the run
        {".", 3},     {"^$", 6},    {"\\<\\>", 6}, {"[a-c]", 7}, {"[^a-c]", 7},
        {"[]a-]", 7}, {"a*", 8},    {"a+", 8},     {"a?", 14}, // branch, run, branch, empty
        {"abc*", 14},                                          // run "ab", star with run "c"
        {"x|", 8},                                             // an alternative of its own
        {"(a)", 14},                                           // open, branch, run, close
        {"(a|)", 20}, {"(a)*", 26},                            // branch, group, loop-back, branch, empty
        {"(a)+", 26},                                          // group, branch, loop-back, branch, empty
        {"(a)?", 23},
    };
    const int limit = 32767;
    for (const auto& c : cases) {
        // With an empty head n is 32767 - 1 - 11 = 32755, which makes a program of 32766 bytes,
        // one below the limit. For "(a)*" n is 32729. One more 'b' reaches 32767 and must be
        // refused, so both sides of the boundary are tested.
        int n = limit - 1 - 11 - c.headSize; // largest program that fits
        std::string fits = std::string(c.head) + std::string(n, 'b');
        std::string tooBig = fits + "b";
        {
            LogCapture log;
            EXPECT_TRUE(RegExp(fits.c_str()).IsValid()) << c.head;
            EXPECT_EQ(log.Text(), "") << c.head;
        }
        LogCapture log;
        EXPECT_FALSE(RegExp(tooBig.c_str()).IsValid()) << c.head;
        ExpectOneWarning(log, "regexp too big");
    }
}

// The pattern is both too long and missing a ')'. The single warning must be the syntax error, so
// syntax has to be judged before the size is reported.
TEST(RegExpCompile, SyntaxErrorWinsOverSize)
{
    std::string pattern = std::string(40000, 'a') + "(";
    LogCapture log;
    EXPECT_FALSE(RegExp(pattern.c_str()).IsValid());
    ExpectOneWarning(log, "unmatched ()");
}

struct MatchCase {
    const char* pattern;
    const char* subject;
    int start;         // offset of the match, -1: no match
    const char* whole; // capture 0
    // "-" means that the group took no part, "" that it matched without consuming. In the second
    // case group1Start is still a real offset, as the 0 for "(a*)?" on "b" shows.
    const char* group1;
    int group1Start; // offset of group 1, -1 when empty
};

TEST(RegExpMatch, LeftmostFirstMatchAndGroups)
{
    // The leftmost start wins, then the first alternative that lets the rest succeed. For
    // "(a|ab)(c|bcd)" on "abcd" group 1 takes "a", 'c' fails against 'b', then "bcd" fits, so "ab"
    // is never needed. For "(a)*a" on "aa" the loop takes both bytes and gives the second back,
    // which leaves group 1 at offset 0.
    const MatchCase cases[] = {
        // Empty matches.
        {"", "", 0, "", "-", -1},
        {"", "abc", 0, "", "-", -1},
        {"x*", "abc", 0, "", "-", -1},
        {"x*", "", 0, "", "-", -1},
        {"(a*)?", "b", 0, "", "", 0},
        // Alternatives: first that lets the rest match, not the longest.
        {"a|ab", "ab", 0, "a", "-", -1},
        {"ab|a", "ab", 0, "ab", "-", -1},
        {"a\nb", "xb", 1, "b", "-", -1},
        {"x|y|z", "..z", 2, "z", "-", -1},
        {"(a|ab)(c|bcd)", "abcd", 0, "abcd", "a", 0},
        // A group reports its last pass, and nothing from an abandoned path.
        {"(a|b)+", "aab", 0, "aab", "b", 2},
        {"(ab)*c", "ababc", 0, "ababc", "ab", 2},
        {"(a)b|ac", "ac", 0, "ac", "-", -1},
        {"(ab)?c", "c", 0, "c", "-", -1},
        {"((a)(b))", "ab", 0, "ab", "ab", 0},
        {"(a)*a", "aa", 0, "aa", "a", 0}, // the pass given back records nothing
        {"(a|b)*b", "ab", 0, "ab", "a", 0},
        {"(x+)", "yxx", 1, "xx", "xx", 1},
        {"(a|b)(c*)$|a(b)", "ab", 0, "ab", "-", -1},
        // Repetition: greedy with give-back, operator on the last byte only.
        {"abc*", "ab", 0, "ab", "-", -1},
        {"abc*", "xabccc", 1, "abccc", "-", -1},
        {"abc+", "abab abcc", 5, "abcc", "-", -1},
        {"ab?c", "ac", 0, "ac", "-", -1},
        {"a.*b", "aXbYb", 0, "aXbYb", "-", -1},
        {"x+", "yxx", 1, "xx", "-", -1},
        {"a+a", "aaa", 0, "aaa", "-", -1},
        {"([a-c]*)c", "abcc", 0, "abcc", "abc", 0},
        {"ab\\.?c", "ab.c", 0, "ab.c", "-", -1},
        {"(a+)+b", "aaab", 0, "aaab", "aaa", 0},
        // Anchors: '^' and '$' anywhere in the pattern.
        {"^ab", "ab", 0, "ab", "-", -1},
        {"^ab", "xab", -1, "", "-", -1},
        {"a^b", "a^b", -1, "", "-", -1},
        {"a$", "aa", 1, "a", "-", -1},
        {"a$b", "a$b", -1, "", "-", -1},
        {"$", "abc", 3, "", "-", -1},
        {"x|^a", "ba", -1, "", "-", -1},
        // Word start and end.
        {"\\<ab", "cab ab", 4, "ab", "-", -1},
        {"ab\\>", "abc ab", 4, "ab", "-", -1},
        {"\\<", "  w", 2, "", "-", -1},
        {"\\>", "ab", 2, "", "-", -1},
        {"\\>", " ab", 0, "", "-", -1}, // needs no word before it
        {"\\<_1", "a_1 _1", 4, "_1", "-", -1},
        {"\\<\\>", "ab", -1, "", "-", -1},
        // Escapes: the next byte literally, no back-references.
        {"\\.", "a.b", 1, ".", "-", -1},
        {"\\n", "x\nn", 2, "n", "-", -1},
        {"(a)\\1", "aa a1", 3, "a1", "a", 3},
        {"\\*\\(", "a*(", 1, "*(", "-", -1},
        {"\\\\", "a\\", 1, "\\", "-", -1},
        {"]{}-", "x]{}-", 1, "]{}-", "-", -1},
        // Sets.
        {"[a-a]", "b a", 2, "a", "-", -1},
        {"[]a]+", "x]a]", 1, "]a]", "-", -1},
        {"[a-]+", "x-a-", 1, "-a-", "-", -1},
        {"[^]a]", "]ab", 2, "b", "-", -1},
        {"[-a]", "x-", 1, "-", "-", -1},
        {"[a-c-e]+", "xdcf", 1, "dc", "-", -1}, // second range starts at c
        {"[\\.]+", "a\\.", 1, "\\.", "-", -1},  // backslash is a member
        {"[^a-c]", "abcd", 3, "d", "-", -1},
        {"[^a]", "a", -1, "", "-", -1}, // never the terminating NUL
        {".", "", -1, "", "-", -1},
        {"a.c", "xa\nc", 1, "a\nc", "-", -1},
        // Bytes above 127 compare as unsigned.
        {"\xe6\xf8", "x\xe6\xf8", 1, "\xe6\xf8", "-", -1},
        {"[\xe0-\xff]+", "a\xe9\xff", 1, "\xe9\xff", "-", -1},
        {"[^\x01-\x7f]", "ab\x80", 2, "\x80", "-", -1},
        {"[a-\xff]", "\xc0", 0, "\xc0", "-", -1},
        // The system's patterns.
        {"-console", "hxr -burn x -console", 12, "-console", "-", -1},
        {"-console", "hxr -consol", -1, "", "-", -1},
        {Burn, "x -burn c:\\fw\\new.bin more", 2, "-burn c:\\fw\\new.bin", "c:\\fw\\new.bin", 8},
        {Burn, "x -burn  a.bin", -1, "", "-", -1},
        {Version, "1.10 13.02.12.11:08.26", 0, "1.10 13.02.12.11:08.26", "1.10", 0},
        {Version, "0007.3\t\tbeta", 0, "0007.3\t\tbeta", "7.3", 3},
        {Version, "v1.10", -1, "", "-", -1},
        {TwoDigits, "007", 0, "007", "07", 1},
        {TwoDigits, "0012", 0, "0012", "12", 2},
        {TwoDigits, "7", -1, "", "-", -1},
    };
    for (const auto& c : cases) {
        LogCapture log;
        RegExp rx(c.pattern);
        // Stops here because Match on an object without a program would log a warning of its own
        // and hide the cause.
        ASSERT_TRUE(rx.IsValid()) << c.pattern;
        int found = rx.Match(c.subject);
        EXPECT_EQ(found, c.start >= 0 ? 1 : 0) << c.pattern << " on " << c.subject;
        EXPECT_EQ(log.Text(), "") << c.pattern;
        // A failed match must leave no captures behind, and the offsets below cannot be computed
        // from null pointers.
        if (!found) {
            EXPECT_EQ(rx.CaptureStart(0), nullptr);
            continue;
        }
        // CaptureStart points into the subject itself, so subtracting the subject gives the
        // offset.
        EXPECT_EQ(rx.CaptureStart(0) - c.subject, c.start) << c.pattern << " on " << c.subject;
        EXPECT_EQ(Capture(rx, 0), c.whole) << c.pattern << " on " << c.subject;
        EXPECT_EQ(Capture(rx, 1), c.group1) << c.pattern << " on " << c.subject;
        if (c.group1Start >= 0)
            EXPECT_EQ(rx.CaptureStart(1) - c.subject, c.group1Start) << c.pattern;
        else
            EXPECT_EQ(rx.CaptureStart(1), nullptr) << c.pattern;
    }
}

TEST(RegExpMatch, GroupsAreNumberedByOpeningParenthesis)
{
    // Counting opening parentheses gives 1 for the outer group, 2 "(a)", 3 "(b(c))", 4 "(c)", 5
    // "(d)", 6 "(e)" and 7 "(x)". On "abce" group 5 is skipped by its '?' and 7 lies in the
    // alternative not taken. Groups 8 and 9 are not in the pattern and read as unset.
    RegExp rx("((a)(b(c)))(d)?(e)|(x)");
    ASSERT_EQ(rx.Match("abce"), 1);
    const char* expected[] = {"abce", "abc", "a", "bc", "c", "-", "e", "-", "-", "-"};
    for (int n = 0; n < RegExp::Captures; ++n) EXPECT_EQ(Capture(rx, n), expected[n]) << n;
    // Numbers outside 0 to 9 give null and do not index past the captures.
    EXPECT_EQ(rx.CaptureStart(-1), nullptr);
    EXPECT_EQ(rx.CaptureStart(10), nullptr);
    EXPECT_EQ(rx.CaptureEnd(10), nullptr);

    // A later match clears what the earlier one recorded.
    ASSERT_EQ(rx.Match("x"), 1);
    for (int n = 1; n < 7; ++n) EXPECT_EQ(Capture(rx, n), "-") << n;
    EXPECT_EQ(Capture(rx, 7), "x");
}

TEST(RegExpMatch, NestedGroupKeepsItsLastSuccessfulPass)
{
    RegExp rx("((a)|b)+");
    ASSERT_EQ(rx.Match("ab"), 1);
    EXPECT_EQ(Capture(rx, 1), "b");
    EXPECT_EQ(Capture(rx, 2), "a"); // from the first pass; the second took the other way
}

TEST(RegExpMatch, NineGroupsAllReported)
{
    // Nine is the highest group count that compiles, so this fills every numbered capture. The
    // dashes around the letters make the match start at offset 1 and end before the subject does.
    RegExp rx("(a)(b)(c)(d)(e)(f)(g)(h)(i)");
    ASSERT_EQ(rx.Match("-abcdefghi-"), 1);
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(Capture(rx, n), std::string(1, char('a' + n - 1)));
}

TEST(RegExpMatch, NullSubject)
{
    // The successful match leaves captures behind, so the null at the end proves that the refused
    // call cleared them.
    RegExp rx("a");
    ASSERT_EQ(rx.Match("a"), 1);
    LogCapture log;
    EXPECT_EQ(rx.Match(nullptr), 0);
    ExpectOneWarning(log, "NULL parameter");
    EXPECT_EQ(rx.CaptureStart(0), nullptr);
}

// The search hints (first byte, anchor, required literal) only skip hopeless
// attempts. A second top-level alternative that never matches ("a^b") turns
// every hint off without changing what the pattern matches, so both must
// agree on every subject.
TEST(RegExpMatch, HintsNeverChangeResults)
{
    // Many of these have no single byte they must start with, where a skip would be easiest to get
    // wrong: "a?bc" may start at 'a' or at 'b', and on "bcabc" it has to be found at offset 0.
    // Others can match nothing, so they succeed on the empty subject too.
    const char* patterns[] = {
        "abc",      "ab*c",        "b+c",       "^ab",     "^",       "^a*",
        "x*abc",    "a?bc",        "(a*|b)cde", "(x?y)zz", "a*",      "[0-9]*ab(de)fgh",
        ".*b",      "x*ab(cd)*ab", "(b?c)?abc", "a*ab*ab", "a?",      "a*b*",
        "-console", Burn,          Version,     Number,    TwoDigits,
    };
    const char* subjects[] = {
        "",
        "a",
        "abc",
        "xxabcabc",
        "zzabd",
        "abab",
        "aab",
        "bbc",
        "cde",
        "bcde",
        "yzz",
        "xyzz",
        "12abdefgh",
        "abdefg",
        "abcdab",
        "bcabc",
        "0012 x",
        "1.10 13.02.12.11:08.26",
        "p -burn /opt/fw/a.bin -console",
        "xaab",
    };
    for (const char* pattern : patterns) {
        RegExp hinted(pattern);
        // '|' binds loosest, so the whole pattern stays the first alternative and is tried first
        // at each start. The added one can never match, because '^' cannot hold after an 'a' has
        // been consumed, and it has no group that would shift the numbering.
        RegExp plain((std::string(pattern) + "|a^b").c_str());
        ASSERT_TRUE(hinted.IsValid() && plain.IsValid()) << pattern;
        for (const char* subject : subjects) {
            int found = hinted.Match(subject);
            ASSERT_EQ(found, plain.Match(subject)) << pattern << " on " << subject;
            for (int n = 0; n < RegExp::Captures; ++n) {
                // For const char* EXPECT_EQ compares addresses, not text. Both objects search the
                // same subject, so equal pointers mean equal positions, and groups that are unset
                // must be null in both.
                EXPECT_EQ(hinted.CaptureStart(n), plain.CaptureStart(n)) << pattern << " on " << subject;
                EXPECT_EQ(hinted.CaptureEnd(n), plain.CaptureEnd(n)) << pattern << " on " << subject;
            }
        }
    }
}

struct IterateCase {
    const char* pattern;
    const char* subject;
    std::vector<std::string> groups; // "\1" after Match and each NextMatch
};

TEST(RegExpNextMatch, ContinuesAfterThePreviousMatch)
{
    // Each search resumes where the last match ended. For TwoDigits on "0007 123" the first match
    // uses up "0007" with group "07", the next takes "12", and the "3" left over is too short. For
    // "^(a)" on "aab" the '^' holds at offsets 0 and 1, then fails to find an 'a' at 2.
    const IterateCase cases[] = {
        {Number, "1.10.3", {"1", "10", "3"}},
        {Number, "1.10 13.02.12.11:08.26", {"1", "10", "13", "02", "12", "11", "08", "26"}},
        {TwoDigits, "13.02.12.11:08.26", {"13", "02", "12", "11", "08", "26"}},
        {TwoDigits, "0007 123", {"07", "12"}},
        {Number, "none", {}},
        // '^' and word start match again where the search resumes.
        {"^(a)", "aab", {"a", "a"}},
        {"\\<([a-z])", "ab", {"a", "b"}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        RegExp rx(c.pattern);
        std::vector<std::string> seen;
        // An empty match would be found again without end, so the loop stops at 20 results; the
        // longest row here has 8.
        for (int found = rx.Match(c.subject); found && seen.size() < 20; found = rx.NextMatch())
            seen.push_back(Substituted(rx, "\\1"));
        EXPECT_EQ(seen, c.groups) << c.pattern << " on " << c.subject;
        EXPECT_EQ(log.Text(), "") << c.pattern;
    }
}

TEST(RegExpNextMatch, EmptyMatchIsFoundAgain)
{
    const char* subject = "abc";
    RegExp rx("x*");
    ASSERT_EQ(rx.Match(subject), 1);
    // NextMatch starts at the end of the previous match. For an empty match that is the same
    // position, so it returns the same result however often it is called. A loop over NextMatch
    // therefore needs a pattern that consumes something, or a bound of its own.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(rx.NextMatch(), 1);
        EXPECT_EQ(rx.CaptureStart(0), subject);
        EXPECT_EQ(rx.CaptureEnd(0), subject);
    }
}

TEST(RegExpNextMatch, WithoutPreviousMatchFails)
{
    // Two ways to have no previous match: a fresh object, and a Match that failed after an earlier
    // one had succeeded. The failure must forget the earlier success, or NextMatch would go on
    // from "12".
    RegExp rx(Number);
    {
        LogCapture log;
        EXPECT_EQ(rx.NextMatch(), 0);
        ExpectOneWarning(log, "Error in NextMatch");
    }
    ASSERT_EQ(rx.Match("12"), 1);
    ASSERT_EQ(rx.Match("ab"), 0);
    LogCapture log;
    EXPECT_EQ(rx.NextMatch(), 0);
    ExpectOneWarning(log, "Error in NextMatch");
}

struct SubstituteCase {
    const char* pattern;
    const char* subject;
    const char* templ;
    // The most bytes taken from each inserted capture, applied to every insertion separately. -1
    // takes the whole capture; 0 and -2 take nothing.
    int cap;
    const char* result;
};

TEST(RegExpSubstitute, ExpandsTemplate)
{
    // '&' and "\0" insert the whole match, "\1" to "\9" a group, while "\\" and "\&" give the
    // plain character. Any other backslash stays, also one at the very end. So the template \\\&\x
    // becomes \&\x, and \\1 becomes a backslash followed by the digit 1, not group 1.
    const SubstituteCase cases[] = {
        {Burn, "x -burn c:\\fw\\new.bin more", "\\1", 260, "c:\\fw\\new.bin"},
        {Burn, "-burn /opt/fw/hxr820b_v1.10.bin", "\\1", -1, "/opt/fw/hxr820b_v1.10.bin"},
        {Version, "1.10 13.02.12.11:08.26", "\\2", -1, "13.02.12.11:08.26"},
        {"([a-j]+)", "abcdefghij", "\\1", 3, "abc"},
        {"([a-j]+)", "abcdefghij", "<\\1|&>", 3, "<abc|abc>"}, // template text is never cut
        {"([a-j]+)", "abcdefghij", "<\\1>", 0, "<>"},
        {"([a-j]+)", "abcdefghij", "<\\1>", 10, "<abcdefghij>"},
        {"([a-j]+)", "abcdefghij", "<\\1>", -2, "<>"},
        {"b(c)", "abcd", "&\\0\\1", -1, "bcbcc"},
        {"b(c)", "abcd", "[\\2\\9]", -1, "[]"}, // unset groups insert nothing
        {"(a)|b", "b", "[\\1]", -1, "[]"},
        {"b", "abc", "\\\\\\&\\x", -1, "\\&\\x"},
        {"b", "abc", "\\n\\", -1, "\\n\\"},
        {"b", "abc", "\\\\1", -1, "\\1"},
        {"b", "abc", "", -1, ""},
        {"x*", "abc", "[&]", -1, "[]"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        RegExp rx(c.pattern);
        // Has to stop the test on failure, since Substituted returns a buffer that is filled from
        // this match.
        ASSERT_EQ(rx.Match(c.subject), 1) << c.pattern;
        EXPECT_EQ(Substituted(rx, c.templ, c.cap), c.result) << c.pattern << " / " << c.templ << " cap " << c.cap;
        EXPECT_EQ(log.Text(), "");
    }
}

TEST(RegExpSubstitute, NullArguments)
{
    RegExp rx("a");
    // A match is in place, so the null argument is the sole reason for the refusal.
    ASSERT_EQ(rx.Match("a"), 1);
    char out[8] = "keep";
    {
        LogCapture log;
        rx.Substitute(nullptr, out, -1);
        ExpectOneWarning(log, "NULL parm to regsub");
        EXPECT_STREQ(out, "keep");
    }
    LogCapture log;
    rx.Substitute("&", nullptr, -1);
    ExpectOneWarning(log, "NULL parm to regsub");
}

TEST(RegExpSubstitute, SubjectChangedAfterMatchStopsAtTheDamage)
{
    char subject[] = "xabcdef";
    RegExp rx("([a-z]+)");
    ASSERT_EQ(rx.Match(subject), 1);
    // The capture still spans seven bytes, but the subject now ends after "xabc". Substitute
    // copies those four, meets the NUL with bytes still due, logs and gives up, so the closing '>'
    // is never written.
    subject[4] = '\0';

    char out[32];
    // The filler shows up in the comparison if the terminator is missing after the early stop.
    std::fill(std::begin(out), std::end(out), 'Z');
    LogCapture log;
    rx.Substitute("<\\1>", out, -1);
    ExpectOneWarning(log, "damaged match string");
    EXPECT_STREQ(out, "<xabc");

    // Cut before the damage: nothing to notice.
    log.Clear();
    // A cap of 4 takes offsets 0 to 3 and never reads the NUL at offset 4, so the template is
    // completed.
    rx.Substitute("<\\1>", out, 4);
    EXPECT_STREQ(out, "<xabc>");
    EXPECT_EQ(log.Text(), "");
}

TEST(RegExpSafety, DeepRecursionFailsOnceInsteadOfOverflowing)
{
    // The long subject does fit the pattern, so the 0 comes from the depth guard and not from a
    // mismatch. A single warning shows that the search ends there and does not run into the guard
    // again from the following start positions.
    RegExp rx("(a|b)+c");
    std::string longSubject(200000, 'a');
    longSubject += 'c';
    {
        LogCapture log;
        EXPECT_EQ(rx.Match(longSubject.c_str()), 0);
        ExpectOneWarning(log, "regexp too deep");
        EXPECT_EQ(rx.CaptureStart(0), nullptr);
    }
    // The guard is per call, and ordinary subjects stay far below it.
    std::string subject = std::string(1000, 'b') + "c";
    LogCapture log;
    ASSERT_EQ(rx.Match(subject.c_str()), 1);
    EXPECT_EQ(Capture(rx, 0), subject);
    EXPECT_EQ(Capture(rx, 1), "b");
    EXPECT_EQ(log.Text(), "");
}

TEST(RegExpSafety, StepLimitEndsHopelessBacktracking)
{
    // Exponential in the number of a's without a limit.
    RegExp rx("(a+)+b");
    // Forty a's can be split into non-empty runs in 2 to the power 39 ways, and with no 'b' every
    // one of them fails. The limit turns that into a quick failure with one warning.
    rx.SetStepLimit(100000);
    std::string subject(40, 'a');
    {
        LogCapture log;
        EXPECT_EQ(rx.Match(subject.c_str()), 0);
        ExpectOneWarning(log, "regexp step limit");
    }
    // The budget is per Match call: an easy subject still matches.
    LogCapture log;
    ASSERT_EQ(rx.Match("xaab"), 1);
    EXPECT_EQ(Capture(rx, 0), "aab");
    EXPECT_EQ(log.Text(), "");
}

TEST(RegExpSafety, StepLimitLeavesOrdinaryResultsAlone)
{
    RegExp limited(Number);
    limited.SetStepLimit(1000);
    std::vector<std::string> seen;
    // Uses the eight numbers from the iteration table. A limit that cut in too early would end the
    // loop and leave the list short.
    for (int found = limited.Match("1.10 13.02.12.11:08.26"); found; found = limited.NextMatch())
        seen.push_back(Capture(limited, 1));
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "10", "13", "02", "12", "11", "08", "26"}));
}

// Start positions whose byte cannot begin a match are skipped without an
// attempt, yet each still costs the step the attempt cost: the limit at which
// a match is found stays where it was.
TEST(RegExpSafety, SkippedStartPositionsStillCountAsSteps)
{
    struct Case {
        const char* pattern;
        const char* subject;
        unsigned long least; // smallest limit that still finds the match
    };
    const Case cases[] = {
        {Number, "........12", 12},
        {TwoDigits, "a.b.c.d.e.13", 12},
    };
    for (const Case& c : cases) {
        RegExp rx(c.pattern);
        // One step below the smallest sufficient limit must fail, and that limit itself must
        // succeed. A change of the count in either direction therefore breaks one of the two
        // checks. The limit may be changed between matches on the same object.
        rx.SetStepLimit(c.least - 1);
        {
            LogCapture log;
            EXPECT_EQ(rx.Match(c.subject), 0) << c.pattern;
            ExpectOneWarning(log, "regexp step limit");
        }
        rx.SetStepLimit(c.least);
        LogCapture log;
        ASSERT_EQ(rx.Match(c.subject), 1) << c.pattern;
        // Both subjects end in the two digits that group 1 must hold, so the last two characters
        // are the expected text.
        EXPECT_EQ(Capture(rx, 1), std::string(c.subject).substr(std::strlen(c.subject) - 2));
        EXPECT_EQ(log.Text(), "");
    }
}

// Sets are tested through membership maps: bytes above 127 and complements
// behave as members listed in the pattern, and the subject end is in none.
TEST(RegExpMatch, SetsCoverEveryByteValue)
{
    RegExp high("[\x80-\xff]+");
    ASSERT_TRUE(high.IsValid());
    // The literal is split because a hex escape takes all hex digits that follow: "\xffc" would be
    // read as one oversized character.
    ASSERT_EQ(high.Match("ab\x80\xfe\xff"
                         "c"),
              1);
    EXPECT_EQ(Capture(high, 0), "\x80\xfe\xff");

    RegExp notA("x[^a]*");
    // Split for the same reason, as 'a' and 'b' are hex digits too. The star runs over 0x01, 'b'
    // and 0xff and stops at the 'a'.
    ASSERT_EQ(notA.Match("x\x01"
                         "b\xff"
                         "a"),
              1);
    EXPECT_EQ(Capture(notA, 0), "x\x01"
                                "b\xff");
    ASSERT_EQ(notA.Match("x"), 1);
    EXPECT_EQ(Capture(notA, 0), "x");

    RegExp digitThenNot("[0-9][^0-9]");
    // '1' is followed by a digit, and '2' by the end of the subject. In "a12b" the attempt at '1'
    // fails the same way, and the one at '2' succeeds with "2b".
    EXPECT_EQ(digitThenNot.Match("12"), 0); // the end matches no complement
    ASSERT_EQ(digitThenNot.Match("a12b"), 1);
    EXPECT_EQ(Capture(digitThenNot, 0), "2b");
}

TEST(RegExpThreads, TwoObjectsInTwoThreadsDoNotDisturbEachOther)
{
    // Both threads may add to the count, so it is atomic. They only count errors, and the one
    // assertion runs after they have ended.
    std::atomic<int> wrong{0};
    // Each thread builds its own RegExp, because Match and NextMatch change the object's state.
    // What is tested is that nothing is shared between objects, not that one object can be shared.
    auto numbers = [&wrong] {
        RegExp rx(Number);
        for (int i = 0; i < 3000; ++i) {
            std::string joined;
            for (int found = rx.Match("1.10 13.02.12.11:08.26"); found; found = rx.NextMatch())
                joined += Substituted(rx, "\\1") + ",";
            if (joined != "1,10,13,02,12,11,08,26,") ++wrong;
        }
    };
    auto burn = [&wrong] {
        RegExp rx(Burn);
        for (int i = 0; i < 3000; ++i) {
            if (rx.Match("hxr -console -burn /opt/fw/hxr820b_v1.10.bin -currentcalib") != 1 ||
                Substituted(rx, "\\1", 260) != "/opt/fw/hxr820b_v1.10.bin")
                ++wrong;
            // Alternates a hit with a miss on the same object, so captures left from the hit must
            // not turn the miss into a match.
            if (rx.Match("hxr -console") != 0) ++wrong;
        }
    };
    std::thread first(numbers);
    std::thread second(burn);
    // Both joins have to come before wrong goes out of scope, since the lambdas refer to it;
    // destroying a thread that is still joinable would end the program.
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
