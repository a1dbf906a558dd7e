// Linked elements: texts and subtrees a limited load left in the source file,
// read on demand and freed again.
#include "xml/xml.h"

#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// name"text"{child child}; !lc, !ls and !sl mark linked content, a linked
// subtree and a subtree in memory.
std::string Render(const xmlnode& node)
{
    // Reads the node as it stands and loads nothing, so the tests can compare strings to see which
    // parts are in memory and which are still links.
    std::string out = node.Name() ? node.Name() : "?";
    if (node.flags & LinkedContent) out += "!lc";
    if (node.flags & LinkedSubtree) out += "!ls";
    if (node.flags & SubtreeLoaded) out += "!sl";
    // The text is taken by its stored length, so a wrong TextLength shows up in the comparison
    // too.
    if (node.Text()) out += "\"" + std::string(node.Text(), static_cast<std::size_t>(node.TextLength())) + "\"";
    if (node.FirstChild()) {
        out += '{';
        for (const xmlnode* c = node.FirstChild(); c; c = c->Next()) {
            if (c != node.FirstChild()) out += ' ';
            out += Render(*c);
        }
        out += '}';
    }
    return out;
}

bool Logged(const LogCapture& log, char level, const std::string& message)
{
    // A log line has a file name padded to 20 characters and 6 more before the level letter, so
    // the name starts 26 characters before the match. The search goes on after a mismatch, because
    // another source file may have logged the same message earlier.
    const std::string tail = std::string(1, level) + " " + message;
    const std::string& text = log.Text();
    for (std::size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
        if (at >= 26 && text.compare(at - 26, 20, "xml.cpp             ") == 0) return true;
    }
    return false;
}

std::string ReadFile(const std::string& path)
{
    std::string text;
    // A file that cannot be opened reads as an empty string.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
        std::fclose(f);
    }
    return text;
}

// A temporary source file, loaded with limits into `doc`.
class Linked : public ::testing::Test {
protected:
    ~Linked() override
    {
        // Switches off an allocation failure that a test may have left armed by stopping at a
        // failed ASSERT, so that it cannot strike later.
        XmlFailAllocation(0);
        for (const std::string& path : paths_) std::remove(path.c_str());
    }

    std::string TempPath()
    {
        // mkstemp replaces the X's in place, so this has to be a writable array. The descriptor is
        // closed at once because callers reopen the file by name.
        char name[] = "/tmp/test_linked_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        paths_.push_back(name);
        return name;
    }

    std::string WriteSource(const std::string& xml)
    {
        std::string path = TempPath();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(xml.data(), 1, xml.size(), f);
        std::fclose(f);
        return path;
    }

    bool LoadSource(const std::string& xml, std::int32_t textLimit, std::int32_t depthLimit)
    {
        // The file must outlive the load, as linked parts are read from it later. It is removed in
        // the destructor.
        source = WriteSource(xml);
        return doc.LoadFile(source.c_str(), textLimit, depthLimit);
    }

    // The saved file of `xml` loaded with the limits, and without.
    void ExpectSavedAsUnlimited(const std::string& xml, std::int32_t textLimit, std::int32_t depthLimit,
                                std::uint32_t options)
    {
        SCOPED_TRACE(xml);
        xmltree limited;
        xmltree whole;
        const std::string path = WriteSource(xml);
        ASSERT_TRUE(limited.LoadFile(path.c_str(), textLimit, depthLimit));
        ASSERT_TRUE(whole.LoadFile(path.c_str()));
        const std::string limitedOut = TempPath();
        const std::string wholeOut = TempPath();
        // Saving reads the linked parts from `path` while it writes, so the output needs a file of
        // its own.
        ASSERT_TRUE(limited.Save(limitedOut.c_str(), options));
        ASSERT_TRUE(whole.Save(wholeOut.c_str(), options));
        EXPECT_EQ(ReadFile(limitedOut), ReadFile(wholeOut));
    }

    xmlnode* Child(xmlnode* parent, int index)
    {
        // The index counts from 0, and an index past the last child gives null.
        xmlnode* c = parent->FirstChild();
        while (c && index-- > 0) c = c->Next();
        return c;
    }

    xmltree doc;
    std::string source;
    LogCapture log;

private:
    std::vector<std::string> paths_;
};

TEST_F(Linked, TextIsReadDecodedAndFreedAgainAfterGetText)
{
    // The text is longer than the limit of 4 bytes, so the node keeps just its range in the file,
    // and the reference is not decoded until the text is read.
    ASSERT_TRUE(LoadSource("<r> <t>  a &amp; b  </t> </r>", 4, NoLimit));
    xmlnode* t = doc.Root()->FirstChild();
    EXPECT_EQ(Render(*t), "t!lc");

    char out[32];
    EXPECT_EQ(doc.GetText("t", out, sizeof out), 1);
    EXPECT_STREQ(out, "a & b");
    EXPECT_EQ(Render(*t), "t!lc");
    EXPECT_FALSE(t->flags & LoadedOnDemand);

    // Unlike GetText, which frees what it had to read, a direct load leaves the text in memory
    // until ReleaseContent. LoadedOnDemand marks it as text that may be freed.
    EXPECT_EQ(LoadLinkedContent(*t, &doc), 1);
    EXPECT_EQ(Render(*t), "t!lc\"a & b\"");
    EXPECT_EQ(t->TextLength(), 5);
    EXPECT_TRUE(t->flags & LoadedOnDemand);
    // Already in memory: nothing more to read.
    EXPECT_EQ(LoadLinkedContent(*t, &doc), 1);
    ReleaseContent(*t);
    EXPECT_EQ(Render(*t), "t!lc");
    EXPECT_FALSE(t->flags & LoadedOnDemand);
}

TEST_F(Linked, TextRangesReadBackAsTheTextTheyStandFor)
{
    struct Case {
        const char* xml;
        const char* text;
    };
    // A range can span CDATA markers and references, which are decoded on reading: the third case
    // turns a CDATA section followed by &lt; into "a<b&c<". A range that began too early would
    // bring in markup or a neighbour's text.
    const Case cases[] = {
        {"<r>abcdefgh</r>", "abcdefgh"},
        {"<r><![CDATA[list[0]]]></r>", "list[0]"},
        {"<r><![CDATA[a<b&c]]>&lt;</r>", "a<b&c<"},
        // Behind an end tag, "/>" or an instruction, not the last start tag.
        {"<r><c>ab</c> abcdefgh </r>", "abcdefgh"},
        {"<r><c/>abcdefgh</r>", "abcdefgh"},
        {"<r>x<?pi?> abcdefgh</r>", "abcdefgh"},
        {"<r>\n <!---->\n abcdefgh</r>", "abcdefgh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        doc.Clear();
        ASSERT_TRUE(LoadSource(c.xml, 4, NoLimit));
        char out[64];
        EXPECT_EQ(doc.GetText(nullptr, out, sizeof out), 1);
        EXPECT_STREQ(out, c.text);
    }
}

TEST_F(Linked, SubtreeIsLoadedByFindAndStaysInMemory)
{
    // With a depth limit of 1 the children of `s` stay in the file, while its own text is in
    // memory because texts have no limit here.
    ASSERT_TRUE(LoadSource("<r><s>t<u>v</u><w/></s></r>", NoLimit, 1));
    ASSERT_EQ(doc.Cd("s"), 1);
    xmlnode* s = doc.Current();
    EXPECT_EQ(Render(*s), "s!ls\"t\"");

    xmlnode* u = doc.Find("u");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Render(*s), "s!ls!sl\"t\"{u\"v\" w}");
    // Children built from a separate range must be hooked to the element itself, or walking up
    // from them would lead elsewhere.
    for (xmlnode* c = s->FirstChild(); c; c = c->Next()) EXPECT_EQ(c->Parent(), s);
    EXPECT_EQ(doc.Find("w"), Child(s, 1));

    // Frees the children but keeps the link, so they can be read again. Pointers to them, such as
    // `u`, must not be used from here on.
    UnloadSubtree(*s);
    EXPECT_EQ(Render(*s), "s!ls\"t\"");
    // Cd reads them again.
    EXPECT_EQ(doc.Cd("w"), 1);
    EXPECT_EQ(Render(*s), "s!ls!sl\"t\"{u\"v\" w}");
}

TEST_F(Linked, NestedElementsOfASubtreeAreBuiltWhole)
{
    ASSERT_TRUE(LoadSource("<r><a x='1'><b><c>deep</c><![CDATA[<d>]]></b></a></r>", NoLimit, 1));
    ASSERT_EQ(doc.Cd("a"), 1);
    // Loads everything below `a` in one go; the depth limit of the first load does not leave
    // another stub at `b`, so `c` and its text are there.
    ASSERT_EQ(doc.Cd("b"), 1);
    char out[16];
    EXPECT_EQ(doc.GetText("c", out, sizeof out), 1);
    EXPECT_STREQ(out, "deep");
    EXPECT_EQ(doc.GetText(nullptr, out, sizeof out), 1);
    EXPECT_STREQ(out, "<d>");
    EXPECT_TRUE(doc.Current()->flags & Cdata);
}

TEST_F(Linked, WritingBringsLinkedPartsInAndFreesThemAfterwards)
{
    ASSERT_TRUE(LoadSource("<r><s>t<u>v</u></s><x>abcdefgh</x></r>", 4, 1));
    FileOutStream out;
    const std::string path = TempPath();
    ASSERT_TRUE(out.Open(path.c_str()));
    // The tree is passed along because the linked parts are read from its source file. Each is
    // freed again after writing, unlike after Find or Cd, so the final Render equals the state
    // after loading.
    EXPECT_TRUE(WriteNode(*doc.Root(), out, &doc, 0, 0));
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(ReadFile(path), "<r><s>t<u>v</u></s><x>abcdefgh</x></r>");
    EXPECT_EQ(Render(*doc.Root()), "r{s!ls\"t\" x!lc}");
}

TEST_F(Linked, ALimitedLoadSavesAsTheWholeDocument)
{
    const char* documents[] = {
        "<r a='1'><s k='v'> t <u>v &amp; w</u> <w/> </s><x>longer text &lt;here&gt;</x></r>",
        "<r><a><b><c><d>1</d><d>2</d></c></b></a><a>plain</a><a><![CDATA[<<cdata>>]]></a></r>",
        "<r>\n <rec><id>1</id><v>one</v></rec>\n <rec><id>2</id><v>two</v></rec>\n</r>",
    };
    for (const char* xml : documents) {
        // Each depth puts the links at another level. With indentation on, a part read back must
        // be written at its real depth in the document, or the two files differ.
        for (std::int32_t depth : {1, 2, 3}) ExpectSavedAsUnlimited(xml, NoLimit, depth, NewLines | Indent);
        ExpectSavedAsUnlimited(xml, 5, NoLimit, 0);
        ExpectSavedAsUnlimited(xml, 5, 2, NewLines);
    }
}

TEST_F(Linked, ABufferHasNoFileToReadFrom)
{
    // An empty name stands for "none".
    ASSERT_TRUE(doc.LoadBuffer("<r><s><u/></s><t>abcdefgh</t></r>", -1, 4, 1));
    ASSERT_EQ(doc.Cd("s"), 1);
    EXPECT_EQ(doc.Find("u"), nullptr);
    EXPECT_TRUE(Logged(log, 'W', "No file given \n"));
    EXPECT_EQ(Render(*doc.Current()), "s!ls");

    ASSERT_EQ(doc.Cd(".."), 1);
    char out[16] = "x";
    // On failure the buffer is emptied, so the "x" put there beforehand must be gone.
    EXPECT_EQ(doc.GetText("t", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(Linked, AVanishedFileIsNamed)
{
    ASSERT_TRUE(LoadSource("<r>abcdefgh</r>", 4, NoLimit));
    // The load keeps the file's name and not its contents, so a file that disappears is noticed at
    // the first read on demand.
    std::remove(source.c_str());
    EXPECT_EQ(LoadLinkedContent(*doc.Root(), &doc), 0);
    EXPECT_TRUE(Logged(log, 'W', "No file given " + source + "\n"));
    // Without a tree there is no file name to read from, and both loaders refuse.
    EXPECT_EQ(LoadLinkedContent(*doc.Root(), nullptr), 0);
    EXPECT_TRUE(Logged(log, 'W', "No Base\n"));
    EXPECT_EQ(LoadLinkedSubtree(*doc.Root(), nullptr), 0);
}

TEST_F(Linked, ARangeOutsideTheFileIsRefusedBeforeAnythingIsAllocated)
{
    struct Case {
        std::int32_t start;
        std::int32_t end;
        const char* message;
    };
    // The source is 40 bytes long.
    const Case cases[] = {
        {20, 10, "Fread err\n"},     {20, 19, "Fread err\n"}, {30, 41, "Fread err\n"},
        {0, INT_MAX, "Fread err\n"}, {41, 45, "Fread err\n"}, {-5, 10, "Fseek err\n"},
    };
    // The markup takes 28 bytes and 12 trailing spaces make up the 40, so an end of 41 is just
    // outside. INT_MAX as an end leaves no room to add even one byte in 32 bits.
    ASSERT_TRUE(LoadSource("<r><s>abcdefghij<u/></s></r>            ", NoLimit, 1));
    xmlnode& s = *doc.Root()->FirstChild();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
        // Both loaders use the same pair of offsets. The text of `s` is already in memory, so
        // LinkedContent has to be set by hand to make the content loader try the range.
        s.linkStart = c.start;
        s.linkEnd = c.end;
        s.flags |= LinkedContent;
        // A capture of its own: the case before logged the same line, which
        // one capture would only count.
        LogCapture caseLog;
        XmlFailAllocation(1); // an allocation would show as "Malloc err"
        EXPECT_EQ(LoadLinkedContent(s, &doc), 0);
        EXPECT_EQ(LoadLinkedSubtree(s, &doc), 0);
        XmlFailAllocation(0);
        EXPECT_FALSE(caseLog.Contains("Malloc err")) << caseLog.Text();
        EXPECT_TRUE(Logged(caseLog, 'W', c.message)) << caseLog.Text();
        // Nothing changed: the element can be asked again.
        EXPECT_EQ(Render(s), "s!lc!ls\"abcdefghij\"");
    }
}

TEST_F(Linked, NoRoomForTheRange)
{
    ASSERT_TRUE(LoadSource("<r><s><u/><v/></s><t>abcdefgh</t></r>", 4, 1));
    xmlnode* s = doc.Root()->FirstChild();
    xmlnode* t = s->Next();
    ASSERT_EQ(Render(*s), "s!ls");
    XmlFailAllocation(1);
    EXPECT_EQ(LoadLinkedContent(*t, &doc), 0);
    // The request is for the 8 bytes of "abcdefgh" and one more.
    EXPECT_TRUE(Logged(log, 'W', "Malloc err 9\n"));
    // Armed anew, so that the first allocation of the subtree loader is the one that fails.
    XmlFailAllocation(1);
    EXPECT_EQ(LoadLinkedSubtree(*s, &doc), 0);
    EXPECT_TRUE(Logged(log, 'W', "Malloc err 40\n")); // 8 bytes of range
    XmlFailAllocation(0);
    EXPECT_EQ(Render(*doc.Root()), "r{s!ls t!lc}");
    // The failed attempts left the link untouched, so the same call succeeds once memory is
    // available.
    EXPECT_EQ(LoadLinkedSubtree(*s, &doc), 1);
    EXPECT_EQ(Render(*s), "s!ls!sl{u v}");
}

TEST_F(Linked, ASubtreeThatDoesNotLoadLeavesTheElementAsItWas)
{
    // Names below a stub are checked only when they are built.
    ASSERT_TRUE(LoadSource("<r><s><1/></s></r>", NoLimit, 1));
    xmlnode* s = doc.Root()->FirstChild();
    EXPECT_EQ(LoadLinkedSubtree(*s, &doc), 0);
    // Two lines are expected, one for the bad name and one for the subtree as a whole. No
    // half-built child may remain, so that the element is still a plain stub.
    EXPECT_TRUE(Logged(log, 'W', "Failed to starttag\n"));
    EXPECT_TRUE(Logged(log, 'W', "Error loading tree\n"));
    EXPECT_EQ(Render(*s), "s!ls");
}

TEST_F(Linked, ChildrenAlreadyPresentAreNotOverwritten)
{
    ASSERT_TRUE(LoadSource("<r><s><u/></s></r>", NoLimit, 1));
    xmlnode* s = doc.Root()->FirstChild();
    ASSERT_NE(s->AddChild("mine", 0), nullptr);
    // Hooking in the loaded children would lose the one added by hand, so the load is refused and
    // the link stays.
    EXPECT_EQ(LoadLinkedSubtree(*s, &doc), 0);
    EXPECT_TRUE(Logged(log, 'W', "Child is not NULL\n"));
    EXPECT_EQ(Render(*s), "s!ls{mine}");
}

TEST_F(Linked, UnloadAndReleaseOnlyFreeWhatWasReadOnDemand)
{
    ASSERT_TRUE(LoadSource("<r>text<s/></r>", NoLimit, NoLimit));
    xmlnode* r = doc.Root();
    // Both calls go by the flags and not by what is present. This document was loaded whole, so
    // there is no link to read the text or the child back from.
    ReleaseContent(*r);
    UnloadSubtree(*r);
    EXPECT_EQ(Render(*r), "r\"text\"{s}");
}

struct DecodeCase {
    const char* text;
    const char* decoded;
    bool complains; // "Illigal escape sequence"
};

TEST(DecodeInPlace, DecodesReferencesAndCdataSections)
{
    // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and the new '&' is not looked at again.
    // An unknown reference loses its '&' and keeps the rest, and a '<' that opens no CDATA section
    // is dropped alone, so "a<b>c" gives "ab>c".
    const DecodeCase cases[] = {
        {"a &amp; b", "a & b", false},
        {"&lt;&gt;&apos;&quot;&amp;", "<>'\"&", false},
        {"&amp;lt;", "&lt;", false},
        // Only "]]>" ends a section; a ']' inside it is data.
        {"<![CDATA[x]y]]>", "x]y", false},
        {"<![CDATA[a[0]]]>b", "a[0]b", false},
        {"<![CDATA[&amp;<x>]]>&amp;", "&amp;<x>&", false},
        {"a<b>c", "ab>c", false},
        {"x&nbsp;y", "xnbsp;y", true},
        {"&#65;", "#65;", true},
        // Cut short at the end of the count: nothing past it is looked at.
        {"&amp", "amp", true},
        {"&", "", true},
        {"<![CDATA", "![CDATA", false},
        {"<![CDATA[open", "open", false},
        {"<![CDATA[a]", "a]", false},
        {"<![CDATA[a]]", "a]]", false},
        {"", "", false},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        const std::size_t n = std::strlen(c.text);
        // Exactly `n` bytes, no NUL: reading past them would be caught.
        std::unique_ptr<char[]> block(new char[n == 0 ? 1 : n]);
        std::memcpy(block.get(), c.text, n);
        if (n == 0) block[0] = '\0'; // a count of 0 reads up to the NUL
        const std::int32_t removed = DecodeInPlace(block.get(), static_cast<std::int32_t>(n));
        // The return value is the number of bytes taken out: "a &amp; b" has 9, loses 4 and keeps
        // 5.
        const std::size_t kept = n - static_cast<std::size_t>(removed);
        EXPECT_EQ(std::string(block.get(), kept), c.decoded);
        EXPECT_EQ(Logged(log, 'C', "Illigal escape sequence\n"), c.complains);
    }
}

TEST(DecodeInPlace, CountZeroDecodesTheStringWithItsNul)
{
    char text[] = "x&lt;y";
    // Of the 6 characters 3 are removed, and the NUL moves down with the rest, so the result is a
    // proper string again.
    EXPECT_EQ(DecodeInPlace(text, 0), 3);
    EXPECT_STREQ(text, "x<y");
}

TEST(DecodeInPlace, NegativeCountIsRefused)
{
    LogCapture log;
    char text[] = "&amp;";
    // Zero means that nothing was removed, and the text is left as it was.
    EXPECT_EQ(DecodeInPlace(text, -1), 0);
    EXPECT_TRUE(Logged(log, 'C', "Len < 0"));
    EXPECT_STREQ(text, "&amp;");
}

} // namespace
