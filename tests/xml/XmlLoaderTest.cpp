// The loader: XML text to tree, its limits, stop flag, key index, progress
// reports and failures.
#include "xml/xml.h"

#include "common/LogCapture.h"
#include "support/Crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Compact text form of a subtree:
//   name(attr=value ...)!c!lc[start-end]!ls[start-end]"text"{child child}
// !c marks Cdata, !lc linked content, !ls a linked subtree, !sl a subtree in memory.
std::string Render(const xmlnode& node)
{
    // The parts are appended in a fixed order: name, attributes, flags, text, children. The
    // expected strings in the tables depend on that order, so a change here means changing them
    // too. For example, a stub with an attribute, a range and its own text reads
    // s(a=1)!ls[12-40]"tw".
    std::string out = node.Name() ? node.Name() : "?";
    if (node.FirstAttribute()) {
        out += '(';
        for (const xmlattr* a = node.FirstAttribute(); a; a = a->Next()) {
            if (a != node.FirstAttribute()) out += ' ';
            out += std::string(a->Name()) + "=" + a->Value();
        }
        out += ')';
    }
    if (node.flags & Cdata) out += "!c";
    if (node.flags & LinkedContent)
        out += "!lc[" + std::to_string(node.linkStart) + "-" + std::to_string(node.linkEnd) + "]";
    if (node.flags & LinkedSubtree)
        out += "!ls[" + std::to_string(node.linkStart) + "-" + std::to_string(node.linkEnd) + "]";
    if (node.flags & SubtreeLoaded) out += "!sl";
    // The text is copied by its stored length instead of up to a NUL. A null Text() prints
    // nothing, while a text of length 0 would print as a pair of quotes, so the two can be told
    // apart.
    if (node.Text()) out += "\"" + std::string(node.Text(), static_cast<std::size_t>(node.TextLength())) + "\"";
    if (node.FirstChild()) {
        out += '{';
        // Siblings are walked in document order and rendered recursively. A node has one joined
        // text, printed ahead of the children, so the place of a piece between them does not show:
        // x<b>y</b>z gives "xz"{b"y"}.
        for (const xmlnode* c = node.FirstChild(); c; c = c->Next()) {
            if (c != node.FirstChild()) out += ' ';
            out += Render(*c);
        }
        out += '}';
    }
    return out;
}

std::string Render(const xmltree& doc)
{
    // A tree without a root becomes the empty string, which is what the tables expect for input
    // that holds no element.
    return doc.Root() ? Render(*doc.Root()) : std::string();
}

// True when the log holds a line of the XML library at `level` with `message`.
bool Logged(const LogCapture& log, char level, const std::string& message, const char* file = "xml.cpp")
{
    std::string column(file);
    // The file name is padded to 20 characters so that it can be compared with the whole name
    // column; a longer or different name that merely starts alike does not match.
    column.resize(20, ' ');
    const std::string tail = std::string(1, level) + " " + message;
    const std::string& text = log.Text();
    // A hit in the wrong place, such as in the middle of another line, does not end the search: it
    // goes on one character further.
    for (std::size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
        // The level letter must stand at offset 26 of its line: 20 characters of file name, 6 that
        // are not compared, then the letter. The test for at least 26 comes first because the
        // unsigned subtraction would wrap, and the last one makes sure that a line really begins
        // there.
        if (at >= 26 && text.compare(at - 26, 20, column) == 0 && (at == 26 || text[at - 27] == '\n')) return true;
    }
    return false;
}

bool Load(xmltree& doc, const std::string& xml, std::int32_t textLimit = NoLimit, std::int32_t depthLimit = NoLimit,
          bool stop = false)
{
    return doc.LoadBuffer(xml.data(), static_cast<std::int32_t>(xml.size()), textLimit, depthLimit, stop);
}

struct TempFile {
    std::string path;
    // The checks are EXPECT because gtest's fatal assertions cannot be used in a constructor. The
    // file exists as long as the object does, so the path must not be used after it.
    explicit TempFile(const std::string& content)
    {
        // mkstemp writes the final name over the X characters, which is why the template is a
        // local array and not a pointer to a literal.
        char name[] = "/tmp/test_loader_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path = name;
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    ~TempFile() { std::remove(path.c_str()); }
};

struct TreeCase {
    const char* xml;
    const char* tree;
};

TEST(Loader, BuildsTheTreeItReads)
{
    const TreeCase cases[] = {
        {"", ""},
        {" \n\t\r ", ""},
        {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n", ""},
        {"<!-- only a comment -->", ""},
        {"<a/>", "a"},
        {"<a />", "a"},
        {"<a></a>", "a"},
        // Each piece loses its outer white space; the pieces are joined.
        {"<a> x  y <b/> z </a>", "a\"x  yz\"{b}"},
        {"<a>x<b>y</b>z</a>", "a\"xz\"{b\"y\"}"},
        {"<a>\n  <b/>\n  <c/>\n</a>", "a{b c}"},
        // Comments and entity declarations join the text; instructions drop
        // the piece gathered before them.
        {"<a>x<!-- c -->y</a>", "a\"x c y\""},
        {"<a><!ENTITY e \"x\">y</a>", "a\" e \"x\"y\""},
        {"<a>x<?p q?>y</a>", "a\"y\""},
        {"<a><![CDATA[1<2]]></a>", "a!c\"1<2\""},
        {"<a>  <![CDATA[ x ]]>  </a>", "a!c\" x \""},
        {"<a>&lt;b&gt; &amp; &apos;&quot;</a>", "a\"<b> & '\"\""},
        {"<a>&copy;&#65;</a>", "a\"&copy;&#65;\""},
        // End-tag names are not compared; duplicate attributes are kept.
        {"<a></b>", "a"},
        {"<a x=\"1\" x=\"2\"/>", "a(x=1 x=2)"},
        {"<a x=\"1 &amp; 2\" y='q' z=w/>", "a(x=1 & 2 y=q z=w)"},
        {"<a b></a>", "a(b=)"},
        // Anything before the root and after it (but elements) is dropped.
        {"junk <!-- c --><?xml v?><a>t</a> more <!-- x -->", "a\"t\""},
        {"<r>\n <s k='v'>t</s>\n <s>u</s>\n</r>", "r{s(k=v)\"t\" s\"u\"}"},
        {"<\xC6ho>\xE6</\xC6ho>", "\xC6ho\"\xE6\""},
        {"<it's/>", "it&apos;s"},
    };
    for (const TreeCase& c : cases) {
        // Names the input in the message of a failed check; without it a failure in the loop would
        // not tell which case it belongs to.
        SCOPED_TRACE(c.xml);
        xmltree doc;
        EXPECT_TRUE(Load(doc, c.xml));
        EXPECT_EQ(Render(doc), c.tree);
        // After a complete load the cursor rests on the root, even though the root's end tag has
        // been read. Input without an element leaves both the root and the cursor null.
        if (doc.Root())
            EXPECT_EQ(doc.Current(), doc.Root());
        else
            EXPECT_EQ(doc.Current(), nullptr);
    }
}

TEST(Loader, ReadsTheBlockUpToItsLengthOrItsNul)
{
    // The literal is 9 bytes of markup, a NUL and 4 more bytes. Passing all 14 has to succeed with
    // just the first element; if <b/> were read as well, the load would fail as a second root.
    const char block[] = "<a>xy</a>\0<b/>";
    xmltree whole;
    EXPECT_TRUE(whole.LoadBuffer(block, sizeof block - 1));
    EXPECT_EQ(Render(whole), "a\"xy\"");

    xmltree upToNul;
    EXPECT_TRUE(upToNul.LoadBuffer("<a>xy</a>", -1));
    EXPECT_EQ(Render(upToNul), "a\"xy\"");

    xmltree cut;
    LogCapture log;
    // Five bytes are "<a>xy", so one element is still open at the end, hence the 1 in the message.
    // The text had been read but no markup followed it, and it is missing from the tree.
    EXPECT_FALSE(cut.LoadBuffer(block, 5));
    EXPECT_TRUE(Logged(log, 'W', "Tag mismatch 1\n"));
    EXPECT_EQ(Render(cut), "a");
}

TEST(Loader, AddsBelowTheCursorOfADocumentThatIsNotEmpty)
{
    xmltree doc;
    // With "top" as the current element, the loaded <a> becomes its child and is not refused as a
    // second root. Afterwards the cursor is on the loaded element, not back on "top".
    ASSERT_EQ(doc.StartTag("top"), 1);
    EXPECT_TRUE(Load(doc, "<a><b/></a>"));
    EXPECT_EQ(Render(doc), "top{a{b}}");
    EXPECT_STREQ(doc.CurrentName(), "a");
}

struct FailureCase {
    const char* xml;
    char level;
    const char* message;
    const char* partial; // what stays built
};

TEST(Loader, RefusesMalformedInputWithItsMessage)
{
    // The number in "Tag mismatch" is the count of elements still open at the end of the input.
    // "<a><b>t" leaves two open. "<a><b></a>" leaves one, because end-tag names are not compared
    // and </a> closes b. One end tag too many gives "Level < 0" instead.
    const FailureCase cases[] = {
        {"<a/><b/>", 'W', "Dual ROOT\n", "a"},
        {"<a>x</a> <b>", 'W', "Dual ROOT\n", "a\"x\""},
        {"<a>", 'W', "Tag mismatch 1\n", "a"},
        {"<a><b>t", 'W', "Tag mismatch 2\n", "a{b}"},
        {"<a><b></a>", 'W', "Tag mismatch 1\n", "a{b}"},
        {"<a/></a>", 'W', "Level < 0\n", "a"},
        {"</a>", 'W', "Level < 0\n", ""},
        {"<1a/>", 'W', "Failed to starttag\n", ""},
        {"<a><b:c/></a>", 'W', "Failed to starttag\n", "a"},
        {"<a x=\"1", 'W', "ERROR\n", "a"},
        {"<a/ >", 'W', "ERROR\n", "a"},
        {"<a></a b>", 'W', "ERROR\n", "a"},
        {"<a><", 'W', "ERROR\n", "a"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.xml);
        // The capture is made anew for each case, so the message checked below stems from this
        // input and not from an earlier one.
        LogCapture log;
        xmltree doc;
        EXPECT_FALSE(Load(doc, c.xml));
        EXPECT_TRUE(Logged(log, c.level, c.message)) << log.Text();
        // A failed load does not empty the tree: what was built before the error stays and can be
        // read.
        EXPECT_EQ(Render(doc), c.partial);
    }
}

TEST(Loader, AnInvalidNameIsExplainedBeforeTheLoadFails)
{
    LogCapture log;
    xmltree doc;
    EXPECT_FALSE(Load(doc, "<1a/>"));
    const std::string& text = log.Text();
    // 31 is the character '1' in hexadecimal. This line gives the cause, and the general message
    // about the start tag comes after it.
    const std::size_t why = text.find("Invalid first char 31 ('1')\n");
    const std::size_t failed = text.find("Failed to starttag\n");
    // Both positions must exist before they are compared: npos is the largest value, so a missing
    // second message would let the comparison below pass.
    ASSERT_NE(why, std::string::npos);
    ASSERT_NE(failed, std::string::npos);
    EXPECT_LT(why, failed);
}

TEST(Loader, RefusesADepthLimitBelowOne)
{
    // The smallest depth limit in use is 1. Lower values are refused at level C, before anything
    // is read into the tree.
    for (std::int32_t depth : {0, -1}) {
        LogCapture log;
        xmltree doc;
        EXPECT_FALSE(Load(doc, "<a/>", NoLimit, depth));
        EXPECT_TRUE(Logged(log, 'C', "Skip < 1\n"));
        EXPECT_EQ(doc.Root(), nullptr);
    }
}

struct LimitCase {
    // Ranges in the expected trees are byte offsets into this input, with the end not included. In
    // "<r>abcdefgh</r>" the start tag takes bytes 0 to 2 and the text 3 to 10, so its range is
    // [3-11].
    const char* xml;
    std::int32_t textLimit;
    std::int32_t depthLimit;
    const char* tree;
};

TEST(Loader, LeavesWhatExceedsTheLimitsInTheSource)
{
    // A text limit is the longest text kept in memory: with 4, "abcd" is stored, while "ab cd" has
    // five bytes with its inner blank and is linked. Limits of 0 and -5 both link even a single
    // byte. For depth, "<r><s>t<u>v</u></s></r>" with limit 1 gives [6-15], from behind <s> up to
    // the '<' of </s>.
    const LimitCase cases[] = {
        // Depth: the element one level below the limit is built with its
        // attributes and own text; its inner markup is the linked range.
        {"<r><s>t<u>v</u></s></r>", NoLimit, 1, "r{s!ls[6-15]\"t\"}"},
        {"<r><s a='1'>t<u b='2'><![CDATA[x]]></u>w</s></r>", NoLimit, 1, "r{s(a=1)!ls[12-40]\"tw\"}"},
        {"<r><s>t</s></r>", NoLimit, 1, "r{s\"t\"}"},
        {"<r><s/><s></s></r>", NoLimit, 1, "r{s s}"},
        {"<r><a><b><c/></b></a></r>", NoLimit, 2, "r{a{b!ls[9-13]}}"},
        {"<r><a><b/></a><c><d/></c></r>", NoLimit, 1, "r{a!ls[6-10] c!ls[17-21]}"},
        {"<r/>", NoLimit, 1, "r"},
        // Text: the piece without its outer white space is the range.
        {"<r>abcdefgh</r>", 4, NoLimit, "r!lc[3-11]"},
        {"<r>  abcdefgh\n </r>", 4, NoLimit, "r!lc[5-13]"},
        {"<r>abcd</r>", 4, NoLimit, "r\"abcd\""},
        {"<r>ab cd</r>", 4, NoLimit, "r!lc[3-8]"},
        {"<r>x</r>", 0, NoLimit, "r!lc[3-4]"},
        {"<r>x</r>", -5, NoLimit, "r!lc[3-4]"},
        {"<r>abcdefgh<c/></r>", 4, NoLimit, "r!lc[3-11]{c}"},
        // A piece after an end tag, after "/>" or after an instruction starts
        // right behind it, not behind the last start tag.
        {"<r><c>ab</c>abcdefgh</r>", 4, NoLimit, "r!lc[12-20]{c\"ab\"}"},
        {"<r><c></c>abcdefgh</r>", 4, NoLimit, "r!lc[10-18]{c}"},
        {"<r><c/> abcdefgh</r>", 4, NoLimit, "r!lc[8-16]{c}"},
        {"<r><?p?> abcdefgh</r>", 4, NoLimit, "r!lc[9-17]"},
        {"<r> <!----> abcdefgh</r>", 4, NoLimit, "r!lc[12-20]"},
        // A stub without children keeps only its linked text.
        {"<r><s>abcdefgh</s></r>", 4, 1, "r{s!lc[6-14]}"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.xml);
        xmltree doc;
        // Going over a limit is no error; the load still returns true and the tree holds ranges in
        // place of the data.
        EXPECT_TRUE(Load(doc, c.xml, c.textLimit, c.depthLimit));
        EXPECT_EQ(Render(doc), c.tree);
    }
}

TEST(Loader, LinkedTextTakesNoFurtherPiece)
{
    // A node has room for one range, and its text is either wholly in memory or wholly linked. So
    // a piece after linked text fails, and so does a long piece after "ab". In the stub cases the
    // end is still 0 because the load stopped before the stub was closed.
    const LimitCase cases[] = {
        {"<r>abcdefgh<c/>x</r>", 4, NoLimit, "r!lc[3-11]{c}"},
        {"<r>ab<c/>cdefgh</r>", 4, NoLimit, "r\"ab\"{c}"},
        // A stub's range holds its children; its text cannot have one too.
        {"<r><s>abcdefgh<u/></s></r>", 4, 1, "r{s!ls[6-0]}"},
        {"<r><s><u/>abcdefgh</s></r>", 4, 1, "r{s!ls[6-0]}"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.xml);
        LogCapture log;
        xmltree doc;
        EXPECT_FALSE(Load(doc, c.xml, c.textLimit, c.depthLimit));
        EXPECT_TRUE(Logged(log, 'W', "Linked content containing tags not supported!\n"));
        EXPECT_EQ(Render(doc), c.tree);
    }
}

TEST(Loader, StopFlagEndsWithTheFirstElementAndKeepsWhiteSpace)
{
    // Without the stop flag the first input would fail as a second root and the "junk<" of the
    // second as an unfinished tag. With it, reading ends at the root's end tag. Outer white space
    // stays: the pieces around <b> join to newline, blank, tab.
    const TreeCase cases[] = {
        {"<a> x </a><b/>", "a\" x \""},
        {"<a>\n <b> y </b>\t</a>junk<", "a\"\n \t\"{b\" y \"}"},
        {"<?xml?>\n<a/><a/>", "a"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.xml);
        xmltree doc;
        EXPECT_TRUE(Load(doc, c.xml, NoLimit, NoLimit, true));
        EXPECT_EQ(Render(doc), c.tree);
    }

    xmltree linked;
    // The range covers the blanks on both sides too: 10 bytes from 3 up to 13. Without the stop
    // flag it would start and end at the letters.
    EXPECT_TRUE(Load(linked, "<r> abcdefgh </r>", 4, NoLimit, true));
    EXPECT_EQ(Render(linked), "r!lc[3-13]");
}

class KeyIndex : public ::testing::Test {
protected:
    // Must compute the same checksum as the loader does for its keys, over the bytes of the text
    // without the closing NUL.
    static std::uint32_t Key(const char* text) { return Crc32(0, text, std::strlen(text)); }

    xmlnode* Indexed(const char* text) const
    {
        // An unknown key gives null, so a missing entry shows up as a failed comparison instead of
        // a read through end().
        auto found = doc.KeyIndex().find(Key(text));
        return found == doc.KeyIndex().end() ? nullptr : found->second;
    }

    xmltree doc;
    LogCapture log;
};

TEST_F(KeyIndex, MapsTheKeyTextToTheElementAboveIt)
{
    // The depth counts from the root as 0: db is 0, rec is 1 and id is 2. The index entry points
    // to the parent of the key element, whatever that parent is called, which is why the id under
    // <other> counts as well.
    ASSERT_TRUE(doc.SetKey("id", 2));
    ASSERT_TRUE(Load(doc, "<db><rec><id> alpha </id><v>1</v></rec>"
                          "<rec><id>0123456789abcdefXYZ</id></rec><other><id>alpha</id></other></db>"));
    ASSERT_EQ(doc.KeyIndex().size(), 3u);
    xmlnode* first = doc.Root()->FirstChild();
    // Leading white space is not part of the key, trailing white space is;
    // a key reads at most 15 bytes.
    EXPECT_EQ(Indexed("alpha "), first);
    // The text has 19 bytes, of which the first 15 form the key; the rest, "fXYZ", plays no part.
    EXPECT_EQ(Indexed("0123456789abcde"), first->Next());
    EXPECT_EQ(Indexed("alpha"), first->Next()->Next());
    // A short key is reported but still indexed. "alpha " counts 6 bytes because its trailing
    // blank belongs to it.
    EXPECT_TRUE(Logged(log, 'W', "Only 6 bytes for key\n"));
    EXPECT_FALSE(log.Contains("Only 19 bytes"));
}

TEST_F(KeyIndex, RefusesATextWhoseKeyIsAlreadyIndexed)
{
    ASSERT_TRUE(doc.SetKey("id", 2));
    // The two texts differ only in their 17th byte, behind the 15 that a key reads. Both give the
    // same key, and the second one ends the load.
    EXPECT_FALSE(Load(doc, "<db><rec><id>0123456789abcdefX</id></rec><rec><id>0123456789abcdefY</id></rec></db>"));
    EXPECT_TRUE(Logged(log, 'W', "Found identical CRC key!\n"));
}

TEST_F(KeyIndex, EmptyKeyIsPaddedNotOverread)
{
    // Here the key element is a direct child of the root, so its depth is 1 and the entry points
    // to the root itself. Having no text draws a warning but does not fail the load.
    ASSERT_TRUE(doc.SetKey("id", 1));
    EXPECT_TRUE(Load(doc, "<db><id/></db>", 2));
    EXPECT_TRUE(Logged(log, 'W', "Only 0 bytes for key\n"));
    EXPECT_EQ(Indexed(""), doc.Root());
}

TEST_F(KeyIndex, KeysBelowTheDepthLimitPointToTheirStub)
{
    // The records are stubs; their keys are read although their children are
    // left in the file.
    ASSERT_TRUE(doc.SetKey("id", 2));
    ASSERT_TRUE(Load(doc, "<db><rec><id>alpha</id><v>1</v></rec><rec><v>2</v><id>beta</id></rec></db>", NoLimit, 1));
    // <db><rec> takes 9 bytes, and the two children take 14 and 8, so the first range is [9-31].
    // The second record starts its content at 42 and ends it at 63.
    EXPECT_EQ(Render(doc), "db{rec!ls[9-31] rec!ls[42-63]}");
    EXPECT_EQ(Indexed("alpha"), doc.Root()->FirstChild());
    EXPECT_EQ(Indexed("beta"), doc.Root()->FirstChild()->Next());
}

TEST_F(KeyIndex, KeyDepthBeyondTheDepthLimitIsRefused)
{
    // In these tests a key may lie at most one level deeper than the depth limit. Depth 2 works
    // with limit 1, as above; depth 3 is refused with limit 1 and accepted with limit 2.
    ASSERT_TRUE(doc.SetKey("id", 3));
    EXPECT_FALSE(Load(doc, "<db/>", NoLimit, 1));
    EXPECT_TRUE(Logged(log, 'W', "Lookup error 3\n"));
    EXPECT_EQ(doc.Root(), nullptr);
    // Empties the capture before the second load. The same document can be used again because the
    // refused load has built nothing.
    log.Clear();
    EXPECT_TRUE(Load(doc, "<db/>", NoLimit, 2));
}

// A clock the test moves: each reading is 200 ms after the one before.
std::uint64_t g_now = 0;
std::uint64_t SteppingClock()
{
    // The value is not set back between tests, so each starts from a different reading; what stays
    // constant is the step of 200 between two readings.
    return g_now += 200;
}

class Progress : public ::testing::Test {
protected:
    // The clock is set for the whole class xmltree, not for one document. The destructor takes it
    // out again, so that tests outside this fixture do not run on it.
    Progress() { xmltree::SetLoadTicks(SteppingClock); }
    ~Progress() override { xmltree::SetLoadTicks(nullptr); }

    // A root with `children` empty elements: "<r>" + n * "<e/>" + "</r>".
    static std::string Flat(int children)
    {
        // The length is 7 + 4 * children bytes, from which the expected percentages follow: 119
        // children give 483 bytes.
        std::string xml = "<r>";
        for (int i = 0; i < children; ++i) xml += "<e/>";
        return xml + "</r>";
    }

    xmltree doc;
    LogCapture log;
    std::vector<std::uint32_t> reports;
};

TEST_F(Progress, ReportsThePartReadOnEveryFiftiethStartTag)
{
    // Returning 0 lets the load go on, any other value used here ends it. The first call comes
    // with 0 percent, before reading starts.
    doc.SetProgressCallback([this](std::uint32_t percent) {
        reports.push_back(percent);
        return 0;
    });
    EXPECT_TRUE(Load(doc, Flat(119)));
    // 483 bytes; the 50th start tag is read up to byte 198, the 100th to 398.
    EXPECT_EQ(reports, (std::vector<std::uint32_t>{0, 40, 82}));
}

TEST_F(Progress, ACallbackCanRefuseTheStart)
{
    doc.SetProgressCallback([this](std::uint32_t percent) {
        reports.push_back(percent);
        return 1;
    });
    EXPECT_FALSE(Load(doc, Flat(3)));
    EXPECT_TRUE(Logged(log, 'I', "LoadX abort\n"));
    // The refusal comes before the first element is created, so no partial tree is left.
    EXPECT_EQ(doc.Root(), nullptr);
    EXPECT_EQ(reports, (std::vector<std::uint32_t>{0}));
}

TEST_F(Progress, ACallbackCanStopTheLoad)
{
    doc.SetProgressCallback([this](std::uint32_t percent) {
        reports.push_back(percent);
        // Accepts the opening report and refuses the next one, which comes at the 50th start tag.
        return percent == 0 ? 0 : 1;
    });
    EXPECT_FALSE(Load(doc, Flat(119)));
    EXPECT_TRUE(Logged(log, 'I', "XML load return due to abort\n"));
    EXPECT_EQ(reports.size(), 2u);
    // Built up to the tag before the 50th.
    int children = 0;
    for (const xmlnode* c = doc.Root()->FirstChild(); c; c = c->Next()) ++children;
    // The root is the first start tag, so the 50th belongs to the 49th child. That child is not
    // added any more, which leaves 48.
    EXPECT_EQ(children, 48);
}

TEST_F(Progress, PercentageOfALargeInputDoesNotOverflow)
{
    // 44 MB: the byte count times 100 no longer fits 32 bits.
    std::string xml = "<r>" + std::string(44'000'000, 'x'); // NOLINT(bugprone-string-constructor): that big
    // Fifty children and the root make 51 start tags, enough for just one report after the opening
    // one. It comes near the very end of the input, hence 99 percent below.
    for (int i = 0; i < 50; ++i) xml += "<e/>";
    xml += "</r>";
    doc.SetProgressCallback([this](std::uint32_t percent) {
        reports.push_back(percent);
        return 0;
    });
    EXPECT_TRUE(Load(doc, xml));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], 99u);
}

TEST(LoaderFile, LoadsAFileAndRemembersItsName)
{
    TempFile file("<?xml version=\"1.0\"?>\n<a k='v'>t</a>");
    xmltree doc;
    EXPECT_TRUE(doc.LoadFile(file.path.c_str()));
    EXPECT_EQ(Render(doc), "a(k=v)\"t\"");
    EXPECT_STREQ(doc.SourceFileName(), file.path.c_str());

    // A buffer has no source file.
    xmltree other;
    // The document is first given a file name, so that the null at the end shows the name was
    // dropped and not merely left unset.
    EXPECT_TRUE(other.LoadFile(file.path.c_str()));
    other.Clear();
    EXPECT_TRUE(Load(other, "<b/>"));
    EXPECT_EQ(other.SourceFileName(), nullptr);
}

TEST(LoaderFile, FileAndBufferGiveTheSameTreeAndRanges)
{
    // Longer than the file input's 8192-byte block, with linked parts behind it.
    std::string xml = "<r>";
    // The 400 lines take about 12,000 bytes, so the block boundary falls among them, and the limit
    // of 1 turns each <s> into a stub. The 3000 bytes in <t> are over the text limit of 100 and
    // become a range in the second block.
    for (int i = 0; i < 400; ++i) xml += "<s n='" + std::to_string(i) + "'> text <u>v</u> </s>\n";
    xml += "<t>" + std::string(3000, 'z') + "</t></r>";
    TempFile file(xml);
    xmltree fromFile;
    xmltree fromBuffer;
    EXPECT_TRUE(fromFile.LoadFile(file.path.c_str(), 100, 1));
    EXPECT_TRUE(Load(fromBuffer, xml, 100, 1));
    EXPECT_EQ(Render(fromFile), Render(fromBuffer));
}

TEST(LoaderFile, AMissingFileIsRefused)
{
    LogCapture log;
    xmltree doc;
    EXPECT_FALSE(doc.LoadFile("/nonexistent/dir/settings.xml"));
    // Two layers report the failure: the file input with the path, under its own source file name,
    // and the loader with a general line.
    EXPECT_TRUE(Logged(log, 'W', "Error opening /nonexistent/dir/settings.xml\n", "xh_scanner.cpp"));
    EXPECT_TRUE(Logged(log, 'W', "Could not open file\n"));
    EXPECT_EQ(doc.Root(), nullptr);
}

class AllocationFailure : public ::testing::Test {
protected:
    // Passing 0 switches the forced failure off. Doing it in the destructor covers a test that is
    // left early, which would otherwise hand the failure on to the next one.
    ~AllocationFailure() override { XmlFailAllocation(0); }
};

TEST_F(AllocationFailure, NoRoomForTheFileName)
{
    LogCapture log;
    xmltree doc;
    // The copy of the file name is the first block LoadFile asks for. The load ends there, so it
    // does not matter whether the file exists.
    XmlFailAllocation(1);
    EXPECT_FALSE(doc.LoadFile("/tmp/any.xml"));
    EXPECT_TRUE(Logged(log, 'W', "Error allocating buffer for Filename\n"));
}

TEST_F(AllocationFailure, EveryRefusedBlockEndsTheLoadWithItsMessage)
{
    // The input has attributes, indexed key elements and a text of more than 600 bytes, so that
    // loading it asks for memory in each of the places whose messages are listed below.
    const std::string xml =
        "<r a='1'><k>0123456789abcdefghij</k><s b='2'>text " + std::string(600, 'y') + " more</s><k/></r>";
    const char* messages[] = {"Failed to starttag\n", "Failed to add attribute\n", "Failed to add content\n",
                              "Mem problem!\n"};
    std::vector<bool> seen(std::size(messages), false);
    bool loaded = false;
    // Each round lets a later allocation fail, until nth is beyond the number the load needs and
    // it succeeds. The bound of 200 only ends the loop; if it were too small, the check of
    // "loaded" after it would fail.
    for (int nth = 1; nth < 200 && !loaded; ++nth) {
        SCOPED_TRACE(nth);
        LogCapture log;
        xmltree doc;
        // Runs before the failure is armed, so allocations made by SetKey are not counted.
        ASSERT_TRUE(doc.SetKey("k", 1));
        XmlFailAllocation(nth);
        loaded = Load(doc, xml);
        XmlFailAllocation(0);
        if (loaded) break;
        bool explained = false;
        for (std::size_t i = 0; i < std::size(messages); ++i) {
            if (Logged(log, 'W', messages[i])) {
                seen[i] = true;
                explained = true;
            }
        }
        EXPECT_TRUE(explained) << log.Text();
    }
    EXPECT_TRUE(loaded);
    // Every message must have come up in some round. One that did not would mean that its failure
    // path was not exercised by this input.
    for (std::size_t i = 0; i < std::size(messages); ++i) EXPECT_TRUE(seen[i]) << messages[i];
}

} // namespace
