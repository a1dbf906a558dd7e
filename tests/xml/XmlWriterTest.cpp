/*
 * Compares the bytes that WriteNode and Save produce with literal strings, and checks what is
 * returned, logged and left in memory when a write cannot finish. One fixture builds a small tree
 * by hand. The other loads a tree whose larger parts stay behind in the source file, so a write
 * has to fetch them and release them again. Failures come from two counters, one that fails a
 * chosen allocation and one that fails a chosen stream operation, and LogCapture shows the line
 * that results.
 */
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "xml/xml.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Save puts this line ahead of the tree while WriteNode does not, so file comparisons prepend it
// and in-memory ones leave it out.
const std::string Declaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n";

// Arms the failure for one scope. The destructor resets it even when an assertion leaves the test
// early, so a later test does not inherit it. nth counts from 1, starting at construction, so
// build the nodes before creating this.
struct AllocationFailure {
    explicit AllocationFailure(int nth) { XmlFailAllocation(nth); }
    ~AllocationFailure() { XmlFailAllocation(0); }
};

// The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value;
// after a failure the partial text still comes back for comparison. Nodes with linked parts need a
// document here or the marker options.
std::string Write(xmlnode& node, std::uint32_t options, std::int32_t depth = 0, xmltree* document = nullptr)
{
    MemOutStream out;
    EXPECT_TRUE(WriteNode(node, out, document, depth, options));
    return out.Text();
}

// Gives up at its `failAt`-th operation (counting from 0); -1 never.
class FailingStream : public xmlout {
public:
    explicit FailingStream(int failAt) : failAt_(failAt) {}
    // The failing call never reaches inner_, so Text() gets nothing from it.
    bool write(const char* bytes, std::size_t count) override { return Step() && inner_.write(bytes, count); }
    bool put(char character, std::size_t count) override { return Step() && inner_.put(character, count); }
    bool puts(const char* string) override { return Step() && inner_.puts(string); }
    int Operations() const { return operations_; }
    const std::string& Text() const { return inner_.Text(); }

private:
    // Compares the index before counting, so the failing call is counted too: with failAt 3 the
    // fourth call fails and Operations() is then 4. Calls after it succeed again, so a writer that
    // ignored the failure would show up in the count.
    bool Step() { return operations_++ != failAt_; }
    int failAt_;
    int operations_ = 0;
    MemOutStream inner_;
};

// Root a with attribute k='v' and text t, a child b with text u and an empty child c.
class XmlWriterDoc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a temporary directory, Path would produce names directly under the file system
        // root.
        ASSERT_FALSE(temp_.Path().empty());
        ASSERT_EQ(doc.StartTag("a"), 1);
        ASSERT_TRUE(doc.SetAttribute("k", "v"));
        ASSERT_NE(doc.Root()->AddContent("t", 1, false), nullptr);
        ASSERT_EQ(doc.AddTextElement("b", "u"), 1);
        // StartTag moves the cursor into c, and EndTag brings it back to a. AddTextElement needs
        // no EndTag: b is already closed, which makes c its sibling and not its child.
        ASSERT_EQ(doc.StartTag("c"), 1);
        ASSERT_EQ(doc.EndTag(), 1);
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    // A file that cannot be opened reads as an empty string, so the caller's comparison fails and
    // shows the difference.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    xmltree doc;
    TempDir temp_;
    // Must stay declared after temp_, since members are initialised in declaration order and this
    // one reads temp_.
    const std::string dir_ = temp_.Path();
};

struct LayoutCase {
    std::uint32_t options;
    const char* bytes;
};

// Text and end tags are indented like their own element, children one space more. With both Indent
// and DepthPrefix, lines without a number get two extra spaces to line up: at depth 1 the start
// tag has "01" and one space, its text three spaces. Indent without NewLines still writes its
// spaces, all on one line.
const LayoutCase LayoutCases[] = {
    {0, "<a k='v'>t<b>u</b><c /></a>"},
    {NewLines, "<a k='v'>\nt\n<b>\nu\n</b>\n<c />\n</a>\n"},
    {NewLines | Indent, "<a k='v'>\nt\n <b>\n u\n </b>\n <c />\n</a>\n"},
    {NewLines | Indent | DepthPrefix, "00<a k='v'>\n  t\n01 <b>\n   u\n   </b>\n01 <c />\n  </a>\n"},
    {DepthPrefix, "00<a k='v'>t01<b>u</b>01<c /></a>"},
    {NewLines | DepthPrefix, "00<a k='v'>\nt\n01<b>\nu\n</b>\n01<c />\n</a>\n"},
    {Indent, "<a k='v'>t <b> u </b> <c /></a>"},
    {Indent | DepthPrefix, "00<a k='v'>  t01 <b>   u   </b>01 <c />  </a>"},
    {0x001 | 0x002 | 0x008 | 0x200 | 0x80000000u, "<a k='v'>t<b>u</b><c /></a>"}, // no meaning
    {ContentLinks | TreeLinks | RawContent, "<a k='v'>t<b>u</b><c /></a>"},       // nothing linked or to escape
};

TEST_F(XmlWriterDoc, LayoutOptionsByteForByte)
{
    for (const LayoutCase& c : LayoutCases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(Write(*doc.Root(), c.options), c.bytes);
        std::string path = Path("layout.xml");
        // Each round saves over the previous round's file, so longer output from an earlier case
        // must not remain behind shorter output.
        ASSERT_TRUE(doc.Save(path.c_str(), c.options));
        EXPECT_EQ(Read(path), Declaration + c.bytes);
    }
}

// Loaded from a file with parts left in it: depth limit 1 leaves s's children
// (range 6-19), text limit 4 leaves big's text (range 28-36).
class XmlWriterLinked : public XmlWriterDoc {
protected:
    void SetUp() override
    {
        XmlWriterDoc::SetUp();
        source_ = Path("source.xml");
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before LoadFile reads them. Changing this text moves the ranges the tests expect.
        std::ofstream(source_, std::ios::binary) << "<r><s>t<u>v</u><w/></s><big>abcdefgh</big></r>";
        ASSERT_TRUE(linked.LoadFile(source_.c_str(), 4, 1, false));
        s = linked.Find("s");
        big = linked.Find("big");
        ASSERT_TRUE(s && big);
    }

    xmltree linked;
    std::string source_;
    // Both point into linked and are not owned here.
    xmlnode* s = nullptr;
    xmlnode* big = nullptr;
};

TEST_F(XmlWriterLinked, MarkersShowTheRanges)
{
    // Ranges exclude their end: 19 - 6 = 13 bytes and 36 - 28 = 8. The text t was loaded, so it is
    // written from memory ahead of the marker, although the range of s starts at that same t.
    EXPECT_EQ(Write(*linked.Root(), ContentLinks | TreeLinks, 0, &linked),
              "<r><s>t***TREELINK[6-19](13 bytes)***</s><big>***CONTENTLINK[28-36](8 bytes)***</big></r>");
    EXPECT_EQ(s->FirstChild(), nullptr);
    EXPECT_EQ(big->Text(), nullptr);
}

TEST_F(XmlWriterLinked, LinkedPartsAreReadForWritingAndFreedAfterwards)
{
    const char* whole = "<r><s>t<u>v</u><w /></s><big>abcdefgh</big></r>";
    // The range of s covers t as well, yet t must appear just once. The empty w comes back with
    // the writer's own spacing, not the source's.
    EXPECT_EQ(Write(*linked.Root(), 0, 0, &linked), whole);
    EXPECT_EQ(s->FirstChild(), nullptr);
    EXPECT_FALSE(s->flags & SubtreeLoaded);
    EXPECT_EQ(big->Text(), nullptr);
    EXPECT_FALSE(big->flags & LoadedOnDemand);

    // Children that Find brought in are written from memory and freed too.
    ASSERT_NE(s, nullptr);
    // Find under s loads its children. The cursor has to step out again before the save, because
    // children beneath it would be kept.
    ASSERT_EQ(linked.Cd("s"), 1);
    ASSERT_NE(linked.Find("u"), nullptr);
    ASSERT_EQ(linked.Cd(".."), 1);
    std::string path = Path("out.xml");
    ASSERT_TRUE(linked.Save(path.c_str()));
    EXPECT_EQ(Read(path), Declaration + whole);
    EXPECT_EQ(s->FirstChild(), nullptr);
}

// The cursor may stand among children read on demand: they stay for it.
TEST_F(XmlWriterLinked, ChildrenUnderTheCursorStayInMemory)
{
    ASSERT_EQ(linked.Cd("s"), 1);
    ASSERT_EQ(linked.Cd("u"), 1);
    EXPECT_EQ(Write(*linked.Root(), 0, 0, &linked), "<r><s>t<u>v</u><w /></s><big>abcdefgh</big></r>");
    // The cursor still refers to u, so freeing the children of s after the write would leave it
    // dangling.
    EXPECT_STREQ(linked.CurrentName(), "u");
    EXPECT_NE(s->FirstChild(), nullptr);
    char out[4];
    EXPECT_EQ(linked.GetText(nullptr, out, sizeof out), 1);
    EXPECT_STREQ(out, "v");
    ASSERT_EQ(linked.Cd(".."), 1);
    EXPECT_EQ(linked.Current(), s);
}

TEST_F(XmlWriterLinked, AFailingStreamFreesWhatWasBroughtIn)
{
    // A run that never fails counts the operations, so that the loop can fail each of them in
    // turn, including those made while fetched parts are being written.
    FailingStream full(-1);
    ASSERT_TRUE(WriteNode(*linked.Root(), full, &linked, 0, 0));
    for (int failAt = 0; failAt < full.Operations(); ++failAt) {
        SCOPED_TRACE(failAt);
        LogCapture log;
        FailingStream stream(failAt);
        EXPECT_FALSE(WriteNode(*linked.Root(), stream, &linked, 0, 0));
        EXPECT_EQ(s->FirstChild(), nullptr);
        EXPECT_EQ(big->Text(), nullptr);
    }
}

TEST(XmlWriter, JoinedTextIsWrittenBeforeTheChildren)
{
    // The position of y after the child is not kept: both pieces form one text, written first. The
    // length passed to LoadBuffer leaves out the terminating zero.
    const char source[] = "<a>x<b/>y</a>";
    xmltree doc;
    ASSERT_TRUE(doc.LoadBuffer(source, sizeof source - 1));
    EXPECT_EQ(Write(*doc.Root(), 0, 0, &doc), "<a>xy<b /></a>");
}

TEST_F(XmlWriterDoc, SaveReplacesAnExistingFile)
{
    std::string path = Path("old.xml");
    // Much longer than the new document, so a tail of x would remain if the old file were not cut.
    std::ofstream(path) << std::string(5000, 'x');
    ASSERT_TRUE(doc.Save(path.c_str()));
    EXPECT_EQ(Read(path), Declaration + "<a k='v'>t<b>u</b><c /></a>");
}

TEST_F(XmlWriterDoc, SaveFailures)
{
    LogCapture log;
    xmltree empty;
    std::string path = Path("empty.xml");
    EXPECT_FALSE(empty.Save(path.c_str()));
    EXPECT_TRUE(log.Contains(" W Saving an empty tree\n"));
    EXPECT_NE(::access(path.c_str(), F_OK), 0); // no file made

    // The parent directory does not exist, so opening fails. Two lines are expected, one naming
    // the path and one without it.
    std::string nowhere = Path("no/such/dir.xml");
    EXPECT_FALSE(doc.Save(nowhere.c_str()));
    EXPECT_TRUE(log.Contains(" W Error opening " + nowhere + "\n"));
    EXPECT_TRUE(log.Contains(" W Could not open file\n"));
}

// A full disk shows only when the buffered bytes go out: that still fails the save.
TEST_F(XmlWriterDoc, SaveToAFullDeviceFails)
{
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    LogCapture log;
    EXPECT_FALSE(doc.Save("/dev/full"));
    EXPECT_TRUE(log.Contains(" W Outputstream failed\n"));

    // The same line again would only be counted in the first capture.
    LogCapture again;
    // Each filler element takes 27 bytes, so this adds 54,000 bytes to a document that was only a
    // few dozen long.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(doc.AddTextElement("filler", "0123456789"), 1);
    EXPECT_FALSE(doc.Save("/dev/full"));
    EXPECT_TRUE(again.Contains(" W Outputstream failed\n"));
}

// Whichever stream operation fails, the writer stops there with false and
// what was written before stays.
TEST_F(XmlWriterDoc, AnyFailingStreamOperationEndsTheWrite)
{
    // All three layout options are on so that line breaks, indents and depth numbers are among the
    // operations made to fail.
    const std::uint32_t options = NewLines | Indent | DepthPrefix;
    FailingStream full(-1);
    ASSERT_TRUE(WriteNode(*doc.Root(), full, &doc, 0, options));
    // Guards the loop below, which would prove little if the writer made only a handful of calls.
    ASSERT_GT(full.Operations(), 10);
    for (int failAt = 0; failAt < full.Operations(); ++failAt) {
        SCOPED_TRACE(failAt);
        LogCapture log;
        FailingStream stream(failAt);
        EXPECT_FALSE(WriteNode(*doc.Root(), stream, &doc, 0, options));
        // The failing operation must be the last one tried.
        EXPECT_EQ(stream.Operations(), failAt + 1);
        EXPECT_TRUE(log.Contains(" W Outputstream failed\n"));
        // What got out must be a prefix of the complete output.
        EXPECT_EQ(full.Text().compare(0, stream.Text().size(), stream.Text()), 0);
    }
}

TEST(XmlWriter, RootAloneAndEmptyText)
{
    xmlnode r;
    r.Init("r", 0);
    EXPECT_EQ(Write(r, 0), "<r />");
    // The depth is the caller's number, not derived from the tree: this root is written as if one
    // level down.
    EXPECT_EQ(Write(r, NewLines | Indent | DepthPrefix, 1), "01 <r />\n");

    ASSERT_NE(r.AddContent(nullptr, 0, false), nullptr);
    EXPECT_EQ(Write(r, 0), "<r></r>"); // a present, empty text is not an empty element
    // Empty text gets no line of its own, only the two tags do.
    EXPECT_EQ(Write(r, NewLines | Indent, 1), " <r>\n </r>\n");
}

// Two digits are the minimum, not a fixed width: 7 is padded to 07, while 100 keeps all three
// digits.
TEST(XmlWriter, DepthPrefixWidensWithTheDepth)
{
    xmlnode r;
    r.Init("r", 0);
    EXPECT_EQ(Write(r, DepthPrefix, 100), "100<r />");
    EXPECT_EQ(Write(r, DepthPrefix, 7), "07<r />");
}

struct EscapeCase {
    const char* what;
    std::uint32_t flags; // added to the element
    std::uint32_t options;
    const char* bytes;
};

TEST(XmlWriter, AttributesAreAlwaysEscapedTextsUnlessRawOrCdata)
{
    // Holds all five characters that XML has predefined entities for.
    const char* special = "it's <ok> & \"fine\"";
    const std::string attribute = " q='it&apos;s &lt;ok&gt; &amp; &quot;fine&quot;'";
    const EscapeCase cases[] = {
        {"plain", 0, 0, "it&apos;s &lt;ok&gt; &amp; &quot;fine&quot;"},
        {"raw", 0, RawContent, "it's <ok> & \"fine\""},
        {"cdata", Cdata, 0, "<![CDATA[it's <ok> & \"fine\"]]>"},
        {"cdata raw", Cdata, RawContent, "<![CDATA[it's <ok> & \"fine\"]]>"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        xmlnode x;
        x.Init("x", 0);
        // Added with OR so that flags set by Init survive.
        x.flags |= c.flags;
        ASSERT_TRUE(x.AddAttribute("q", special));
        ASSERT_NE(x.AddContent(special, static_cast<std::int32_t>(std::strlen(special)), false), nullptr);
        EXPECT_EQ(Write(x, c.options), "<x" + attribute + ">" + c.bytes + "</x>");
    }

    xmlnode cdata;
    cdata.Init("x", 0);
    cdata.flags |= Cdata;
    ASSERT_NE(cdata.AddContent("a<b", 3, false), nullptr);
    EXPECT_EQ(Write(cdata, 0), "<x><![CDATA[a<b]]></x>");
    // Line breaks and indent go outside the section, so they do not become part of the CDATA text.
    EXPECT_EQ(Write(cdata, NewLines | Indent, 2), "  <x>\n  <![CDATA[a<b]]>\n  </x>\n");
}

TEST(XmlWriter, NamesAreWrittenAsStored)
{
    xmltree doc;
    ASSERT_EQ(doc.StartTag("it's"), 1);
    // The literal is split because a hex escape takes every hex digit that follows, and the b
    // would be read as part of it. The byte itself is written unchanged, which fits the iso-8859-1
    // declaration.
    ASSERT_EQ(doc.StartTag("\xC6"
                           "ble"),
              1);
    EXPECT_EQ(Write(*doc.Root(), 0), "<it&apos;s><\xC6"
                                     "ble /></it&apos;s>");
}

struct MarkerCase {
    std::uint32_t flag;
    std::uint32_t options;
    std::int32_t depth;
    const char* bytes;
};

// Linked parts stand in as marker lines and are not read.
TEST(XmlWriter, MarkersReplaceLinkedParts)
{
    // The size is end minus start, 380 - 120 = 260. A marker is indented like the element's text,
    // even when it stands for children: at depth 2 a tree marker gets two spaces, not three.
    const MarkerCase cases[] = {
        {LinkedContent, ContentLinks, 0, "<x>***CONTENTLINK[120-380](260 bytes)***</x>"},
        {LinkedContent, ContentLinks | NewLines | Indent, 1, " <x>\n ***CONTENTLINK[120-380](260 bytes)***\n </x>\n"},
        {LinkedContent, ContentLinks | NewLines | Indent | DepthPrefix, 1,
         "01 <x>\n   ***CONTENTLINK[120-380](260 bytes)***\n   </x>\n"},
        {LinkedSubtree, TreeLinks, 0, "<x>***TREELINK[120-380](260 bytes)***</x>"},
        {LinkedSubtree, TreeLinks | NewLines | Indent, 2, "  <x>\n  ***TREELINK[120-380](260 bytes)***\n  </x>\n"},
    };
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        LogCapture log;
        xmlnode x;
        x.Init("x", 0);
        x.flags |= c.flag;
        x.linkStart = 120;
        x.linkEnd = 380;
        EXPECT_EQ(Write(x, c.options, c.depth), c.bytes);
        // Write is given no document here, so an attempt to read the part would fail and be
        // logged. An empty log shows that none was made.
        EXPECT_EQ(log.Text(), "");
    }

    // Both at once: text marker first, then the children's.
    xmlnode both;
    both.Init("x", 0);
    both.flags |= LinkedContent | LinkedSubtree;
    both.linkStart = 5;
    both.linkEnd = 9;
    // An element has a single range, so both markers show the same numbers.
    EXPECT_EQ(Write(both, ContentLinks | TreeLinks | NewLines),
              "<x>\n***CONTENTLINK[5-9](4 bytes)***\n***TREELINK[5-9](4 bytes)***\n</x>\n");
}

// Without the marker options, linked parts are read from the document's file;
// with no document there is nothing to read them from.
TEST(XmlWriter, LinkedPartsThatCannotBeReadFailTheWrite)
{
    struct Case {
        std::uint32_t flag;
        const char* message;
    } const cases[] = {
        {LinkedContent, " W Error loading contents\n"},
        {LinkedSubtree, " W Error loading tree\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log;
        xmlnode x;
        x.Init("x", 0);
        x.flags |= c.flag;
        MemOutStream out;
        EXPECT_FALSE(WriteNode(x, out, nullptr, 0, 0));
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        // The start tag goes out before the linked part is fetched, so it remains in the output of
        // a failed write.
        EXPECT_EQ(out.Text(), "<x>");
    }
}

struct AttrAllocCase {
    int nth;
    const char* message;
    bool result;
    const char* bytes;
};

// Allocations while the start tag is made: 1 the attribute text, then per
// attribute the escaped value, the formatted attribute and the attribute text's growth.
TEST(XmlWriter, StartTagWhenMemoryRunsOut)
{
    // With two attributes, allocations 2 to 4 belong to k1 and 5 to 7 to k2. A failed escape or
    // format ends the attribute list but not the write: failing 2 loses both attributes, failing 5
    // or 6 only k2. A failure of the attribute text itself, 1 or 7, fails the write before
    // anything is put out.
    const AttrAllocCase cases[] = {
        {1, " W Malloc error\n", false, ""},
        {2, " C Error in malloc", true, "<a />"},
        {5, " C Error in malloc", true, "<a k1='v1' />"},
        {6, " W Malloc error\n", true, "<a k1='v1' />"},
        {7, " W Malloc error\n", false, ""},
    };
    for (const AttrAllocCase& c : cases) {
        SCOPED_TRACE(c.nth);
        xmlnode a;
        a.Init("a", 0);
        ASSERT_TRUE(a.AddAttribute("k1", "v1"));
        ASSERT_TRUE(a.AddAttribute("k2", "v2"));
        LogCapture log;
        MemOutStream out;
        {
            // Armed only after the attributes are added, so that the count starts inside
            // WriteNode.
            AllocationFailure fail(c.nth);
            EXPECT_EQ(WriteNode(a, out, nullptr, 0, 0), c.result);
        }
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_EQ(out.Text(), c.bytes);
    }
}

TEST(XmlWriter, EscapingATextWhenMemoryRunsOut)
{
    xmlnode t;
    t.Init("t", 0);
    ASSERT_NE(t.AddContent("a<b", 3, false), nullptr);
    LogCapture log;
    MemOutStream out;
    {
        AllocationFailure fail(2); // after the (empty) attribute text
        // The failed allocation is the escaped copy of the text. The start tag is already out by
        // then.
        EXPECT_FALSE(WriteNode(t, out, nullptr, 0, 0));
    }
    EXPECT_TRUE(log.Contains(" W Malloc error\n"));
    EXPECT_EQ(out.Text(), "<t>");

    // Nothing to escape, nothing to allocate.
    ASSERT_NE(t.AddContent("ab", 2, false), nullptr);
    // The write now makes only its first allocation, so the failure armed for the second is not
    // reached. The new text has replaced the old one, not been appended to it.
    AllocationFailure fail(2);
    EXPECT_EQ(Write(t, 0), "<t>ab</t>");
}

TEST(XmlWriter, FileOutStream)
{
    char pattern[] = "/tmp/hxr-out-XXXXXX";
    // Creates a unique file and puts its name into pattern. The descriptor is not needed, since
    // Open takes the name.
    int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        // The inner scope makes the destructor close the file before it is read back.
        FileOutStream out;
        EXPECT_FALSE(out.puts("x")); // not open
        ASSERT_TRUE(out.Open(pattern));
        EXPECT_TRUE(out.write("ab\r\n", 4));
        EXPECT_TRUE(out.put('-', 3));
        // A count of zero writes nothing and still succeeds.
        EXPECT_TRUE(out.put('-', 0));
        EXPECT_TRUE(out.puts("\n"));
    } // closed here
    std::ifstream in(pattern, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "ab\r\n---\n");
    ::unlink(pattern);
}

} // namespace

namespace {

// A CDATA text holding the section's own closing sequence is split over
// sections, and loads back to the same text.
TEST(XmlWriter, CdataClosingSequenceInsideTheTextSurvivesAReload)
{
    // The cut falls between the two brackets and the closing angle, so neither section contains
    // the full sequence. Two occurrences give three sections. In the last case the brackets and
    // the angle are never adjacent in the full order, so one section is enough.
    const std::pair<const char*, const char*> cases[] = {
        {"x]]><b>", "<x><![CDATA[x]]]]><![CDATA[><b>]]></x>"},
        {"]]>", "<x><![CDATA[]]]]><![CDATA[>]]></x>"},
        {"a]]>]]>b", "<x><![CDATA[a]]]]><![CDATA[>]]]]><![CDATA[>b]]></x>"},
        {"a]]b]>", "<x><![CDATA[a]]b]>]]></x>"},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        xmlnode x;
        x.Init("x", 0);
        x.flags |= Cdata;
        ASSERT_NE(x.AddContent(text, static_cast<std::int32_t>(std::strlen(text)), false), nullptr);
        const std::string written = Write(x, 0);
        EXPECT_EQ(written, bytes);

        xmltree again;
        ASSERT_TRUE(again.LoadBuffer(written.data(), static_cast<std::int32_t>(written.size())));
        ASSERT_NE(again.Root(), nullptr);
        ASSERT_NE(again.Root()->Text(), nullptr);
        // The loader must join the sections into one text. The string is built with TextLength, so
        // extra bytes at the end would show as well.
        EXPECT_EQ(std::string(again.Root()->Text(), static_cast<std::size_t>(again.Root()->TextLength())), text);
    }
}

} // namespace
