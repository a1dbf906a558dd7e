/*
 * Feeds short XML texts to the scanner and compares the tokens it hands out, and the positions and
 * byte counts it keeps, with fixed expectations. After each Next() the current token is copied
 * into a Tok, and the list up to the end or the first error is compared as a whole. One table of
 * cases serves both inputs, memory and file; for the file, padding in front shifts the block
 * boundary through the case. The remaining tests work on the inputs themselves: what counts as
 * delivered, reuse after a reset, and closed, missing or unseekable files.
 */
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "xml/xh_scanner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One token as the consumer sees it: tag tokens with the tag name, attributes
// as name=value, text tokens with their value.
struct Tok {
    int token;
    std::string text;
    // Compares both members, which lets whole token lists be checked with one EXPECT_EQ.
    bool operator==(const Tok&) const = default;
};

// gtest finds this function through the argument's namespace, so it has to stay in the same one as
// Tok. Failed comparisons then show token number and text.
void PrintTo(const Tok& t, std::ostream* os)
{
    *os << "{" << t.token << ", \"" << t.text << "\"}";
}

// Must be called before the next Next(), since the scanner offers the name and value of the
// current token only. Texts are copied by length, so the result does not depend on the scanner
// afterwards.
Tok Describe(const xmlscanner& s, int token)
{
    switch (token) {
    case TokTagStart:
    case TokTagEnd:
        return {token, std::string(s.TagName(), s.TagNameLength())};
    case TokAttribute:
        return {token, std::string(s.AttributeName(), s.AttributeNameLength()) + "=" +
                           std::string(s.Value(), s.ValueLength())};
    case TokWord:
    case TokSpace:
    case TokData:
        return {token, std::string(s.Value(), s.ValueLength())};
    // Starts and ends of sections, the end of input and errors carry no text, so the tables list
    // them with "".
    default:
        return {token, ""};
    }
}

std::vector<Tok> ScanAll(xmlscanner& s)
{
    std::vector<Tok> out;
    // Ends the loop should the scanner stop making progress. The list then lacks its closing
    // TokEnd or TokError and the comparison fails. The longest input here needs about 15,000
    // tokens, well below the bound.
    for (int guard = 0; guard < 100000; ++guard) {
        const int token = s.Next();
        out.push_back(Describe(s, token));
        // The last token is stored before the loop ends, so each expected list closes with TokEnd
        // or TokError.
        if (token == TokEnd || token == TokError) break;
    }
    return out;
}

std::vector<Tok> ScanMemory(const std::string& text)
{
    // The length is passed explicitly, so bytes behind a NUL are within the block and the NUL
    // cases can show that they are not read.
    MemInStream in(text.data(), static_cast<std::int32_t>(text.size()));
    xmlscanner s(in);
    return ScanAll(s);
}

// Temporary files for the file input; removed with the fixture.
class ScannerFiles : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a directory
    // to write to.
    void SetUp() override { ASSERT_FALSE(temp_.Path().empty()); }

    std::string Make(const std::string& content)
    {
        // The counter gives each file of a test its own name, so a second Make() does not
        // overwrite a file that may still be open.
        return temp_.Write("f" + std::to_string(count_++) + ".xml", content);
    }

    std::vector<Tok> ScanFile(const std::string& content)
    {
        FileInStream in;
        EXPECT_TRUE(in.Open(Make(content).c_str()));
        xmlscanner s(in);
        return ScanAll(s);
    }

    TempDir temp_;
    // Initialised from temp_, which therefore has to be declared before it.
    const std::string dir_ = temp_.Path();
    int count_ = 0;
};

// These are longer than what the scanner keeps: values are cut at 1023 characters, names at 127.
// The cases take their expected texts from them with substr.
const std::string X1500(1500, 'x');
const std::string S1500(1500, ' ');
const std::string N200(200, 'n');

struct Case {
    const char* what;
    // A std::string, not a pointer, because some inputs contain a NUL and need their length.
    std::string input;
    std::vector<Tok> expected;
};

// The list is built on the first call and shared by the memory and the file test, so a case added
// here runs against both inputs. An input cut off between tokens or inside a section ends with
// TokEnd, while one cut off inside a tag name or an attribute value ends with TokError.
const std::vector<Case>& Cases()
{
    // Words and blanks beyond 1023 characters are dropped, but section data comes in several
    // pieces. Characters that may begin the closing mark are held back for the next piece: after
    // 1021 c's the "--" fills the chunk, so the first piece has 1021 characters and the next is
    // empty. A reference without ';' is given up after 31 characters, and a ';' is put behind
    // them: of 40 q's, 31 come before it and 9 after.
    static const std::vector<Case> cases = {
        // Tags and attributes.
        {"attributes, quoted and unquoted",
         "<a x=\"1 &amp; 2\" y='q' z=w/>",
         {{TokTagStart, "a"},
          {TokAttribute, "x=1 & 2"},
          {TokAttribute, "y=q"},
          {TokAttribute, "z=w"},
          {TokTagEnd, "a"},
          {TokEnd, ""}}},
        {"attribute without value, then the body",
         "<a  b >t",
         {{TokTagStart, "a"}, {TokAttribute, "b="}, {TokWord, "t"}, {TokEnd, ""}}},
        {"attribute without value before '>'", "<a b>", {{TokTagStart, "a"}, {TokAttribute, "b="}, {TokEnd, ""}}},
        {"attribute without value before another",
         "<a b c=\"1\">",
         {{TokTagStart, "a"}, {TokAttribute, "b="}, {TokAttribute, "c=1"}, {TokEnd, ""}}},
        {"white space around '=' and in tags",
         "<a\n\tx = \"1\"\r\n y=2 >",
         {{TokTagStart, "a"}, {TokAttribute, "x=1"}, {TokAttribute, "y=2"}, {TokEnd, ""}}},
        {"empty values",
         "<a x=\"\" y='' z=>",
         {{TokTagStart, "a"}, {TokAttribute, "x="}, {TokAttribute, "y="}, {TokAttribute, "z="}, {TokEnd, ""}}},
        {"the other quote inside a value",
         "<a x=\"it's\" y='say \"hi\"'/>",
         {{TokTagStart, "a"},
          {TokAttribute, "x=it's"},
          {TokAttribute, "y=say \"hi\""},
          {TokTagEnd, "a"},
          {TokEnd, ""}}},
        {"a decoded quote does not close the value",
         "<a x=\"&quot;\" y='&apos;'>",
         {{TokTagStart, "a"}, {TokAttribute, "x=\""}, {TokAttribute, "y='"}, {TokEnd, ""}}},
        {"markup characters inside quoted values",
         "<a x=\"<b>/\">",
         {{TokTagStart, "a"}, {TokAttribute, "x=<b>/"}, {TokEnd, ""}}},
        {"end tag with space before '>'", "</a >", {{TokTagEnd, "a"}, {TokEnd, ""}}},
        {"empty names", "<></>", {{TokTagStart, ""}, {TokTagEnd, ""}, {TokEnd, ""}}},
        {"unknown declarations are ordinary tags",
         "<!DOCTYPE x>",
         {{TokTagStart, "!DOCTYPE"}, {TokAttribute, "x="}, {TokEnd, ""}}},

        // Text.
        {"words, spaces and an entity",
         "<p>ab cd&lt;e</p>",
         {{TokTagStart, "p"},
          {TokWord, "ab"},
          {TokSpace, " "},
          {TokWord, "cd"},
          {TokWord, "<e"},
          {TokTagEnd, "p"},
          {TokEnd, ""}}},
        {"the five white-space bytes, and VT is none",
         "\t\n\r\f x\vy",
         {{TokSpace, "\t\n\r\f "}, {TokWord, "x\vy"}, {TokEnd, ""}}},
        {"bytes above 0x7F are characters",
         "\xe9t\xe9 \xa0",
         {{TokWord, "\xe9t\xe9"}, {TokSpace, " "}, {TokWord, "\xa0"}, {TokEnd, ""}}},
        {"every entity begins a new word",
         "a&amp;b&gt;&apos;&quot;",
         {{TokWord, "a"}, {TokWord, "&b"}, {TokWord, ">"}, {TokWord, "'"}, {TokWord, "\""}, {TokEnd, ""}}},
        {"unknown reference passes through",
         "&copy; x",
         {{TokWord, "&copy;"}, {TokSpace, " "}, {TokWord, "x"}, {TokEnd, ""}}},
        {"empty reference", "&;", {{TokWord, "&;"}, {TokEnd, ""}}},
        {"numeric reference is not decoded", "&#65;&#x41;", {{TokWord, "&#65;"}, {TokWord, "&#x41;"}, {TokEnd, ""}}},
        {"names are case sensitive", "&AMP;", {{TokWord, "&AMP;"}, {TokEnd, ""}}},
        {"no ';' within 31 characters",
         "&" + std::string(40, 'q'),
         {{TokWord, "&" + std::string(31, 'q') + ";" + std::string(9, 'q')}, {TokEnd, ""}}},
        {"';' as the 31st character",
         "&" + std::string(30, 'q') + ";x",
         {{TokWord, "&" + std::string(30, 'q') + ";x"}, {TokEnd, ""}}},
        {"input ends inside a reference", "x&am", {{TokWord, "x"}, {TokEnd, ""}}},

        // Sections.
        {"comment", "<!-- x -->", {{TokCommentStart, ""}, {TokData, " x "}, {TokCommentEnd, ""}, {TokEnd, ""}}},
        {"empty comment", "<!---->", {{TokCommentStart, ""}, {TokData, ""}, {TokCommentEnd, ""}, {TokEnd, ""}}},
        {"comment keeps markup and references",
         "<!--<a>&amp;- -- ->-->t",
         {{TokCommentStart, ""}, {TokData, "<a>&amp;- -- ->"}, {TokCommentEnd, ""}, {TokWord, "t"}, {TokEnd, ""}}},
        {"processing instruction",
         "<?xml version=\"1.0\"?>",
         {{TokPiStart, ""}, {TokData, "xml version=\"1.0\""}, {TokPiEnd, ""}, {TokEnd, ""}}},
        {"empty processing instruction", "<?\?>", {{TokPiStart, ""}, {TokData, ""}, {TokPiEnd, ""}, {TokEnd, ""}}},
        {"section names are recognised in end tags too",
         "</?p?>",
         {{TokPiStart, ""}, {TokData, "p"}, {TokPiEnd, ""}, {TokEnd, ""}}},
        {"CDATA", "<![CDATA[a<b]]>", {{TokCdataStart, ""}, {TokData, "a<b"}, {TokCdataEnd, ""}, {TokEnd, ""}}},
        {"CDATA with ']' and ']]' inside",
         "<![CDATA[]x]]y]]]>",
         {{TokCdataStart, ""}, {TokData, "]x]]y]"}, {TokCdataEnd, ""}, {TokEnd, ""}}},
        {"entity declaration",
         "<!ENTITY e \"a>b\">",
         {{TokEntityStart, ""}, {TokData, " e \"a>b\""}, {TokEntityEnd, ""}, {TokEnd, ""}}},
        {"sections return to the body",
         "<a><!--c--><b/></a>",
         {{TokTagStart, "a"},
          {TokCommentStart, ""},
          {TokData, "c"},
          {TokCommentEnd, ""},
          {TokTagStart, "b"},
          {TokTagEnd, "b"},
          {TokTagEnd, "a"},
          {TokEnd, ""}}},

        // Cuts.
        {"long word", X1500, {{TokWord, X1500.substr(0, 1023)}, {TokEnd, ""}}},
        {"long space run", S1500 + "x", {{TokSpace, S1500.substr(0, 1023)}, {TokWord, "x"}, {TokEnd, ""}}},
        {"long tag name",
         "<" + N200 + "></" + N200 + ">",
         {{TokTagStart, N200.substr(0, 127)}, {TokTagEnd, N200.substr(0, 127)}, {TokEnd, ""}}},
        {"long attribute name and values",
         "<a " + N200 + "=\"" + X1500 + "\" u=" + X1500 + ">",
         {{TokTagStart, "a"},
          {TokAttribute, N200.substr(0, 127) + "=" + X1500.substr(0, 1023)},
          {TokAttribute, "u=" + X1500.substr(0, 1023)},
          {TokEnd, ""}}},
        {"reference in a value at the cut",
         "<a v=\"" + std::string(1020, 'x') + "&copy;\">",
         {{TokTagStart, "a"}, {TokAttribute, "v=" + std::string(1020, 'x') + "&co"}, {TokEnd, ""}}},
        {"comment in chunks",
         "<!--" + std::string(2000, 'c') + "-->",
         {{TokCommentStart, ""},
          {TokData, std::string(1023, 'c')},
          {TokData, std::string(977, 'c')},
          {TokCommentEnd, ""},
          {TokEnd, ""}}},
        {"'-->' across chunks",
         "<!--" + std::string(1021, 'c') + "-->t",
         {{TokCommentStart, ""},
          {TokData, std::string(1021, 'c')},
          {TokData, ""},
          {TokCommentEnd, ""},
          {TokWord, "t"},
          {TokEnd, ""}}},
        {"'-' at a chunk end that does not close",
         "<!--" + std::string(1022, 'c') + "-x-->",
         {{TokCommentStart, ""},
          {TokData, std::string(1022, 'c')},
          {TokData, "-x"},
          {TokCommentEnd, ""},
          {TokEnd, ""}}},
        {"']]>' across chunks",
         "<![CDATA[" + std::string(1022, 'd') + "]]>",
         {{TokCdataStart, ""}, {TokData, std::string(1022, 'd')}, {TokData, ""}, {TokCdataEnd, ""}, {TokEnd, ""}}},
        {"'?>' across chunks",
         "<?" + std::string(1022, 'p') + "?>",
         {{TokPiStart, ""}, {TokData, std::string(1022, 'p')}, {TokData, ""}, {TokPiEnd, ""}, {TokEnd, ""}}},
        {"a run of dashes longer than a chunk",
         "<!--" + std::string(1100, '-') + "-->",
         {{TokCommentStart, ""},
          {TokData, std::string(1021, '-')},
          {TokData, std::string(79, '-')},
          {TokCommentEnd, ""},
          {TokEnd, ""}}},
        {"quotes count over the whole entity declaration",
         "<!ENTITY e \"" + std::string(1100, 'v') + ">\">t",
         {{TokEntityStart, ""},
          {TokData, " e \"" + std::string(1019, 'v')},
          {TokData, std::string(81, 'v') + ">\""},
          {TokEntityEnd, ""},
          {TokWord, "t"},
          {TokEnd, ""}}},

        // End of input and NUL.
        {"empty input", "", {{TokEnd, ""}}},
        {"NUL ends the input", std::string("<a>x\0</a>", 9), {{TokTagStart, "a"}, {TokWord, "x"}, {TokEnd, ""}}},
        {"NUL after an attribute without value",
         std::string("<a b \0>x</a>", 12),
         {{TokTagStart, "a"}, {TokAttribute, "b="}, {TokEnd, ""}}},
        {"end between attributes", "<a x=\"1\" ", {{TokTagStart, "a"}, {TokAttribute, "x=1"}, {TokEnd, ""}}},
        {"end inside an attribute name", "<a xy", {{TokTagStart, "a"}, {TokEnd, ""}}},
        {"end inside a comment", "<!-- abc", {{TokCommentStart, ""}, {TokEnd, ""}}},
        {"end inside CDATA", "<![CDATA[abc]]", {{TokCdataStart, ""}, {TokEnd, ""}}},
        {"end inside a processing instruction", "<?x?", {{TokPiStart, ""}, {TokEnd, ""}}},
        {"end inside an entity declaration", "<!ENTITY e \">\"", {{TokEntityStart, ""}, {TokEnd, ""}}},

        // Errors.
        {"end tag followed by a name", "</a b>", {{TokError, ""}}},
        {"end tag closed by '/>'", "</a/>", {{TokError, ""}}},
        {"'/' in a start tag not followed by '>'", "<a/ >", {{TokTagStart, "a"}, {TokError, ""}}},
        {"end inside a tag name", "<ab", {{TokError, ""}}},
        {"end inside an end tag name", "</ab", {{TokError, ""}}},
        {"end after the space behind a tag name", "<a  ", {{TokError, ""}}},
        {"end inside a quoted value", "<a x=\"1", {{TokTagStart, "a"}, {TokError, ""}}},
        {"end inside a single-quoted value", "<a x='1", {{TokTagStart, "a"}, {TokError, ""}}},
        {"end inside an unquoted value", "<a x=1", {{TokTagStart, "a"}, {TokError, ""}}},
        {"end right after '='", "<a x= ", {{TokTagStart, "a"}, {TokError, ""}}},
        {"end inside a reference in a value", "<a x=\"&am", {{TokTagStart, "a"}, {TokError, ""}}},
        {"end inside a reference in an unquoted value", "<a x=&am", {{TokTagStart, "a"}, {TokError, ""}}},
        {"'<' inside an attribute name", "<a x<y>", {{TokTagStart, "a"}, {TokError, ""}}},
    };
    return cases;
}

TEST(Scanner, TokensFromMemory)
{
    // The label is printed with a failure, as the input alone may be long or hard to read.
    for (const Case& c : Cases()) EXPECT_EQ(ScanMemory(c.input), c.expected) << c.what;
}

// The same cases from a file, placed so that the block boundary falls at
// every byte of the case: behind a processing instruction that fills the
// first block up to the split point.
TEST_F(ScannerFiles, TokensFromAFileAcrossTheBlockBoundary)
{
    for (const Case& c : Cases()) {
        // At most the first 40 bytes of a case are moved across the boundary, which keeps it to 41
        // files for a long input such as the 1500-character word.
        const std::size_t width = c.input.size() < 40 ? c.input.size() : 40;
        for (std::size_t split = 0; split <= width; ++split) {
            // The split is the number of bytes of the case that still fit into the first block.
            // With a block of 8192 and a split of 3, the padding takes 8189 bytes and the fourth
            // byte of the case opens the second block.
            const std::size_t fill = FileInStream::BlockSize - split;
            // Four of the bytes are the marks "<?" and "?>", the rest is filler between them.
            const std::string padding = "<?" + std::string(fill - 4, 'p') + "?>";
            std::vector<Tok> tokens = ScanFile(padding + c.input);
            // Drop the padding's own tokens, up to its TokPiEnd.
            std::size_t first = 0;
            while (first < tokens.size() && tokens[first].token != TokPiEnd) ++first;
            // Without a TokPiEnd the index would equal the size, and the erase below would reach
            // past the end of the list.
            ASSERT_LT(first, tokens.size()) << c.what;
            tokens.erase(tokens.begin(), tokens.begin() + first + 1);
            EXPECT_EQ(tokens, c.expected) << c.what << ", split " << split;
        }
    }
}

TEST_F(ScannerFiles, ReadsAFileOfManyBlocks)
{
    // The text comes to 63,787 bytes, more than seven blocks of 8192, with tags and words of
    // changing length, so the boundaries cut them at different places.
    std::string text = "<r>";
    for (int i = 0; i < 3000; ++i) text += "<e i=\"" + std::to_string(i) + "\">w" + std::to_string(i) + "</e>\n";
    text += "</r>";
    // Keeps the test meaningful if the block size is raised: it fails here instead of passing with
    // a file of few blocks.
    ASSERT_GT(text.size(), 5u * FileInStream::BlockSize);
    EXPECT_EQ(ScanFile(text), ScanMemory(text));
}

TEST(Scanner, EndAndErrorRepeat)
{
    // Once the input has ended at a NUL, the bytes behind it stay unread.
    const std::string text("ab\0<c>", 6);
    MemInStream in(text.data(), 6);
    xmlscanner s(in);
    EXPECT_EQ(s.Next(), TokWord);
    EXPECT_EQ(s.Next(), TokEnd);
    // Asking again after the end gives the end again and fetches nothing more.
    EXPECT_EQ(s.Next(), TokEnd);
    // The two letters and the NUL itself; the second TokEnd has not added to the count.
    EXPECT_EQ(s.Delivered(), 3);
}

// Tag start and tag end positions after each token.
struct PositionStep {
    int token;
    // Offset of the '<' of the latest tag or section, start and end tags alike.
    std::int32_t tagStart;
    // Offset of the '>' that closed the latest start tag, or 0 while there has been none. It is
    // updated one call late: after the token for <r> it is still 0, and the next token brings 2.
    std::int32_t tagEnd;
};

// The offsets in the steps are read off this text: <r> starts at 0, <s at 5 with its '>' at 14,
// the comment at 15 and </r> at 25. Changing the text means counting them again.
const char PositionText[] = "<r>\n <s x='1'/><!--<>-->t</r>";
const std::vector<PositionStep> PositionSteps = {
    {TokTagStart, 0, 0},                                               // <r
    {TokSpace, 0, 2},                                                  // '>' of <r> seen, then the blanks
    {TokTagStart, 5, 2},                                               // <s
    {TokAttribute, 5, 2},                                              // x='1'
    {TokTagEnd, 5, 14},                                                // '/>' closes a start tag too
    {TokCommentStart, 15, 14},                                         // '<' of the comment
    {TokData, 15, 14},                                                 // nothing inside counts
    {TokCommentEnd, 15, 14},   {TokWord, 15, 14}, {TokTagEnd, 25, 14}, // end tags move only the start position
    {TokEnd, 25, 14},
};

void CheckPositions(xmlscanner& s, std::int32_t offset)
{
    for (std::size_t i = 0; i < PositionSteps.size(); ++i) {
        const PositionStep& step = PositionSteps[i];
        // Fatal, because after one wrong token the later steps would be compared with the wrong
        // positions. It leaves this helper only, not the calling test.
        ASSERT_EQ(s.Next(), step.token) << "step " << i;
        EXPECT_EQ(s.TagStartPosition(), step.tagStart + offset) << "step " << i;
        // A 0 in the table means that no start tag has been closed yet, so it is not shifted. The
        // instruction used as padding does not count as a start tag. With offset 8192, a 14
        // becomes 8206.
        EXPECT_EQ(s.TagEndPosition(), step.tagEnd + (step.tagEnd ? offset : 0)) << "step " << i;
    }
}

TEST(Scanner, PositionsInMemory)
{
    MemInStream in(PositionText, sizeof PositionText - 1);
    xmlscanner s(in);
    EXPECT_EQ(s.TagStartPosition(), 0);
    EXPECT_EQ(s.TagEndPosition(), 0);
    CheckPositions(s, 0);
}

TEST(Scanner, SmallestTagPositions)
{
    MemInStream in("<a>", 3);
    xmlscanner s(in);
    EXPECT_EQ(s.Next(), TokTagStart);
    EXPECT_EQ(s.Next(), TokEnd);
    EXPECT_EQ(s.TagStartPosition(), 0);
    // The '>' is at offset 2; this is checked after the second token, since the first one does not
    // set it yet.
    EXPECT_EQ(s.TagEndPosition(), 2);
}

// Positions count the bytes as they lie in the file, across blocks and with
// CR LF line ends kept, so that a later seek finds the same bytes.
TEST_F(ScannerFiles, PositionsInAFile)
{
    // The values put the boundary at different places in the text: 8187 leaves five bytes in the
    // first block, so <s starts the second one; 8191 leaves just the first '<'; 8192 starts the
    // text with the new block.
    for (std::int32_t offset : {0, 8180, 8187, 8190, 8191, 8192, 8193}) {
        // The filler is 6 shorter than the offset to make room for "<?", "?>" and the line end, so
        // the text starts exactly at the offset.
        const std::string padding = offset ? "<?" + std::string(offset - 6, 'p') + "?>\r\n" : "";
        FileInStream in;
        ASSERT_TRUE(in.Open(Make(padding + PositionText).c_str()));
        xmlscanner s(in);
        if (offset) {
            ASSERT_EQ(s.Next(), TokPiStart);
            // The filler is longer than one piece of section data, so several data tokens may come
            // before the end of the instruction.
            while (s.Next() != TokPiEnd) {}
            ASSERT_EQ(s.Next(), TokSpace);
            // Both bytes of the line end are delivered. If CR LF were folded into one character,
            // all positions behind it would be off by one.
            ASSERT_EQ(s.ValueLength(), 2);
        }
        CheckPositions(s, offset);
    }
}

TEST(Scanner, MemoryInputCountsEveryFetch)
{
    MemInStream in("ab", 2);
    EXPECT_EQ(in.Size(), 2);
    EXPECT_EQ(in.Fetch(), 'a');
    EXPECT_EQ(in.Fetch(), 'b');
    EXPECT_EQ(in.Fetch(), 0);
    EXPECT_EQ(in.Fetch(), 0);
    // Two bytes and two fetches past the end: the memory input counts the latter as well, unlike
    // the file input.
    EXPECT_EQ(in.Delivered(), 4);

    // Giving the input a new block also puts its count back to 0.
    in.Set("xy", 2);
    EXPECT_EQ(in.Delivered(), 0);
    EXPECT_EQ(in.Fetch(), 'x');
    EXPECT_EQ(in.Delivered(), 1);
}

TEST(Scanner, NegativeLengthReadsUpToTheNul)
{
    const char text[] = "<a>b\0<c>";
    MemInStream in(text, -1);
    EXPECT_EQ(in.Size(), -1);
    xmlscanner s(in);
    EXPECT_EQ(ScanAll(s), (std::vector<Tok>{{TokTagStart, "a"}, {TokWord, "b"}, {TokEnd, ""}}));
    // Four characters and the NUL. The size stays unknown at -1, and "<c>" behind the NUL is not
    // reached.
    EXPECT_EQ(s.Delivered(), 5);
}

TEST(Scanner, NoBlockIsAnEmptyInput)
{
    // The stated length of 10 is ignored when there is no block to read.
    MemInStream in(nullptr, 10);
    xmlscanner s(in);
    EXPECT_EQ(s.Next(), TokEnd);
}

TEST(Scanner, DeliveredAndSizeForTheConsumer)
{
    const std::string text = "<a>xyz</a>";
    MemInStream in(text.data(), static_cast<std::int32_t>(text.size()));
    xmlscanner s(in);
    EXPECT_EQ(s.InputSize(), 10);
    EXPECT_EQ(s.Next(), TokTagStart);
    EXPECT_EQ(s.Delivered(), 3); // "<a" and the '>' looked at behind the name
    EXPECT_EQ(s.Next(), TokWord);
    EXPECT_EQ(s.Delivered(), 7); // up to the '<' that ended the word
    while (s.Next() != TokEnd) {}
    EXPECT_EQ(s.Delivered(), 11); // the end of the block counts once
}

TEST_F(ScannerFiles, FileDeliveredAndSize)
{
    const std::string text = std::string(FileInStream::BlockSize + 100, ' ') + "<a/>";
    FileInStream in;
    ASSERT_TRUE(in.Open(Make(text).c_str()));
    xmlscanner s(in);
    EXPECT_EQ(s.InputSize(), static_cast<std::int32_t>(text.size()));
    EXPECT_EQ(s.Next(), TokSpace);
    // All 8292 blanks and the '<' that ended the run are counted, although the token itself is cut
    // at 1023 characters.
    EXPECT_EQ(s.Delivered(), FileInStream::BlockSize + 101);
    while (s.Next() != TokEnd) {}
    EXPECT_EQ(s.Delivered(), static_cast<std::int32_t>(text.size())); // the end is not counted
}

TEST(Scanner, ResetStartsOver)
{
    // The input stops inside a comment, which leaves the scanner in the middle of a section.
    MemInStream in("<!-- x", 6);
    xmlscanner s(in);
    EXPECT_EQ(s.Next(), TokCommentStart);
    EXPECT_EQ(s.Next(), TokEnd);

    in.Set("<b>y", 4);
    // The scanner keeps using the same input object, so that is refilled first and the scanner
    // then reset. Without the reset it would still be at the end of the old input, inside the
    // comment. The tag positions start over too.
    s.Reset();
    EXPECT_EQ(ScanAll(s), (std::vector<Tok>{{TokTagStart, "b"}, {TokWord, "y"}, {TokEnd, ""}}));
    EXPECT_EQ(s.TagEndPosition(), 2);
}

TEST_F(ScannerFiles, ReopeningStartsTheFileOver)
{
    FileInStream in;
    ASSERT_TRUE(in.Open(Make("<a>").c_str()));
    xmlscanner s(in);
    ASSERT_EQ(ScanAll(s).size(), 2u);

    // Opened again without a Close() in between. The count and the size then refer to the new
    // file: '>' of "<bb>" is at 3, and the size is 4.
    ASSERT_TRUE(in.Open(Make("<bb>").c_str()));
    s.Reset();
    EXPECT_EQ(ScanAll(s), (std::vector<Tok>{{TokTagStart, "bb"}, {TokEnd, ""}}));
    EXPECT_EQ(s.TagEndPosition(), 3);
    EXPECT_EQ(s.InputSize(), 4);
}

TEST_F(ScannerFiles, ClosedFileIsAtItsEnd)
{
    FileInStream in;
    ASSERT_TRUE(in.Open(Make("<a>").c_str()));
    EXPECT_TRUE(in.IsOpen());
    EXPECT_EQ(in.Fetch(), '<');
    in.Close();
    EXPECT_FALSE(in.IsOpen());
    // Closing discards what was read ahead: "a>" was not fetched yet, but the input is at its end.
    // The count stays at the one byte delivered.
    EXPECT_EQ(in.Fetch(), 0);
    EXPECT_EQ(in.Delivered(), 1);
}

TEST_F(ScannerFiles, MissingFileIsLogged)
{
    LogCapture log;
    const std::string path = dir_ + "/missing.xml";
    FileInStream in;
    EXPECT_FALSE(in.Open(path.c_str()));
    EXPECT_FALSE(in.IsOpen());
    EXPECT_TRUE(log.Contains("xh_scanner.cpp")) << log.Text();
    EXPECT_TRUE(log.Contains(" W Error opening " + path + "\n")) << log.Text();
    // An input that could not be opened behaves like an empty one: the scanner reports the end,
    // not an error. Only the result of Open() shows the difference.
    xmlscanner s(in);
    EXPECT_EQ(s.Next(), TokEnd);
}

TEST(Scanner, UnseekableFileIsLogged)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Opening a pipe by this path works on Linux and does not block, because the writing end is
    // still open in this process. Seeking in a pipe fails, which is the failure wanted here.
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    {
        // The inner scope ends the file input's life before the two pipe ends are closed.
        LogCapture log;
        FileInStream in;
        // Open() reports failure although the file remains open, so callers must go by its result
        // and not by IsOpen().
        EXPECT_FALSE(in.Open(path.c_str()));
        EXPECT_TRUE(in.IsOpen()) << "stays open until closed";
        EXPECT_TRUE(log.Contains(" W fseek error " + path + "\n")) << log.Text();
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
