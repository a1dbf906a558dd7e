/*
 * Builds small XML documents through a cursor, then checks the tree, the return codes and the
 * logged messages. Tests mostly call StartTag, EndTag and the Add calls, and compare the outcome
 * as one string from Render, which shows names, attributes, text and child order together. A
 * LogCapture has to exist before the calls whose messages it is asked about, and an
 * AllocationFailure makes a chosen allocation fail until its scope ends. One fixture starts from a
 * tree built in memory. The other loads a temporary file with limits so low that parts of it are
 * read only when a cursor call asks for them.
 */
#include "common/LogCapture.h"
#include "xml/xml.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Compact form of a subtree: name, [attributes], (text) when present, {children}.
std::string Render(const xmlnode* node)
{
    // A node can lose its name through Init(nullptr), and a std::string must not be built from a
    // null pointer, hence the placeholder.
    std::string out = node->Name() ? node->Name() : "?";
    if (node->FirstAttribute()) {
        out += "[";
        for (const xmlattr* a = node->FirstAttribute(); a; a = a->Next()) {
            if (a != node->FirstAttribute()) out += ",";
            out += std::string(a->Name()) + "=" + a->Value();
        }
        out += "]";
    }
    // The stored length is used because text may hold NUL bytes. Empty but present text gives
    // "()", while a node without text adds nothing.
    if (node->Text()) out += "(" + std::string(node->Text(), node->TextLength()) + ")";
    if (node->FirstChild()) {
        out += "{";
        for (const xmlnode* c = node->FirstChild(); c; c = c->Next()) {
            if (c != node->FirstChild()) out += ",";
            // One call level per tree level, so this suits only shallow trees. The test with
            // 300000 levels measures the output of WriteNode instead.
            out += Render(c);
        }
        out += "}";
    }
    return out;
}

// Makes allocation failures from the library's test hook undone even when a test fails.
struct AllocationFailure {
    // Counting starts here and is 1-based: allocations made before this object exists do not
    // count, and 1 fails the very next one. Passing 0 switches the hook off.
    explicit AllocationFailure(int nth) { XmlFailAllocation(nth); }
    ~AllocationFailure() { XmlFailAllocation(0); }
};

// A document holding: root{a(1),b(2),a(3)} with the cursor on root.
class XmlTreeDoc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // AddTextElement returns the cursor to root after each call, so the three elements become
        // siblings. A failed assertion here keeps the test body from running.
        ASSERT_EQ(doc.StartTag("root"), 1);
        ASSERT_EQ(doc.AddTextElement("a", "1"), 1);
        ASSERT_EQ(doc.AddTextElement("b", "2"), 1);
        ASSERT_EQ(doc.AddTextElement("a", "3"), 1);
    }
    xmltree doc;
};

TEST(XmlTree, NewDocumentIsEmpty)
{
    LogCapture log;
    xmltree doc;
    // Before the first StartTag there is neither a root nor a cursor element, and the calls below
    // must report failure instead of following a null pointer.
    EXPECT_EQ(doc.CurrentName(), nullptr);
    EXPECT_EQ(doc.Root(), nullptr);
    EXPECT_EQ(doc.Find("x"), nullptr);
    EXPECT_TRUE(log.Contains(" W No xmltree in find\n"));

    // Filled beforehand so that the empty string afterwards proves the failing GetText wrote the
    // terminator itself.
    char out[8] = "keep";
    EXPECT_EQ(doc.GetText(nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(doc.SetAttribute("k", "v"));
    EXPECT_EQ(doc.Cd("x"), 0);
    EXPECT_TRUE(log.Contains(" W No such tag x\n"));
    EXPECT_EQ(doc.Cd(".."), 0);
    EXPECT_TRUE(log.Contains(" W Doing a cd.. on ROOT\n"));
    EXPECT_EQ(doc.EndTag(), 0);
    EXPECT_TRUE(log.Contains(" W Cannot end root\n"));
}

TEST(XmlTree, EndTagAtRootFailsAndStays)
{
    LogCapture log;
    xmltree doc;
    ASSERT_EQ(doc.StartTag("r"), 1);
    EXPECT_EQ(doc.EndTag(), 0);
    EXPECT_TRUE(log.Contains(" W Cannot end root\n"));
    EXPECT_STREQ(doc.CurrentName(), "r");
}

TEST(XmlTree, CursorBuildsInOrderAndNeverMakesASecondRoot)
{
    xmltree doc;
    ASSERT_EQ(doc.StartTag("a"), 1);
    ASSERT_EQ(doc.StartTag("b"), 1);
    ASSERT_EQ(doc.StartTag("c"), 1);
    EXPECT_STREQ(doc.CurrentName(), "c");
    // The cursor goes from c to b and then to a, so d becomes a sibling of b rather than a child
    // of c.
    ASSERT_EQ(doc.EndTag(), 1);
    ASSERT_EQ(doc.EndTag(), 1);
    ASSERT_EQ(doc.StartTag("d"), 1);
    ASSERT_EQ(doc.EndTag(), 1);
    EXPECT_STREQ(doc.CurrentName(), "a");
    ASSERT_EQ(doc.StartTag("e"), 1); // below the root, not beside it
    EXPECT_EQ(Render(doc.Root()), "a{b{c},d,e}");

    xmlnode* b = doc.Root()->FirstChild();
    EXPECT_EQ(doc.Root()->Parent(), nullptr);
    EXPECT_EQ(b->Parent(), doc.Root());
    EXPECT_EQ(b->FirstChild()->Parent(), b);
    EXPECT_TRUE(b->flags & Valid);
}

struct NameCase {
    const char* name;
    int result;
    const char* log;    // expected log text, "" for none
    const char* stored; // stored name when accepted
};

// The first character has a stricter rule than the rest: digits and '.' are refused there but
// accepted later, as in "-x_1.2". The log gives the character code in hex, so '1' shows as 31, and
// control characters have a message of their own. An empty name fails without a message. The \xC6
// literals are split because the 'b' after it would otherwise be read as another hex digit.
const NameCase NameCases[] = {
    {"1abc", 0, " W Invalid first char 31 ('1')\n", nullptr},
    {"0", 0, " W Invalid first char 30 ('0')\n", nullptr},
    {".x", 0, " W Invalid first char 2E ('.')\n", nullptr},
    {"a b", 0, " W Invalid TAG char 20\n", nullptr},
    {"a\tb", 0, " W Chars below 0x20\n", nullptr},
    {"a\nb", 0, " W Chars below 0x20\n", nullptr},
    {"a<b", 0, " W Invalid TAG char 3C\n", nullptr},
    {"a>b", 0, " W Invalid TAG char 3E\n", nullptr},
    {"a\\b", 0, " W Invalid TAG char 5C\n", nullptr},
    {"a/b", 0, " W Invalid TAG char 2F\n", nullptr},
    {"a:b", 0, " W Invalid TAG char 3A\n", nullptr},
    {"a*b", 0, " W Invalid TAG char 2A\n", nullptr},
    {"a&b", 0, " W Invalid TAG char 26\n", nullptr},
    {"", 0, "", nullptr},
    {"\xC6"
     "ble",
     1, "",
     "\xC6"
     "ble"},
    {"it's", 1, "", "it&apos;s"},
    {"say\"", 1, "", "say&quot;"},
    {"-x_1.2", 1, "", "-x_1.2"},
    {"x\x7F", 1, "", "x\x7F"},
};

TEST(XmlTree, StartTagChecksAndEscapesNames)
{
    for (const NameCase& c : NameCases) {
        SCOPED_TRACE(c.name);
        // A fresh log and document for each case, so a message or root left by an earlier name
        // cannot satisfy a later check.
        LogCapture log;
        xmltree doc;
        EXPECT_EQ(doc.StartTag(c.name), c.result);
        // An empty expectation needs the whole log to be empty, since looking for an empty string
        // in it would prove nothing.
        if (*c.log)
            EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        else
            EXPECT_EQ(log.Text(), "");
        if (c.result)
            EXPECT_STREQ(doc.CurrentName(), c.stored);
        else
            EXPECT_EQ(doc.Root(), nullptr);
    }
}

// An element keeps its name in its own block when the name fits there, and
// takes a separate one when a new name does not.
TEST(XmlTree, InitReplacesTheNameOfAnElementInTheTree)
{
    xmltree doc;
    ASSERT_EQ(doc.StartTag("root"), 1);
    ASSERT_EQ(doc.StartTag("ab"), 1);
    xmlnode* child = doc.Current();
    // 300 characters do not fit the block made for "ab", so this forces the separate name block.
    // The shorter names that follow must then replace the long one completely.
    const std::string longName(300, 'n');
    child->Init(longName.c_str(), 0);
    EXPECT_EQ(child->Name(), longName);
    child->Init("x'", 0);
    EXPECT_STREQ(child->Name(), "x&apos;");
    child->Init("y", RawName);
    EXPECT_STREQ(child->Name(), "y");
    // A null name removes the old one and clears Valid, but the element stays in the tree as the
    // cursor, so the next StartTag still adds below it.
    child->Init(nullptr, 0);
    EXPECT_EQ(child->Name(), nullptr);
    EXPECT_EQ(child->flags & Valid, 0u);
    ASSERT_EQ(doc.StartTag(longName.c_str()), 1);
    EXPECT_EQ(doc.CurrentName(), longName);
    // The lengths limit how much of each string is taken: 3 bytes of "value" are stored as "val".
    EXPECT_TRUE(doc.Current()->AddAttribute("k", 1, "value", 3));
    EXPECT_STREQ(doc.Current()->FirstAttribute()->Name(), "k");
    EXPECT_STREQ(doc.Current()->FirstAttribute()->Value(), "val");
}

TEST(XmlTree, RawNameIsStoredUncheckedAndUnescaped)
{
    LogCapture log;
    xmltree doc;
    // Without RawName this would already be refused for its leading '1'. With the flag, the space,
    // the angle brackets and the quote are kept as they are.
    ASSERT_EQ(doc.StartTag("1 <x'>", RawName), 1);
    EXPECT_STREQ(doc.CurrentName(), "1 <x'>");
    EXPECT_EQ(log.Text(), "");
}

TEST(XmlTree, EscapedNameIsFoundOnlyAsStored)
{
    xmltree doc;
    ASSERT_EQ(doc.StartTag("r"), 1);
    ASSERT_EQ(doc.AddTextElement("it's", "x"), 1);
    // Find compares its argument with the stored form and does not escape it first, so a caller
    // has to pass the escaped spelling.
    EXPECT_EQ(doc.Find("it's"), nullptr);
    xmlnode* found = doc.Find("it&apos;s");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->Text(), "x");
}

TEST_F(XmlTreeDoc, FindAndCdTakeTheFirstOfEqualNames)
{
    // Both a elements match. The text "1" shows that the earlier one in document order wins, and
    // Cd below must land on the same node.
    xmlnode* a = doc.Find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->Text(), "1");
    EXPECT_EQ(doc.Find("A"), nullptr); // case matters

    ASSERT_EQ(doc.Cd("a"), 1);
    EXPECT_EQ(doc.Current(), a);
    ASSERT_EQ(doc.Cd(".."), 1);
    EXPECT_STREQ(doc.CurrentName(), "root");
}

TEST_F(XmlTreeDoc, FindAndCdFailures)
{
    LogCapture log;
    EXPECT_EQ(doc.Find("zz"), nullptr);
    EXPECT_EQ(log.Text(), ""); // no match is not logged

    EXPECT_EQ(doc.Cd("zz"), 0);
    EXPECT_TRUE(log.Contains(" W No such tag zz\n"));
    EXPECT_STREQ(doc.CurrentName(), "root");

    EXPECT_EQ(doc.Cd(".."), 0);
    EXPECT_TRUE(log.Contains(" W Doing a cd.. on ROOT\n"));

    // Element b has text but no children. A search there logs a debug message, unlike the search
    // in root above, which had children to compare and found no match.
    ASSERT_EQ(doc.Cd("b"), 1);
    log.Clear();
    EXPECT_EQ(doc.Find("x"), nullptr);
    EXPECT_TRUE(log.Contains(" D No children\n"));
    EXPECT_EQ(doc.Cd("x"), 0);
    EXPECT_TRUE(log.Contains(" W No such tag x\n"));
    EXPECT_STREQ(doc.CurrentName(), "b");
}

TEST_F(XmlTreeDoc, SetAttributeRefusesDuplicatesAndBadNames)
{
    LogCapture log;
    EXPECT_TRUE(doc.SetAttribute("k", "1"));
    EXPECT_TRUE(doc.SetAttribute("j", "2"));
    // The duplicate is refused without overwriting, so k still has the value 1 in the rendering
    // below.
    EXPECT_FALSE(doc.SetAttribute("k", "3"));
    EXPECT_TRUE(log.Contains(" W Attribute 'k' already exists in tag 'root'\n"));
    // Attribute names pass the same character check as tag names: ':' is 0x3A.
    EXPECT_FALSE(doc.SetAttribute("x:y", "4"));
    EXPECT_TRUE(log.Contains(" W Invalid TAG char 3A\n"));

    // The third argument picks a child of the cursor element. Duplicates are judged per element,
    // so k may exist on both root and b.
    EXPECT_TRUE(doc.SetAttribute("k", "on b", "b"));
    EXPECT_FALSE(doc.SetAttribute("k", "none", "missing"));
    EXPECT_EQ(Render(doc.Root()), "root[k=1,j=2]{a(1),b[k=on b](2),a(3)}");
}

TEST_F(XmlTreeDoc, GetAttribute)
{
    ASSERT_TRUE(doc.SetAttribute("k", "value"));
    ASSERT_TRUE(doc.SetAttribute("k", "on b", "b"));

    char out[16];
    EXPECT_TRUE(doc.GetAttribute("k", out, sizeof out));
    EXPECT_STREQ(out, "value");
    // The size includes the terminator, so 4 leaves room for three characters: "value" becomes
    // "val", and the call still succeeds.
    EXPECT_TRUE(doc.GetAttribute("k", out, 4));
    EXPECT_STREQ(out, "val");
    // A size of -1 means no limit, which makes the caller responsible for a large enough buffer.
    // "on b" needs 5 bytes of the 16.
    EXPECT_TRUE(doc.GetAttribute("k", out, -1, "b"));
    EXPECT_STREQ(out, "on b");
    EXPECT_TRUE(doc.GetAttribute("k", nullptr, 0)); // presence only

    // The two failures treat the buffer differently. A missing attribute leaves it alone, while a
    // missing child element empties it, unless the size is 0 and there is no room even for the
    // terminator.
    std::strcpy(out, "untouched");
    EXPECT_FALSE(doc.GetAttribute("nope", out, sizeof out));
    EXPECT_STREQ(out, "untouched");
    EXPECT_FALSE(doc.GetAttribute("k", out, sizeof out, "missing"));
    EXPECT_STREQ(out, "");
    std::strcpy(out, "untouched");
    EXPECT_FALSE(doc.GetAttribute("k", out, 0, "missing"));
    EXPECT_STREQ(out, "untouched");
}

TEST(XmlTree, AttributesKeepDuplicatesAndOrderWhenAddedDirectly)
{
    xmlnode node;
    node.Init("n", 0);
    // AddAttribute on a node skips the duplicate and name checks that SetAttribute makes on a
    // document, so repeated and malformed names are stored in the order they were added.
    ASSERT_TRUE(node.AddAttribute("x", "1"));
    ASSERT_TRUE(node.AddAttribute("x", "2"));
    ASSERT_TRUE(node.AddAttribute("1 bad", ""));
    EXPECT_EQ(Render(&node), "n[x=1,x=2,1 bad=]");
    char out[4];
    // With two attributes called x, the lookup returns the value of the one added first.
    EXPECT_TRUE(node.FindAttribute("x", out, sizeof out));
    EXPECT_STREQ(out, "1");
}

TEST(XmlTree, EmptyTextIsPresentForANamedChildOnly)
{
    xmltree doc;
    ASSERT_EQ(doc.StartTag("r"), 1);
    ASSERT_EQ(doc.AddTextElement("e", ""), 1);
    xmlnode* e = doc.Find("e");
    ASSERT_NE(e, nullptr);
    // Empty text is a non-null pointer with length 0, which keeps it distinct from an element that
    // never had text.
    ASSERT_NE(e->Text(), nullptr);
    EXPECT_EQ(e->TextLength(), 0);

    char out[8] = "x";
    EXPECT_EQ(doc.GetText("e", out, sizeof out), 1);
    EXPECT_STREQ(out, "");
    // The same element now gives 0, because a null name reads the cursor's own text and there an
    // empty text counts as none. The buffer is emptied either way.
    ASSERT_EQ(doc.Cd("e"), 1);
    std::strcpy(out, "x");
    EXPECT_EQ(doc.GetText(nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(XmlTree, GetTextWithoutTextFails)
{
    xmltree doc;
    ASSERT_EQ(doc.StartTag("r"), 1);
    ASSERT_EQ(doc.StartTag("c"), 1);
    ASSERT_EQ(doc.EndTag(), 1);
    char out[8] = "x";
    EXPECT_EQ(doc.GetText("c", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // The buffer is refilled before each call, so an earlier clearing cannot hide a failure that
    // leaves old content behind.
    std::strcpy(out, "x");
    EXPECT_EQ(doc.GetText("missing", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "x");
    EXPECT_EQ(doc.GetText(nullptr, out, sizeof out), 0); // the root has no text
    EXPECT_STREQ(out, "");
}

struct SizeCase {
    // Passed to GetText as the buffer size. A positive value counts the terminator, -1 sets no
    // limit and 0 forbids writing.
    int n;
    const char* expected; // nullptr: the buffer is left alone
};

TEST(XmlTree, GetTextCopiesBySizeConvention)
{
    // The text has 15 characters, so 16 is the smallest size that holds it whole. 15 drops the
    // last character, 12 keeps eleven, and 1 leaves only the terminator.
    const SizeCase cases[] = {
        {12, "12345678901"}, {-1, "123456789012345"}, {16, "123456789012345"}, {15, "12345678901234"}, {1, ""},
        {0, nullptr},
    };
    xmltree doc;
    ASSERT_EQ(doc.StartTag("r"), 1);
    ASSERT_EQ(doc.AddTextElement("t", "123456789012345"), 1);
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.n);
        char out[32];
        // The '#' filling reveals stray writes, and the NUL in the last byte bounds any string
        // read should the call write no terminator.
        std::memset(out, '#', sizeof out);
        out[31] = '\0';
        // Truncation is not a failure: the result is 1 for every size, including 0, where nothing
        // is copied.
        EXPECT_EQ(doc.GetText("t", out, c.n), 1);
        if (c.expected) {
            EXPECT_STREQ(out, c.expected);
            EXPECT_EQ(out[std::strlen(c.expected) + 1], '#'); // nothing written past the NUL
        } else {
            EXPECT_EQ(out[0], '#');
        }
    }
}

struct IntCase {
    const char* text;
    int result;
    // For a failed read this is the value the variable had before the call, since the output must
    // not be touched.
    std::int32_t value;
};

TEST(XmlTree, GetIntReadsLikePercentI)
{
    // The prefix selects the base: 0x for hex, a leading 0 for octal, otherwise decimal. Leading
    // blanks are skipped and reading stops at the first character that is no digit of that base,
    // so "12abc" gives 12. Without a single digit the call fails, as for "-" and "0x". 0xFFFFFFFF
    // saturates to INT32_MAX rather than wrapping to -1. In "000000000000017" the first 11
    // characters are all zeros, so the result is 0.
    const IntCase cases[] = {
        {"42", 1, 42},
        {"010", 1, 8},
        {"0x1F", 1, 31},
        {"0X1f", 1, 31},
        {" \t-42", 1, -42},
        {"+7", 1, 7},
        {"0", 1, 0},
        {"08", 1, 0}, // octal stops at the 8
        {"12abc", 1, 12},
        {"2147483647", 1, INT32_MAX},
        {"-2147483648", 1, INT32_MIN},
        {"99999999999", 1, INT32_MAX},  // beyond 32 bits: saturated
        {"-99999999999", 1, INT32_MIN}, // 11 characters reach the parser
        {"0xFFFFFFFF", 1, INT32_MAX},
        {"000000000000017", 1, 0}, // only the first 11 characters are read
        {"abc", 0, -5},
        {"", 0, -5},
        {"-", 0, -5},
        {"- 1", 0, -5},
        {"0x", 0, -5},
        {"0xg", 0, -5},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        xmltree doc;
        ASSERT_EQ(doc.StartTag("r"), 1);
        ASSERT_EQ(doc.AddTextElement("v", c.text), 1);
        // None of the texts reads as -5, so finding it afterwards means nothing was stored.
        std::int32_t value = -5;
        EXPECT_EQ(doc.GetInt("v", value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

TEST(XmlTree, GetBoolIsTrueForAnyNonZeroNumber)
{
    // The text is read as a number and reduced to 0 or 1, so "2" and "-1" both give 1. The
    // starting value 7 can therefore survive only a failed read.
    const IntCase cases[] = {
        {"2", 1, 1}, {"1", 1, 1}, {"0", 1, 0}, {"-1", 1, 1}, {"0x0", 1, 0}, {"abc", 0, 7},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        xmltree doc;
        ASSERT_EQ(doc.StartTag("r"), 1);
        ASSERT_EQ(doc.AddTextElement("v", c.text), 1);
        std::uint8_t flag = 7;
        EXPECT_EQ(doc.GetBool("v", flag), c.result);
        EXPECT_EQ(flag, c.value);
    }
    xmltree doc;
    ASSERT_EQ(doc.StartTag("r"), 1);
    std::uint8_t flag = 7;
    EXPECT_EQ(doc.GetBool("missing", flag), 0);
    EXPECT_EQ(flag, 7);
}

TEST(XmlTree, IntAndBoolElements)
{
    xmltree doc;
    ASSERT_EQ(doc.StartTag("r"), 1);
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the minimum cannot
    // be spelled as one negated int literal.
    EXPECT_EQ(doc.AddIntElement("i", -2147483647 - 1), 1);
    EXPECT_EQ(doc.AddIntElement("j", 12345), 1);
    EXPECT_EQ(doc.AddBoolElement("t", 1), 1);
    EXPECT_EQ(doc.AddBoolElement("f", 0), 1);
    EXPECT_EQ(Render(doc.Root()), "r{i(-2147483648),j(12345),t(1),f(0)}");
    EXPECT_STREQ(doc.CurrentName(), "r");
}

TEST(XmlTree, AddTextElementWithABadNameLeavesTheCursor)
{
    LogCapture log;
    xmltree doc;
    ASSERT_EQ(doc.StartTag("r"), 1);
    // The name is refused before a child exists, so the cursor must not move. Otherwise later
    // elements would end up under the wrong parent.
    EXPECT_EQ(doc.AddTextElement("1x", "t"), 0);
    EXPECT_STREQ(doc.CurrentName(), "r");
    EXPECT_EQ(Render(doc.Root()), "r");
}

TEST(XmlTree, AddContentAppendsAndReplaces)
{
    xmlnode node;
    node.Init("n", 0);
    ASSERT_NE(node.AddContent("ab", 2, false), nullptr);
    // The last argument chooses between appending (true) and replacing (false). The result points
    // to the whole text, not just the new piece, so it reads "abcd" here.
    char* text = node.AddContent("cd", 2, true);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(node.TextLength(), 4);
    EXPECT_STREQ(node.AddContent("cd", 2, false), "cd");
    EXPECT_EQ(node.TextLength(), 2);

    // Bytes are counted, not read up to a NUL.
    EXPECT_NE(node.AddContent("x\0y", 3, true), nullptr);
    EXPECT_EQ(std::string(node.Text(), node.TextLength()), std::string("cdx\0y", 5));

    xmlnode empty;
    empty.Init("e", 0);
    // A null source is accepted with a count of 0 and produces present but empty text.
    ASSERT_NE(empty.AddContent(nullptr, 0, false), nullptr);
    EXPECT_STREQ(empty.Text(), "");
    EXPECT_EQ(empty.TextLength(), 0);
}

TEST(XmlTree, AddContentCopesWithManyPiecesAndItsOwnText)
{
    xmlnode node;
    node.Init("n", 0);
    std::string expected;
    // Adding one byte at a time makes the text outgrow its storage again and again, and the bytes
    // already stored have to survive each growth.
    for (int i = 0; i < 20000; ++i) {
        char piece = static_cast<char>('a' + i % 26);
        ASSERT_NE(node.AddContent(&piece, 1, true), nullptr);
        expected += piece;
    }
    EXPECT_EQ(std::string(node.Text(), node.TextLength()), expected);

    ASSERT_NE(node.AddContent("abc", 3, false), nullptr);
    // The source lies inside the node's own text, so growing the block could leave the pointer
    // stale before the copy is made.
    ASSERT_NE(node.AddContent(node.Text(), node.TextLength(), true), nullptr); // may move the block
    EXPECT_STREQ(node.Text(), "abcabc");
    // Source and destination overlap: two bytes from offset 1 of "abcabc" move to the front and
    // become the whole text.
    ASSERT_NE(node.AddContent(node.Text() + 1, 2, false), nullptr);
    EXPECT_STREQ(node.Text(), "bc");
}

TEST(XmlTree, AddContentRefusesACountNoLengthCanHold)
{
    LogCapture log;
    xmlnode node;
    node.Init("n", 0);
    ASSERT_NE(node.AddContent("ab", 2, false), nullptr);
    // Two bytes are stored already, and 2 + 2147483646 is one more than INT32_MAX. The count must
    // be refused before the source is read, since "x" has only two bytes. The failure also
    // discards the old "ab".
    EXPECT_EQ(node.AddContent("x", INT32_MAX - 1, true), nullptr);
    EXPECT_TRUE(log.Contains(" C Error in malloc 2147483646\n"));
    EXPECT_EQ(node.Text(), nullptr);
    EXPECT_EQ(node.AddContent("x", -1, false), nullptr);
    EXPECT_EQ(node.Text(), nullptr);
}

struct AllocCase {
    const char* what;
    int nth;                           // the allocation that fails
    std::vector<const char*> messages; // logged, in this order
};

// The document's operations when memory runs out at each allocation they make.
TEST(XmlTree, StartTagWhenMemoryRunsOut)
{
    // A child takes two allocations, the element and then its name. Messages run from the
    // innermost failure outwards, and the malloc entry omits the size so that the test does not
    // depend on it.
    const AllocCase belowRoot[] = {
        {"node", 1, {" C Error adding child\n", " C Failed to add child\n"}},
        {"name", 2, {" C Error in malloc", " C Invalid tag\n", " C Failed to add child\n"}},
    };
    for (const AllocCase& c : belowRoot) {
        SCOPED_TRACE(c.what);
        xmltree doc;
        ASSERT_EQ(doc.StartTag("r"), 1);
        LogCapture log;
        {
            AllocationFailure fail(c.nth);
            EXPECT_EQ(doc.StartTag("child"), 0);
        }
        std::size_t at = 0;
        for (const char* m : c.messages) {
            // Each search starts where the previous message was found, which checks the order as
            // well. After a miss the position is npos, so the later searches fail too.
            at = log.Text().find(m, at);
            EXPECT_NE(at, std::string::npos) << m << " in " << log.Text();
        }
        // The half-made child must be gone from the tree, and the cursor must still be on its
        // parent.
        EXPECT_STREQ(doc.CurrentName(), "r");
        EXPECT_EQ(Render(doc.Root()), "r");
    }

    const AllocCase asRoot[] = {
        {"node", 1, {" C Failed to create root\n"}},
        {"name", 2, {" C Error in malloc", " C Failed to create root\n"}},
    };
    for (const AllocCase& c : asRoot) {
        SCOPED_TRACE(c.what);
        xmltree doc;
        LogCapture log;
        {
            AllocationFailure fail(c.nth);
            EXPECT_EQ(doc.StartTag("r"), 0);
        }
        // For a root only the presence of the messages is checked, not their order.
        for (const char* m : c.messages) EXPECT_TRUE(log.Contains(m)) << log.Text();
        EXPECT_EQ(doc.Root(), nullptr);
        EXPECT_EQ(doc.CurrentName(), nullptr);
    }
}

TEST(XmlTree, AttributeAndContentWhenMemoryRunsOut)
{
    for (int nth = 1; nth <= 3; ++nth) { // record, name, value
        SCOPED_TRACE(nth);
        LogCapture log;
        xmlnode node;
        node.Init("n", 0);
        // Created after Init so that the allocations for the node's own name are not counted.
        // Whichever of the three then fails, no partial attribute may remain in the list.
        AllocationFailure fail(nth);
        EXPECT_FALSE(node.AddAttribute("k", "v"));
        EXPECT_TRUE(log.Contains(" W Malloc err\n"));
        EXPECT_EQ(node.FirstAttribute(), nullptr);
    }

    LogCapture log;
    xmlnode node;
    node.Init("n", 0);
    ASSERT_NE(node.AddContent("ab", 2, false), nullptr);
    {
        AllocationFailure fail(1);
        // The logged size is the 14 bytes being added, not the total of 16. A failed append also
        // loses the text that was there, so callers cannot fall back on "ab".
        EXPECT_EQ(node.AddContent("cdefghijklmnop", 14, true), nullptr);
    }
    EXPECT_TRUE(log.Contains(" C Error in malloc 14\n"));
    EXPECT_EQ(node.Text(), nullptr);
    EXPECT_EQ(node.TextLength(), 0);

    // AddTextElement reports the failure and still returns the cursor.
    xmltree doc;
    ASSERT_EQ(doc.StartTag("r"), 1);
    {
        AllocationFailure fail(3); // node, name, text
        EXPECT_EQ(doc.AddTextElement("t", "x"), 0);
    }
    EXPECT_STREQ(doc.CurrentName(), "r");
    // The element was linked before its text failed, so it stays behind without text even though
    // the call returned 0.
    EXPECT_EQ(Render(doc.Root()), "r{t}");
}

TEST(XmlTree, ClearEmptiesAllButTheProgressCallback)
{
    xmltree doc;
    doc.SetProgressCallback([](std::uint32_t) { return 0; });
    // Key settings are given before any element exists, so that Clear has something to reset
    // besides the tree.
    ASSERT_TRUE(doc.SetKey("id", 2));
    ASSERT_EQ(doc.StartTag("r"), 1);
    ASSERT_EQ(doc.StartTag("s"), 1);
    // The cursor is two levels deep at this point. It has to be reset along with the tree, or it
    // would point to a freed element.
    doc.Clear();
    EXPECT_EQ(doc.Root(), nullptr);
    EXPECT_EQ(doc.CurrentName(), nullptr);
    EXPECT_EQ(doc.KeyElementName(), nullptr);
    EXPECT_EQ(doc.KeyDepth(), 0);
    EXPECT_TRUE(doc.KeyIndex().empty());
    EXPECT_EQ(doc.SourceFileName(), nullptr);
    EXPECT_TRUE(static_cast<bool>(doc.ProgressCallback()));

    ASSERT_EQ(doc.StartTag("new"), 1); // a cleared document starts over
    EXPECT_EQ(Render(doc.Root()), "new");
}

TEST(XmlTree, ChildrenMoveAndFreeWithTheirListIntact)
{
    xmlnode from;
    from.Init("from", 0);
    ASSERT_NE(from.AddChild("x", 0), nullptr);
    ASSERT_NE(from.AddChild("y", 0), nullptr);
    xmlnode to;
    to.Init("to", 0);
    ASSERT_NE(to.AddChild("w", 0), nullptr);

    // The moved children go behind w and get a new parent. Both nodes must also update where their
    // lists end: z has to follow y, and a later child of the emptied node has to start a new list.
    to.AdoptChildren(from);
    ASSERT_NE(to.AddChild("z", 0), nullptr); // appended behind the moved children
    EXPECT_EQ(Render(&to), "to{w,x,y,z}");
    EXPECT_EQ(Render(&from), "from");
    for (xmlnode* c = to.FirstChild(); c; c = c->Next()) EXPECT_EQ(c->Parent(), &to);

    ASSERT_NE(from.AddChild("again", 0), nullptr);
    EXPECT_EQ(Render(&from), "from{again}");

    // The node must forget its last child too, or the next AddChild would link behind a freed
    // element.
    to.FreeChildren();
    EXPECT_EQ(to.FirstChild(), nullptr);
    ASSERT_NE(to.AddChild("fresh", 0), nullptr);
    EXPECT_EQ(Render(&to), "to{fresh}");
}

// Trees far deeper and wider than the call stack could walk recursively.
TEST(XmlTree, HugeTreesAreBuiltAndFreedWithoutRecursion)
{
    constexpr int count = 300000;
    {
        xmltree deep;
        // Without an EndTag each element becomes the child of the one before it, giving 300000
        // levels. They are freed when the block ends.
        for (int i = 0; i < count; ++i) ASSERT_EQ(deep.StartTag("d"), 1);
        MemOutStream out;
        EXPECT_TRUE(WriteNode(*deep.Root(), out, &deep, 0, 0));
        // The innermost element is written as <d />, 5 bytes, and each one around it adds 7 for
        // its opening and closing tags. Three levels would give 2 * 7 + 5 = 19.
        EXPECT_EQ(out.Text().size(), std::size_t(count - 1) * 7 + 5); // <d>...</d> around <d />
    }
    xmltree wide;
    ASSERT_EQ(wide.StartTag("w"), 1);
    // Siblings are chained through Next, so freeing them by recursion along the chain would go
    // just as deep as the nested tree.
    for (int i = 0; i < count; ++i) ASSERT_EQ(wide.AddTextElement("c", "t"), 1);
    int children = 0;
    for (xmlnode* c = wide.Root()->FirstChild(); c; c = c->Next()) ++children;
    EXPECT_EQ(children, count);
    xmlnode* root = wide.Root();
    // Attributes form such a chain as well, and adding them directly allows the same name 300000
    // times.
    for (int i = 0; i < count; ++i) ASSERT_TRUE(root->AddAttribute("a", "b"));
    wide.Clear();
}

TEST(XmlTree, EscapeAndEscapedLength)
{
    const char* text = "it's <ok> & \"fine\"";
    std::size_t extra = EscapedLength(text, 0);
    // Growth per character, in order of appearance: ' becomes 6 characters (+5), < and > become 4
    // each (+3), & becomes 5 (+4), and the two double quotes add 5 each. That makes 25 on top of
    // 18, so Escape must return 43.
    EXPECT_EQ(extra, 5u + 3 + 3 + 4 + 5 + 5);
    std::string out(std::strlen(text) + extra, '#');
    EXPECT_EQ(Escape(text, out.data(), 0), out.size());
    EXPECT_EQ(out, "it&apos;s &lt;ok&gt; &amp; &quot;fine&quot;");

    // A count covers only its bytes, NUL included when asked for.
    EXPECT_EQ(EscapedLength("<<<", 2), 6u);
    char part[16];
    // The four source bytes give 1 for a, 4 for &lt;, 1 for the NUL and 4 for &gt;, 10 in all.
    EXPECT_EQ(Escape("a<\0>", part, 4), 10u);
    EXPECT_EQ(std::string(part, 10), std::string("a&lt;\0&gt;", 10));
}

// Parts a limited load left in the file come in when the cursor needs them.
class XmlTreeLinked : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkstemp writes the chosen name into this array, so it cannot be a string literal. The
        // descriptor only serves to create the file and is closed before the stream opens it by
        // name.
        char pattern[] = "/tmp/hxr-tree-XXXXXX";
        int fd = ::mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path_ = pattern;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before LoadFile reads it.
        std::ofstream(path_, std::ios::binary) << "<r><s>t<u>v</u><w/></s><big>abcdefgh</big></r>";
        // Depth limit 1 leaves s's children in the file, text limit 4 big's text.
        ASSERT_TRUE(doc.LoadFile(path_.c_str(), 4, 1, false));
        ASSERT_STREQ(doc.CurrentName(), "r");
    }
    // The file has to remain until the test is over, because linked parts are read from it long
    // after LoadFile has returned.
    void TearDown() override { ::unlink(path_.c_str()); }

    xmltree doc;
    std::string path_;
};

TEST_F(XmlTreeLinked, GetTextReadsLinkedTextAndFreesItAgain)
{
    xmlnode* big = doc.Find("big");
    ASSERT_NE(big, nullptr);
    // The 8 characters exceed the text limit of 4, so the element holds only a link to its place
    // in the file.
    ASSERT_TRUE(big->flags & LinkedContent);
    ASSERT_EQ(big->Text(), nullptr);

    char out[16];
    EXPECT_EQ(doc.GetText("big", out, sizeof out), 1);
    EXPECT_STREQ(out, "abcdefgh");
    // The text is loaded for the copy and released again, while the link stays. Every later
    // GetText can therefore read it from the file anew.
    EXPECT_EQ(big->Text(), nullptr);
    EXPECT_FALSE(big->flags & LoadedOnDemand);
    EXPECT_TRUE(big->flags & LinkedContent);

    ASSERT_EQ(doc.Cd("big"), 1);
    EXPECT_EQ(doc.GetText(nullptr, out, 5), 1);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(big->Text(), nullptr);
}

TEST_F(XmlTreeLinked, FindAndCdBringInLinkedChildrenAndKeepThem)
{
    xmlnode* s = doc.Find("s");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->flags & LinkedSubtree);
    // Render only follows pointers and triggers no loading, so it shows what is in memory: the
    // short text t, but not yet the children.
    EXPECT_EQ(Render(s), "s(t)");

    ASSERT_EQ(doc.Cd("s"), 1);
    xmlnode* u = doc.Find("u");
    ASSERT_NE(u, nullptr);
    // Loaded children are attached to the existing element rather than to a copy, so pointers such
    // as s stay usable.
    EXPECT_EQ(u->Parent(), s);
    EXPECT_TRUE(s->flags & SubtreeLoaded);
    EXPECT_EQ(Render(s), "s(t){u(v),w}");

    ASSERT_EQ(doc.Cd("w"), 1);
    ASSERT_EQ(doc.Cd(".."), 1);
    EXPECT_EQ(doc.Current(), s);
    // Going down and up again must not read the children a second time, or u and w would appear
    // twice.
    EXPECT_EQ(Render(s), "s(t){u(v),w}");
}

TEST_F(XmlTreeLinked, CdIntoAnUnreadStubLoadsItFirst)
{
    // No Find comes first here, so Cd itself has to bring in the children before it looks for w.
    ASSERT_EQ(doc.Cd("s"), 1);
    EXPECT_EQ(doc.Cd("w"), 1);
    EXPECT_STREQ(doc.CurrentName(), "w");
}

} // namespace
