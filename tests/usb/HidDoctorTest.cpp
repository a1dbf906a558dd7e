// What doctor finds out about hidraw nodes, on fixture trees: report
// layouts, identities, access, holders, the udev rule and the group, and the
// advice made of them.
#include "usb/HidDoctor.h"
#include "common/Unprivileged.h"
#include "tests/usb/SysfsFixture.h"
#include "usb/USBinterface.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The sensor's descriptor: the vendor-defined page, 64 bytes each way, no
// report IDs.
const Bytes SensorDescriptor = {
    0x06, 0x00, 0xFF, // Usage Page (0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x40,       //   Report Count (64)
    0x09, 0x01,       //   Usage (1)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x95, 0x40,       //   Report Count (64)
    0x09, 0x01,       //   Usage (1)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
};

// The iterator pair copies by length, so zero bytes survive; SensorDescriptor has its first one at
// index 1, where a C string would end.
std::string AsText(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Keeps the first size bytes. size must not exceed bytes.size(), as the end iterator is not
// checked. The cast is there because iterator offsets are signed.
Bytes Cut(const Bytes& bytes, std::size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// One row per descriptor, each parsed by itself. Sizes are counted in bits and reported in bytes:
// Report Size 8 times Report Count 64 is 512 bits, so 64 bytes. The byte of a report ID is not
// part of that count, which is why the numbered row also expects 64.
TEST(ReportDescriptor, LayoutsAndWhatCannotBeRead)
{
    using P = DescriptorProblem;
    // Pairs of report ID and bytes. ID 0 is the entry for a descriptor that declares no IDs; a
    // descriptor that declares 0 itself is expected to be Malformed.
    const std::vector<ReportBytes> sixtyFour = {{0, 64}};
    struct Case {
        const char* name;
        Bytes bytes;
        P problem;
        // The defaults serve the rows that end after the problem: where a descriptor cannot be
        // read, the layout must come back unnumbered, with no reports, and not as expected.
        bool numbered = false;
        std::vector<ReportBytes> input = {};
        // Kept apart from input because a descriptor may give an ID one direction only: in the row
        // with two IDs, report 1 is input alone. Lists are ordered by ID, not by appearance, so ID
        // 1 comes before ID 2 although the descriptor declares 2 first.
        std::vector<ReportBytes> output = {};
        // True only for 64 bytes each way without IDs. The same 64 bytes under report ID 1, 32
        // bytes each way, or input alone are all readable and still false; an extra feature report
        // does not matter.
        bool expected = false;
    } cases[] = {
        {"the sensor's", SensorDescriptor, P::None, false, sixtyFour, sixtyFour, true},
        {"numbered",
         {0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0},
         P::None,
         true,
         {{1, 64}},
         {{1, 64}}},
        {"two report IDs",
         {0xA1, 0x01, 0x75, 0x08, 0x85, 0x02, 0x95, 0x20, 0x81, 0x02, 0x91, 0x02, 0x85, 0x01, 0x95, 0x08, 0x81, 0x02,
          0xC0},
         P::None,
         true,
         {{1, 8}, {2, 32}},
         {{2, 32}}},
        {"32 bytes each way",
         {0xA1, 0x01, 0x75, 0x08, 0x95, 0x20, 0x81, 0x02, 0x91, 0x02, 0xC0},
         P::None,
         false,
         {{0, 32}},
         {{0, 32}}},
        {"input only", {0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0xC0}, P::None, false, sixtyFour, {}},
        // 3 bits and a byte: 11 bits take two bytes.
        {"bits rounded up",
         {0xA1, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0},
         P::None,
         false,
         {{0, 2}},
         {}},
        // Pop brings back the size and count Push saved.
        {"push and pop",
         {0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0xA4, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xB4, 0x81, 0x02, 0x91, 0x02,
          0xC0},
         P::None,
         false,
         {{0, 65}},
         sixtyFour},
        {"long items and four-byte data read past",
         {0xA1, 0x01, 0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x27, 0xFF, 0xFF, 0x00, 0x00,
          0x77, 0x08, 0x00, 0x00, 0x00, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0},
         P::None,
         false,
         sixtyFour,
         sixtyFour,
         true},
        {"feature reports left out",
         {0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0x95, 0x08, 0xB1, 0x02, 0xC0},
         P::None,
         false,
         sixtyFour,
         sixtyFour,
         true},
        {"empty", {}, P::Empty},
        {"cut inside an item", Cut(SensorDescriptor, SensorDescriptor.size() - 2), P::Truncated},
        {"cut before End Collection", Cut(SensorDescriptor, SensorDescriptor.size() - 1), P::Truncated},
        {"long item cut", {0xA1, 0x01, 0xFE, 0x05, 0x10, 0xAA}, P::Truncated},
        {"long item without its tag", {0xA1, 0x01, 0xFE, 0x00}, P::Truncated},
        {"all zeros", Bytes(16, 0x00), P::Malformed},
        {"text", Bytes{'<', '?', 'x', 'm', 'l', '?', '>'}, P::Malformed},
        {"End Collection without a collection",
         {0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0, 0xC0},
         P::Malformed},
        {"report ID 0", {0xA1, 0x01, 0x85, 0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0xC0}, P::Malformed},
        {"pop without push", {0xB4, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0xC0}, P::Malformed},
        {"five pushes", {0xA4, 0xA4, 0xA4, 0xA4, 0xA4, 0xA1, 0x01, 0x81, 0x02, 0xC0}, P::Malformed},
        {"a report size no device has", {0xA1, 0x01, 0x76, 0x00, 0x10, 0x95, 0x01, 0x81, 0x02, 0xC0}, P::Malformed},
        {"a report too large",
         {0xA1, 0x01, 0x75, 0x80, 0x96, 0x00, 0x30, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02, 0xC0},
         P::Malformed},
        {"no reports at all", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0}, P::Malformed},
        {"larger than the kernel keeps", Bytes(ReportDescriptorLimit + 1, 0x09), P::Malformed},
    };
    // Some rows in numbers. Push and pop: 1 bit times 8 gives 1 byte, then the restored 8 times 64
    // gives 64 more, so input is 65 and output 64. The long item FE 02 10 AA BB has two data
    // bytes, so five are skipped in all. The descriptor cut by two ends on 0x91 without its data
    // byte; cut by one, its items are whole but the collection stays open. Both are Truncated.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty row passes size 0, and then data() may be null; the parser has to settle the
        // size before it looks at a byte.
        const ReportLayout layout = ParseReportDescriptor(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(layout.problem, c.problem);
        EXPECT_EQ(layout.numbered, c.numbered);
        EXPECT_EQ(layout.input, c.input);
        EXPECT_EQ(layout.output, c.output);
        EXPECT_EQ(layout.AsExpected(), c.expected);
    }
}

// Runs over sizes 0 to one less than the whole. Some cuts fall inside an item, others between
// items: after 5 bytes both items are complete, yet there is no collection and no report, and that
// must not pass as readable either.
TEST(ReportDescriptor, EveryCutOfTheSensorsDescriptorCannotBeRead)
{
    // Each cut in a buffer of its own size, so a read past the end shows
    // under the sanitizers.
    for (std::size_t size = 0; size < SensorDescriptor.size(); ++size) {
        SCOPED_TRACE(size);
        const auto bytes = std::make_unique<std::uint8_t[]>(size);
        std::copy_n(SensorDescriptor.begin(), size, bytes.get());
        // Size 0 is passed with a null pointer, the form a caller without any data would use. Only
        // Readable is checked, since the problem differs with the place of the cut.
        EXPECT_FALSE(ParseReportDescriptor(size ? bytes.get() : nullptr, size).Readable());
    }
}

// Each test gets its own object of this class and so its own tree; nodes, processes and locks
// added by one test are not seen by the next. Tests add what they need first and call Inspect
// afterwards, as the report is a snapshot.
class HidDoctorTree : public ::testing::Test {
protected:
    // The default group is a name no system should have, so tests that are not about groups do not
    // depend on the groups of the machine they run on. With it the group state is NoGroup and no
    // node counts as having the rule applied.
    DoctorReport Inspect(const std::string& group = "hxr-no-such-group") const
    {
        // The sysfs, dev, proc and udev folders all come from under the tree; only the group is
        // looked up in the system's own database.
        DoctorRoots roots = DoctorRootsUnder(tree.Root());
        roots.group = group;
        return InspectHidDevices(roots);
    }

    // A sensor on USB interface 0 with the sensor's descriptor.
    void AddSensor(int n)
    {
        // n is the number in the node's name, hidraw0 for 0. Tests that index report.nodes by it
        // rely on numbering their nodes from 0 without gaps.
        tree.AddUsb(n, HxrVendorId, SensorProductId);
        tree.SetInterfaceNumber(n, 0);
        tree.SetReportDescriptor(n, AsText(SensorDescriptor));
    }

    // "MAJ:MIN:INODE" of the file, as /proc/locks names it.
    static std::string LockId(const std::string& path)
    {
        // Zeroed so that a failed stat gives the harmless text 00:00:0 instead of stray memory.
        struct stat status = {};
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a string.
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        char text[64];
        // Major and minor are hex of at least two digits, the inode is decimal: device 8:1 with
        // inode 42 becomes 08:01:42. The longest text is 8 + 1 + 8 + 1 + 20 characters, well
        // within the 64.
        std::snprintf(text, sizeof text, "%02x:%02x:%llu", ::major(status.st_dev), ::minor(status.st_dev),
                      static_cast<unsigned long long>(status.st_ino));
        return text;
    }

    // Built before each test body and destroyed after it, so paths taken from it are good only
    // within the test.
    SysfsFixture tree;
};

// Seven nodes in one tree, so that a bad one is also shown not to spoil its neighbours. Names and
// IDs come from two sources: the USB parent's files where there is one, and the uevent for virtual
// nodes.
TEST_F(HidDoctorTree, IdentityMatchAndLayoutOfEachNode)
{
    AddSensor(0);
    tree.AddUsb(1, HxrVendorId, BootloaderProductId, {"Brimvale\n", "HXR820B Bootloader\n", "B7\n"});
    // A number above 9 on purpose. Sysfs writes interface numbers in hex, so this one has a letter
    // in it and a decimal reader would not arrive at the 10 expected below.
    tree.SetInterfaceNumber(1, 0x0A);
    // A readable layout of the right size that uses report ID 1. This alone makes the bootloader
    // recognised but not usable.
    tree.SetReportDescriptor(1, AsText({0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0}));
    // No serial file at all; the serial must then be an empty string, not an error.
    tree.AddUsb(2, 0x046D, 0xC31C, {"Logitech\n", "USB Keyboard\n", std::nullopt});
    // The last item is complete, but the collection is never closed, which is enough for
    // Truncated. A plain literal will do here because it holds no zero byte.
    tree.SetReportDescriptor(2, "\x05\x01\x09\x06\xA1\x01\x75\x01"); // cut short
    tree.AddVirtual(3, "HID_ID=0005:00001781:00000C53\nHID_NAME=HXR820B BT\nHID_UNIQ=aa:bb\n");
    // The first field is not hex and the third is absent, so no part of the ID may be taken over.
    tree.AddBare(4, std::string("HID_ID=zz:1781\n"));
    // The name carries an escape character that would recolour a terminal when printed. It is
    // expected back as a question mark, with the rest of the text unchanged.
    tree.AddVirtual(5, "HID_ID=0018:000004F3:00000C4B\nHID_NAME=ELAN\x1B[31m touchpad\n");
    // Cut to 16 bits, 0x00011781 would become 0x1781, and a foreign device would be taken for the
    // sensor. The whole ID has to be refused instead.
    tree.AddVirtual(6, "HID_ID=0003:00011781:00000C53\n"); // wider than a USB ID

    // Rows stand in the order of the nodes, row i for hidraw i. An interfaceNumber of -1 means
    // that none is known.
    struct Want {
        const char* name;
        bool idsKnown;
        std::uint32_t bus;
        std::uint16_t vendorId, productId;
        const char *manufacturer, *product, *serial;
        int interfaceNumber;
        NodeKind kind;
        DescriptorProblem problem;
        bool usable;
    } want[] = {
        {"hidraw0", true, 3, 0x1781, 0x0C53, "Brimvale", "HXR820B", "A0001", 0, NodeKind::Sensor,
         DescriptorProblem::None, true},
        {"hidraw1", true, 3, 0x1781, 0x0C52, "Brimvale", "HXR820B Bootloader", "B7", 10, NodeKind::Bootloader,
         DescriptorProblem::None, false},
        {"hidraw2", true, 3, 0x046D, 0xC31C, "Logitech", "USB Keyboard", "", -1, NodeKind::Other,
         DescriptorProblem::Truncated, false},
        // No USB parent: the uevent names it; no descriptor, so the layout
        // is unknown and does not stand in the way.
        {"hidraw3", true, 5, 0x1781, 0x0C53, "", "HXR820B BT", "aa:bb", -1, NodeKind::Sensor,
         DescriptorProblem::Missing, true},
        {"hidraw4", false, 0, 0, 0, "", "", "", -1, NodeKind::Other, DescriptorProblem::Missing, false},
        {"hidraw5", true, 0x18, 0x04F3, 0x0C4B, "", "ELAN?[31m touchpad", "", -1, NodeKind::Other,
         DescriptorProblem::Missing, false},
        {"hidraw6", false, 0, 0, 0, "", "", "", -1, NodeKind::Other, DescriptorProblem::Missing, false},
    };
    const DoctorReport report = Inspect();
    ASSERT_TRUE(report.listed);
    // Has to stop the test on a mismatch, since the loop indexes report.nodes by the rows of want.
    ASSERT_EQ(report.nodes.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const Want& w = want[i];
        const DoctorNode& node = report.nodes[i];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(node.name, w.name);
        EXPECT_EQ(node.path, tree.DevPath(static_cast<int>(i)));
        // Stops here if it differs, because it decides whether the IDs below mean anything.
        ASSERT_EQ(node.idsKnown, w.idsKnown);
        if (w.idsKnown) {
            EXPECT_EQ(node.bus, w.bus);
            EXPECT_EQ(node.vendorId, w.vendorId);
            EXPECT_EQ(node.productId, w.productId);
        }
        EXPECT_EQ(node.manufacturer, w.manufacturer);
        EXPECT_EQ(node.product, w.product);
        EXPECT_EQ(node.serial, w.serial);
        EXPECT_EQ(node.interfaceNumber, w.interfaceNumber);
        EXPECT_EQ(node.kind, w.kind);
        // The tree belongs to the user running the test, so each node can be opened; refusals are
        // tested separately, as an unprivileged user.
        EXPECT_EQ(node.access, NodeAccess::Granted);
        EXPECT_TRUE(node.holders.empty());
        EXPECT_EQ(node.reports.problem, w.problem);
        EXPECT_EQ(node.Usable(), w.usable);
    }
    EXPECT_TRUE(report.nodes[0].reports.AsExpected());
    EXPECT_TRUE(report.nodes[1].reports.numbered);
    // One usable node is enough: hidraw0 and hidraw3 are, the other five are not.
    EXPECT_TRUE(report.Found());
}

TEST_F(HidDoctorTree, NothingToListOrAMissingNode)
{
    // Without the class folder nothing could be listed, and listed says so. That is kept apart
    // from a folder that is there but has no nodes in it.
    std::filesystem::remove_all(tree.Sysfs() + "/class/hidraw");
    DoctorReport none = Inspect();
    EXPECT_FALSE(none.listed);
    EXPECT_TRUE(none.nodes.empty());
    EXPECT_FALSE(none.Found());

    std::filesystem::create_directories(tree.Sysfs() + "/class/hidraw");
    AddSensor(0);
    // The sysfs entry stays while the file in dev goes. The device must still be reported, as
    // Missing, and must not count as found.
    std::filesystem::remove(tree.DevPath(0));
    DoctorReport missing = Inspect();
    ASSERT_EQ(missing.nodes.size(), 1u);
    EXPECT_EQ(missing.nodes[0].access, NodeAccess::Missing);
    EXPECT_FALSE(missing.Found());
}

// A FIFO where a file should be is read as empty, never waited on.
TEST_F(HidDoctorTree, FifosInTheTreesDoNotStallIt)
{
    AddSensor(0);
    const std::string device = tree.DeviceLink(0);
    for (const std::string& file : {device + "/report_descriptor", device + "/uevent"}) {
        std::filesystem::remove(file);
        // Opening a FIFO for reading blocks until a writer comes, and none does here. Code that
        // opened it plainly would hang this test rather than fail it.
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
    }
    // The process is added first because that writes its comm file, which is then replaced by a
    // FIFO.
    tree.AddProcess(4242, "firefox", {tree.DevPath(0)});
    std::filesystem::remove(tree.Proc() + "/4242/comm");
    ASSERT_EQ(::mkfifo((tree.Proc() + "/4242/comm").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((tree.Proc() + "/locks").c_str(), 0600), 0);

    const DoctorReport report = Inspect();
    ASSERT_EQ(report.nodes.size(), 1u);
    // The USB parent is still in place, so this shows that the IDs are read from the uevent: with
    // that empty they are unknown, whatever the parent's files say.
    EXPECT_FALSE(report.nodes[0].idsKnown);
    // Empty and not Missing, since something by that name exists.
    EXPECT_EQ(report.nodes[0].reports.problem, DescriptorProblem::Empty);
    // The holder is found by the link in its fd folder, which needs neither comm nor the locks
    // file; only its name is lost.
    ASSERT_EQ(report.nodes[0].holders.size(), 1u);
    EXPECT_EQ(report.nodes[0].holders[0].comm, "");
}

// What is seen of a holder: the link to the node in its fd folder, its
// flock lock in /proc/locks; and what is not: waiters, POSIX locks, other
// files.
TEST_F(HidDoctorTree, ProgramsThatHoldANode)
{
    AddSensor(0);
    AddSensor(1);
    tree.AddUsb(2, 0x046D, 0xC31C);
    tree.AddProcess(4242, "firefox", {"/dev/null", tree.DevPath(0), tree.DevPath(1)});
    // No open files listed: this process can be tied to the node only by its lock, and its comm is
    // then looked up by pid.
    tree.AddProcess(77, "hidtool");
    tree.AddProcess(4243, "evtest", {tree.DevPath(2)});
    // The path begins with that of hidraw1 but goes on, so a comparison by prefix would wrongly
    // name pid 12 as a holder.
    tree.AddProcess(12, "", {tree.DevPath(1) + ".old"});
    const std::string id = LockId(tree.DevPath(0));
    const std::string other = LockId(tree.DevPath(2));
    // Of these lines only two count: 77 on hidraw0 and 55 on hidraw2. The arrow marks 88 as a
    // waiter, 99 has a POSIX lock, x is no pid and zz no device number. The short, garbage and
    // empty lines must be skipped without ending the reading.
    tree.SetLocks("1: FLOCK  ADVISORY  WRITE 77 " + id +
                  " 0 EOF\n"
                  "1: -> FLOCK  ADVISORY  WRITE 88 " +
                  id +
                  " 0 EOF\n"
                  "2: POSIX  ADVISORY  WRITE 99 " +
                  id +
                  " 0 EOF\n"
                  "3: FLOCK  ADVISORY  WRITE 55 " +
                  other +
                  " 0 EOF\n"
                  "4: FLOCK  ADVISORY  WRITE x " +
                  id +
                  " 0 EOF\n"
                  "5: FLOCK  ADVISORY  WRITE 66 zz:01:2 0 EOF\n"
                  "6: FLOCK\n"
                  "garbage\n\n");

    const DoctorReport report = Inspect();
    ASSERT_EQ(report.nodes.size(), 3u);
    struct Holder {
        int pid;
        const char* comm;
        bool open, locked;
    };
    // Holders are in order of pid, whichever way they were found: 77 by its lock comes before 4242
    // by its open file. Pid 55 has no folder in proc, so it is listed with an empty comm rather
    // than dropped.
    const std::vector<std::vector<Holder>> want = {
        {{77, "hidtool", false, true}, {4242, "firefox", true, false}},
        {{4242, "firefox", true, false}},
        {{55, "", false, true}, {4243, "evtest", true, false}},
    };
    for (std::size_t n = 0; n < want.size(); ++n) {
        SCOPED_TRACE(n);
        const auto& holders = report.nodes[n].holders;
        ASSERT_EQ(holders.size(), want[n].size());
        for (std::size_t h = 0; h < holders.size(); ++h) {
            EXPECT_EQ(holders[h].pid, want[n][h].pid);
            EXPECT_EQ(holders[h].comm, want[n][h].comm);
            EXPECT_EQ(holders[h].open, want[n][h].open);
            EXPECT_EQ(holders[h].locked, want[n][h].locked);
        }
    }
    // A lock keeps this tool out; an open file alone does not.
    EXPECT_FALSE(report.nodes[0].Usable());
    // Pid 4242 has this node open without a lock, and that leaves it usable.
    EXPECT_TRUE(report.nodes[1].Usable());
    // The numbers are the index of the node and that of the holder within it. Node 0 gives two
    // entries and node 1 one; the holders of node 2 are left out because it is no sensor. The tree
    // has no rule file, hence the first two. The missing group brings no advice, as no node was
    // refused.
    EXPECT_EQ(AdviceFor(report), (std::vector<DoctorAdvice>{{AdviceKind::InstallRule},
                                                            {AdviceKind::ReloadUdev},
                                                            {AdviceKind::CloseProgram, 0, 0},
                                                            {AdviceKind::CloseProgram, 0, 1},
                                                            {AdviceKind::CloseProgram, 1, 0}}));
}

// The kernel's own /proc, read only: this process holds a fixture node open
// and locked, and is found by both.
TEST_F(HidDoctorTree, ThisProcessHoldingANodeInTheSystemsProc)
{
    AddSensor(0);
    const int fd = ::open(tree.DevPath(0).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a lock held by someone else a failure instead of a wait.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    DoctorRoots roots = DoctorRootsUnder(tree.Root());
    // Only proc is the system's; the node itself stays a file of the tree, so no real device is
    // touched.
    roots.proc = "/proc";
    // Must run before the descriptor is closed, as closing it drops both the link in fd and the
    // lock.
    const DoctorReport report = InspectHidDevices(roots);
    ::close(fd);

    ASSERT_EQ(report.nodes.size(), 1u);
    const auto& holders = report.nodes[0].holders;
    // Looked up by pid and not by position, since the real proc lists whatever else runs on the
    // machine.
    auto self = std::find_if(holders.begin(), holders.end(), [](const NodeHolder& h) { return h.pid == ::getpid(); });
    ASSERT_NE(self, holders.end());
    EXPECT_TRUE(self->open);
    EXPECT_TRUE(self->locked);
    // The kernel ends comm with a newline, which the holder's name is expected to have lost.
    std::string comm = FileContents("/proc/self/comm");
    EXPECT_EQ(self->comm + "\n", comm);
}

// Each row lays down rule files and names the one that counts. The highest folder with a file of
// that name decides, even when the file is empty: an empty one in /etc gives no rule at all,
// rather than falling back to the one in /usr/lib.
TEST_F(HidDoctorTree, TheUdevRule)
{
    struct Case {
        const char* name;
        // Folders start with a slash and are appended to the root of the tree, never used as paths
        // of the system.
        std::vector<std::pair<const char*, const char*>> files; // folder under the root, content
        const char* found;                                      // folder, or "" for none
    } cases[] = {
        {"none", {}, ""},
        {"the package's", {{"/usr/lib/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}}, "/usr/lib/udev/rules.d"},
        {"under /lib", {{"/lib/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}}, "/lib/udev/rules.d"},
        {"installed with --prefix /usr/local",
         {{"/usr/local/lib/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}},
         "/usr/local/lib/udev/rules.d"},
        {"laid down at run time", {{"/run/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}}, "/run/udev/rules.d"},
        {"copied to /etc as well",
         {{"/usr/lib/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}, {"/etc/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}},
         "/etc/udev/rules.d"},
        // udev takes the /etc one of a name only: an empty one switches the
        // package's off.
        {"switched off in /etc", {{"/usr/lib/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}, {"/etc/udev/rules.d", ""}}, ""},
        // The order udev(7) gives: /etc, /run, /usr/local/lib, /usr/lib.
        {"/run over /usr/local",
         {{"/usr/local/lib/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}, {"/run/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}},
         "/run/udev/rules.d"},
        {"/etc over /run",
         {{"/run/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}, {"/etc/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}},
         "/etc/udev/rules.d"},
        {"/usr/local over the package's",
         {{"/usr/lib/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"},
          {"/usr/local/lib/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}},
         "/usr/local/lib/udev/rules.d"},
        {"switched off in /run", {{"/usr/lib/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}, {"/run/udev/rules.d", ""}}, ""},
        {"switched off at /usr/local",
         {{"/usr/lib/udev/rules.d", "SUBSYSTEM==\"hidraw\"\n"}, {"/usr/local/lib/udev/rules.d", ""}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A tree for each row; in a shared one, a file in /etc from an earlier row would win over
        // the folders tested later.
        SysfsFixture fresh;
        for (const auto& [folder, content] : c.files) {
            std::filesystem::create_directories(fresh.Root() + folder);
            SysfsFixture::Put(fresh.Root() + folder + "/" + UdevRuleName, content);
        }
        std::filesystem::create_directories(fresh.Root() + "/etc/udev/rules.d");
        // A leftover whose name merely begins like the rule's. It is present in every row, so a
        // match by prefix would show at once in the row that expects none.
        SysfsFixture::Put(fresh.Root() + "/etc/udev/rules.d/70-hxr820b.rules.dpkg-old", "old\n");
        const DoctorReport report = InspectHidDevices(DoctorRootsUnder(fresh.Root()));
        // An empty found means that no path is expected; otherwise the full path within the tree
        // is, so that the report names the very file that took effect.
        EXPECT_EQ(report.rulePath, *c.found ? fresh.Root() + c.found + "/" + UdevRuleName : "");
    }
}

// The folders looked in and named are udev's own; a /lib that links to
// usr/lib (a merged /usr) is the same folder as /usr/lib's, not a second one.
TEST_F(HidDoctorTree, TheRuleFoldersUdevReads)
{
    // In order of precedence, with /lib last, so that a row can ask for all of them or for all but
    // /lib by count alone.
    const std::vector<std::string> udevs = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                            "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
    struct Case {
        const char* name;
        bool mergedUsr;
        bool rule;           // in /usr/lib/udev/rules.d, the folder made for it
        std::size_t folders; // the first of udevs
    } cases[] = {
        {"split /usr", false, true, 5},
        {"merged /usr", true, true, 4},
        {"merged /usr, no udev folders yet", true, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SysfsFixture fresh;
        // Made in each row, as the link from /lib needs a target that exists.
        std::filesystem::create_directories(fresh.Root() + "/usr/lib");
        // The target is relative so that it leads to usr/lib within the tree; an absolute /usr/lib
        // would lead out to the system's own.
        if (c.mergedUsr) std::filesystem::create_directory_symlink("usr/lib", fresh.Root() + "/lib");
        const std::string rule = fresh.Root() + "/usr/lib/udev/rules.d/" + UdevRuleName;
        if (c.rule) {
            std::filesystem::create_directories(fresh.Root() + "/usr/lib/udev/rules.d");
            SysfsFixture::Put(rule, "SUBSYSTEM==\"hidraw\"\n");
        }
        const DoctorReport report = InspectHidDevices(DoctorRootsUnder(fresh.Root()));
        std::vector<std::string> want;
        // Folders are expected whether or not they exist: the split row makes only the one in
        // /usr/lib and still wants five. In the last row neither rules folder exists below /lib or
        // /usr/lib, so that the two are one has to be seen from the link above them.
        for (std::size_t i = 0; i < c.folders; ++i) want.push_back(fresh.Root() + udevs[i]);
        EXPECT_EQ(report.ruleFolders, want);
        EXPECT_EQ(report.rulePath, c.rule ? rule : "");
    }
}

// A node that has the rule's group and mode has had the rule applied; any
// other group or mode is the kernel's default or another rule's.
TEST_F(HidDoctorTree, WhetherTheRuleIsAppliedToANode)
{
    // The rule's group is played by the one this process runs with, as it may give its own files
    // to that group without being root.
    const group* own = ::getgrgid(::getegid());
    if (!own) GTEST_SKIP() << "this process's group has no name";
    // Copied at once, because getgrgid returns storage that a later group lookup may overwrite.
    const std::string ownName = own->gr_name;
    struct Case {
        const char* name;
        // The mode has to match exactly: 0664 and 0666 also let the group read and write, yet they
        // count as not applied.
        mode_t mode;
        bool otherGroup; // another group than the rule's
        bool applied;
    } cases[] = {
        {"the rule's", 0660, false, true},       {"the kernel's default", 0600, false, false},
        {"readable by all", 0664, false, false}, {"open to all", 0666, false, false},
        {"another group", 0660, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SysfsFixture fresh;
        fresh.AddUsb(0, HxrVendorId, SensorProductId);
        ASSERT_EQ(::chmod(fresh.DevPath(0).c_str(), c.mode), 0);
        // Skips if this process is not root, or if its own group is 65534, since the file would
        // then keep the rule's group. The skip ends the whole test, including the checks after the
        // loop.
        if (c.otherGroup) {
            // Only root gives a file to a group it is not in.
            if (::geteuid() != 0 || ::getegid() == 65534) GTEST_SKIP() << "needs root";
            // An owner of -1 leaves the owner as it is, so only the group changes.
            ASSERT_EQ(::chown(fresh.DevPath(0).c_str(), static_cast<uid_t>(-1), 65534), 0);
        }
        DoctorRoots roots = DoctorRootsUnder(fresh.Root());
        roots.group = ownName;
        const DoctorReport report = InspectHidDevices(roots);
        ASSERT_EQ(report.nodes.size(), 1u);
        EXPECT_EQ(report.nodes[0].ruleApplied, c.applied);
    }
    // No node, no such group: nothing applied.
    SysfsFixture fresh;
    fresh.AddUsb(0, HxrVendorId, SensorProductId);
    ::chmod(fresh.DevPath(0).c_str(), 0660);
    DoctorRoots roots = DoctorRootsUnder(fresh.Root());
    roots.group = "hxr-no-such-group";
    // Mode 0660 alone is not enough: without such a group there is nothing for the file's group to
    // match.
    EXPECT_FALSE(InspectHidDevices(roots).nodes.at(0).ruleApplied);
    std::filesystem::remove(fresh.DevPath(0));
    roots.group = ownName;
    // The group exists now but the file is gone, so there is no mode or group to compare.
    EXPECT_FALSE(InspectHidDevices(roots).nodes.at(0).ruleApplied);
}

TEST_F(HidDoctorTree, TheGroup)
{
    // A group that is not in the database is a state of its own, apart from not being a member,
    // because the advice differs: it has to be created before anyone can join it.
    EXPECT_EQ(Inspect("hxr-no-such-group").group, GroupState::NoGroup);
    // Some environments run with a group ID that has no name; membership cannot be asked for by
    // name then, and this half is passed over.
    if (const group* own = ::getgrgid(::getegid())) {
        const DoctorReport report = Inspect(own->gr_name);
        EXPECT_EQ(report.group, GroupState::Member);
        EXPECT_EQ(report.groupName, own->gr_name);
        EXPECT_FALSE(report.userName.empty());
    }
}

// As a user the files' modes apply to: a node of mode 0 is refused, a
// process whose open files cannot be read is counted, and a user outside
// the group is told to join it.
TEST_F(HidDoctorTree, AccessAsAnUnprivilegedUser)
{
    // Three sensors for the three answers: 0 is opened to all, 1 has no permissions, and 2 loses
    // its file.
    AddSensor(0);
    AddSensor(1);
    AddSensor(2);
    std::filesystem::remove(tree.DevPath(2));
    ::chmod(tree.Root().c_str(), 0755);
    ::chmod(tree.DevPath(0).c_str(), 0666);
    ::chmod(tree.DevPath(1).c_str(), 0);
    // The process does hold hidraw1, but its fd folder is closed to others right after, so the
    // report can only say that one process could not be looked into.
    tree.AddProcess(500, "secret", {tree.DevPath(1)});
    ::chmod((tree.Proc() + "/500/fd").c_str(), 0);
    // The group root stands for the rule's group: one that exists and that the unprivileged user
    // is not in.
    if (::getgrnam("root") == nullptr) GTEST_SKIP() << "no group root";

    // Everything that depends on rights happens inside this call, the inspection included; root
    // would pass the mode 0 node. Each check that fails sets its own bit in the number returned,
    // and the parent turns that into a test result.
    const ChildRun run = RunUnprivileged([&] {
        const DoctorReport report = Inspect("root");
        int wrong = 0;
        // Returns at once, since the checks below index nodes up to 2.
        if (report.nodes.size() != 3) return 100;
        if (report.nodes[0].access != NodeAccess::Granted) wrong |= 1;
        if (report.nodes[1].access != NodeAccess::Denied) wrong |= 2;
        if (report.nodes[2].access != NodeAccess::Missing) wrong |= 4;
        if (!report.nodes[1].holders.empty()) wrong |= 8;
        // Without this count the empty list of holders would read as if nobody had the node open.
        if (report.unreadableProcesses != 1) wrong |= 16;
        if (report.group != GroupState::NotMember) wrong |= 32;
        if (!report.Found() || report.nodes[1].Usable()) wrong |= 64;
        // There is no rule in the tree, so it is to be installed and udev reloaded; the refused
        // hidraw1 brings in the group. The sensor that can be used already does not silence any of
        // this.
        const std::vector<DoctorAdvice> advice = {
            {AdviceKind::InstallRule}, {AdviceKind::ReloadUdev}, {AdviceKind::JoinGroup}};
        if (AdviceFor(report) != advice) wrong |= 128;
        return wrong;
    });
    ::chmod((tree.Proc() + "/500/fd").c_str(), 0755); // so that the tree can be removed
    // The run may not be possible here, for the reason given; status means nothing then.
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.status, 0) << "mismatches (bits): granted 1, denied 2, missing 4, holder 8, unreadable 16, "
                                "group 32, usable 64, advice 128";
}

// As udevd leaves it with the package's rule: crw-rw---- root plugdev, here
// root:root with the group root standing for plugdev. The rule is applied,
// so the way in for a user outside the group is the group or the seat, and
// a reload is no help.
TEST_F(HidDoctorTree, TheRuleAppliedForAUserOutsideItsGroup)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root makes a node of a group the test's user is not in";
    if (::getgrnam("root") == nullptr) GTEST_SKIP() << "no group root";
    AddSensor(0);
    ::chmod(tree.Root().c_str(), 0755);
    // Owner and group are both set so that the unprivileged user falls under the mode's last
    // digit, the 0 of 0660, and is refused.
    ASSERT_EQ(::chown(tree.DevPath(0).c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(tree.DevPath(0).c_str(), 0660), 0);
    std::filesystem::create_directories(tree.Root() + "/usr/lib/udev/rules.d");
    // The rule has to be installed as well: a node with the right group and mode but no rule file
    // would get the advice to install one.
    SysfsFixture::Put(tree.Root() + "/usr/lib/udev/rules.d/" + UdevRuleName, "SUBSYSTEM==\"hidraw\"\n");

    const ChildRun run = RunUnprivileged([&] {
        const DoctorReport report = Inspect("root");
        int wrong = 0;
        if (report.nodes.size() != 1) return 100;
        if (report.nodes[0].access != NodeAccess::Denied) wrong |= 1;
        // Group and mode can be read from the file's status without opening it, so whether the
        // rule is applied is known even for a node that is refused.
        if (!report.nodes[0].ruleApplied) wrong |= 2;
        if (report.group != GroupState::NotMember) wrong |= 4;
        if (report.Found()) wrong |= 8;
        // The list is compared whole and in order, so a ReloadUdev creeping in fails this as much
        // as a missing entry.
        if (AdviceFor(report) != std::vector<DoctorAdvice>{{AdviceKind::UseSeat}, {AdviceKind::JoinGroup}}) wrong |= 16;
        return wrong;
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.status, 0) << "mismatches (bits): denied 1, applied 2, group 4, found 8, advice 16";
}

// Reports are put together by hand, without a tree, so that states which are hard to set up on a
// real system can be tried. AdviceFor and Found are checked side by side because they answer
// different questions: a sensor can be usable now and still call for advice.
TEST(HidDoctorAdvice, FromWhatWasFound)
{
    using A = AdviceKind;
    // By default the descriptor is Missing, which leaves the layout unknown and does not stand in
    // the way, so rows about access or holders need not give one.
    auto node = [](NodeKind kind, NodeAccess access = NodeAccess::Granted, std::vector<NodeHolder> holders = {},
                   DescriptorProblem problem = DescriptorProblem::Missing, bool numbered = false) {
        DoctorNode made;
        made.kind = kind;
        made.access = access;
        made.holders = std::move(holders);
        made.reports.problem = problem;
        made.reports.numbered = numbered;
        // Only a readable descriptor gets reports: 64 bytes each way, with ID 0 for the expected
        // layout or ID 1 for the numbered one, which differs from it in nothing but the ID.
        if (problem == DescriptorProblem::None) made.reports.input = made.reports.output = {{numbered ? 1u : 0u, 64}};
        return made;
    };
    // As udev leaves a node once the rule is applied: the rule's group and mode.
    auto applied = [](DoctorNode made) {
        made.ruleApplied = true;
        return made;
    };
    const NodeKind sensor = NodeKind::Sensor, other = NodeKind::Other;
    // The two ways to hold a node, one each: the first has it open without a lock, the second has
    // it locked without being seen to have it open.
    const NodeHolder browser{4242, "firefox", true, false}, locker{77, "hidtool", false, true};
    struct Case {
        const char* name;
        std::vector<DoctorNode> nodes;
        bool rule;
        GroupState group;
        // Order matters. With one refused node applied and another not, the reload comes first,
        // then the seat, then the group, which is named once for both nodes.
        std::vector<DoctorAdvice> advice;
        // Advice and found are independent. An open file elsewhere gives CloseProgram and still
        // true, while a lock gives false. Malformed reports give no advice and true, since a
        // layout that could not be read is no proof of a wrong one; numbered reports are, and give
        // false.
        bool found;
    } cases[] = {
        {"nothing attached", {node(other)}, true, GroupState::Member, {{A::PlugIn}}, false},
        {"nothing attached, no rule",
         {},
         false,
         GroupState::Member,
         {{A::PlugIn}, {A::InstallRule}, {A::ReloadUdev}},
         false},
        {"a sensor ready", {node(other), node(sensor)}, true, GroupState::NotMember, {}, true},
        {"a bootloader ready", {node(NodeKind::Bootloader)}, true, GroupState::Member, {}, true},
        {"ready for root, not for others",
         {node(sensor)},
         false,
         GroupState::Member,
         {{A::InstallRule}, {A::ReloadUdev}},
         true},
        {"refused, a member", {node(sensor, NodeAccess::Denied)}, true, GroupState::Member, {{A::ReloadUdev}}, false},
        {"refused, not a member",
         {node(sensor, NodeAccess::Denied)},
         true,
         GroupState::NotMember,
         {{A::ReloadUdev}, {A::JoinGroup}},
         false},
        {"refused, a member since this login",
         {node(sensor, NodeAccess::Denied)},
         true,
         GroupState::NotInSession,
         {{A::ReloadUdev}, {A::LogInAgain}},
         false},
        {"refused, no such group",
         {node(sensor, NodeAccess::Denied)},
         true,
         GroupState::NoGroup,
         {{A::ReloadUdev}, {A::CreateGroup}},
         false},
        {"no node made", {node(sensor, NodeAccess::Missing)}, true, GroupState::NotMember, {{A::ReloadUdev}}, false},
        {"refused, the rule applied, not a member",
         {applied(node(sensor, NodeAccess::Denied))},
         true,
         GroupState::NotMember,
         {{A::UseSeat}, {A::JoinGroup}},
         false},
        {"refused, the rule applied, a member since this login",
         {applied(node(sensor, NodeAccess::Denied))},
         true,
         GroupState::NotInSession,
         {{A::UseSeat}, {A::LogInAgain}},
         false},
        // The group and mode from some other rule: no uaccess to count on.
        {"refused, the group's mode but no rule",
         {applied(node(sensor, NodeAccess::Denied))},
         false,
         GroupState::NotMember,
         {{A::InstallRule}, {A::ReloadUdev}, {A::JoinGroup}},
         false},
        {"refused, one node applied and one made before the rule",
         {applied(node(sensor, NodeAccess::Denied)), node(NodeKind::Bootloader, NodeAccess::Denied)},
         true,
         GroupState::NotMember,
         {{A::ReloadUdev}, {A::UseSeat}, {A::JoinGroup}},
         false},
        {"the rule applied, open to a member", {applied(node(sensor))}, true, GroupState::Member, {}, true},
        {"the rule applied to another device",
         {applied(node(other, NodeAccess::Denied))},
         true,
         GroupState::NotMember,
         {{A::PlugIn}},
         false},
        {"open and locked elsewhere",
         {node(other), node(sensor, NodeAccess::Granted, {locker, browser})},
         true,
         GroupState::Member,
         {{A::CloseProgram, 1, 0}, {A::CloseProgram, 1, 1}},
         false},
        {"open elsewhere only",
         {node(sensor, NodeAccess::Granted, {browser})},
         true,
         GroupState::Member,
         {{A::CloseProgram, 0, 0}},
         true},
        {"another device held",
         {node(other, NodeAccess::Granted, {locker}), node(sensor)},
         true,
         GroupState::Member,
         {},
         true},
        {"numbered reports",
         {node(sensor, NodeAccess::Granted, {}, DescriptorProblem::None, true)},
         true,
         GroupState::Member,
         {{A::LayoutDiffers, 0}},
         false},
        {"the expected reports",
         {node(sensor, NodeAccess::Granted, {}, DescriptorProblem::None)},
         true,
         GroupState::Member,
         {},
         true},
        {"reports that cannot be read",
         {node(sensor, NodeAccess::Granted, {}, DescriptorProblem::Malformed)},
         true,
         GroupState::Member,
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoctorReport report;
        report.listed = true;
        report.nodes = c.nodes;
        // An empty path is how a report says that no rule is in force. It overrides the nodes' own
        // marks: a node marked as applied without a rule gets InstallRule and ReloadUdev, not
        // UseSeat.
        report.rulePath = c.rule ? "/usr/lib/udev/rules.d/70-hxr820b.rules" : "";
        report.group = c.group;
        EXPECT_EQ(AdviceFor(report), c.advice);
        EXPECT_EQ(report.Found(), c.found);
    }
}

} // namespace
