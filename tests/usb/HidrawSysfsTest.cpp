/*
 * Checks how hidraw devices are listed, identified and opened, using a made-up folder tree in
 * place of sysfs and /dev. The fixture builds entries in the tree, the backend lists or opens them
 * by path, and ExpectIdentity compares what a handle tells about its device with a table. The last
 * tests cover who may hold a path: a record kept for the whole process, a file lock that other
 * programs see, and the errors of the system.
 */
#include "common/Unprivileged.h"
#include "tests/usb/SysfsFixture.h"
#include "usb/HidrawBackend.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

class HidrawSysfs : public ::testing::Test {
protected:
    std::unique_ptr<HidHandle> OpenOk(int n)
    {
        // Starts at a value no success leaves behind, so the check for 0 shows that Open sets it.
        // The helper only records a failure, so callers must test the handle before using it.
        int error = -1;
        auto handle = backend_.Open(tree_.DevPath(n), error);
        EXPECT_TRUE(handle) << "errno " << error;
        EXPECT_EQ(error, 0);
        return handle;
    }

    // Declared before the backend, whose constructor arguments come from it.
    SysfsFixture tree_;
    HidrawBackend backend_{tree_.Sysfs(), tree_.Dev()};
};

struct Identity {
    // Whether GetAttributes succeeds; the two ids are compared only if it does.
    bool attributes;
    std::uint16_t vendorId, productId;
    std::optional<std::string> product, manufacturer, serial; // nullopt: the getter fails
};

void ExpectIdentity(HidHandle& handle, const Identity& want, const std::string& label)
{
    std::uint16_t vendorId = 0, productId = 0;
    ASSERT_EQ(handle.GetAttributes(vendorId, productId), want.attributes) << label;
    if (want.attributes) {
        EXPECT_EQ(vendorId, want.vendorId) << label;
        EXPECT_EQ(productId, want.productId) << label;
    }
    struct Getter {
        const char* name;
        // Pointers to members let one loop check all three getters in the same way.
        bool (HidHandle::*get)(std::string&);
        const std::optional<std::string>& want;
    } getters[] = {{"product", &HidHandle::GetProductString, want.product},
                   {"manufacturer", &HidHandle::GetManufacturerString, want.manufacturer},
                   {"serial", &HidHandle::GetSerialNumberString, want.serial}};
    for (const Getter& getter : getters) {
        // Tells an empty answer from none: where "" is expected, a getter that succeeds without
        // writing leaves this text and fails.
        std::string text = "untouched";
        ASSERT_EQ((handle.*getter.get)(text), getter.want.has_value()) << label << " " << getter.name;
        if (getter.want) {
            EXPECT_EQ(text, *getter.want) << label << " " << getter.name;
        }
    }
}

TEST_F(HidrawSysfs, ListsInNumericOrderUpToTheLimit)
{
    // Created in a shuffled order, so directory order cannot pass for sorting.
    std::vector<int> numbers(130);
    for (int i = 0; i < 130; ++i) numbers[i] = i;
    // The fixed seed gives the same shuffle on each run, so a failure can be repeated.
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(820));
    for (int n : numbers) tree_.AddBare(n, std::nullopt);
    // Not a hidraw entry: never listed.
    SysfsFixture::Put(tree_.Sysfs() + "/class/hidraw/hidrawX", "");

    // A leftover entry shows that the list is replaced and not added to; it would otherwise stay
    // in front of the results.
    std::vector<HidInterface> found{{"stale", true, 1, 2}};
    ASSERT_TRUE(backend_.ListInterfaces(found, 128));
    ASSERT_EQ(found.size(), 128u);
    for (int i = 0; i < 128; ++i) {
        // Of 130 entries the limit keeps 0 to 127, so sorting has to come before cutting.
        EXPECT_EQ(found[i].path, tree_.DevPath(i));
        EXPECT_FALSE(found[i].idsKnown) << "no uevent, still listed";
    }

    ASSERT_TRUE(backend_.ListInterfaces(found, 3));
    ASSERT_EQ(found.size(), 3u);
    // Sorted as text, the first three would be 0, 1 and 10. Sorted as numbers, they are 0, 1 and
    // 2.
    EXPECT_EQ(found[2].path, tree_.DevPath(2)) << "hidraw2 before hidraw10";
    ASSERT_TRUE(backend_.ListInterfaces(found, 0));
    EXPECT_TRUE(found.empty());
}

TEST_F(HidrawSysfs, MissingClassFolderCannotBeListed)
{
    HidrawBackend elsewhere(tree_.Sysfs() + "/nothing", tree_.Dev());
    std::vector<HidInterface> found;
    // A missing folder is a failure, whereas a limit of 0 is a success with an empty list.
    EXPECT_FALSE(elsewhere.ListInterfaces(found, 128));
    EXPECT_TRUE(found.empty());
}

TEST_F(HidrawSysfs, IdsComeFromTheUeventsHidId)
{
    // Static storage keeps the pointer in the table valid. The text has no line feed and no id, so
    // it tests a long file that yields nothing.
    static const std::string huge(5000, 'x');
    struct Case {
        const char* uevent; // nullptr: no uevent file
        bool known;
        // Expected from the second and third fields, read as hex in either case. Both must be
        // eight digits and fit in 16 bits: 00001781 gives 0x1781, 00011781 is too large, and
        // 000001781 is refused for its ninth digit although its value would fit. The key must
        // start its line, but that line may come later in the file and may lack a line feed.
        std::uint16_t vendorId, productId;
    } cases[] = {
        {"HID_ID=0003:00001781:00000C53\n", true, 0x1781, 0x0C53},
        {"DRIVER=hid-generic\nHID_ID=0005:0000abcd:0000ef01\nHID_NAME=x", true, 0xABCD, 0xEF01},
        {"HID_ID=0003:00001781:00000C52", true, 0x1781, 0x0C52},
        {nullptr, false, 0, 0},
        {"", false, 0, 0},
        {"HID_NAME=no id here\n", false, 0, 0},
        {"HID_ID=0003:00001781\n", false, 0, 0},
        {"HID_ID=0003:0000178G:00000C53\n", false, 0, 0},
        {"HID_ID=0003::00000C53\n", false, 0, 0},
        {"HID_ID=0003:00011781:00000C53\n", false, 0, 0},
        {"HID_ID=0003:000001781:00000C53\n", false, 0, 0},
        {"XHID_ID=0003:00001781:00000C53\n", false, 0, 0},
        {huge.c_str(), false, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The entry's number is the index of its case. There are 13 cases, so found[i] matches
        // cases[i] only because the listing sorts by number.
        tree_.AddBare(n++, c.uevent ? std::optional<std::string>(c.uevent) : std::nullopt);
    }
    std::vector<HidInterface> found;
    ASSERT_TRUE(backend_.ListInterfaces(found, 128));
    ASSERT_EQ(found.size(), std::size(cases));
    for (std::size_t i = 0; i < found.size(); ++i) {
        const char* label = cases[i].uevent ? cases[i].uevent : "(none)";
        EXPECT_EQ(found[i].idsKnown, cases[i].known) << label;
        if (cases[i].known) {
            EXPECT_EQ(found[i].vendorId, cases[i].vendorId) << label;
            EXPECT_EQ(found[i].productId, cases[i].productId) << label;
        }
    }
}

TEST_F(HidrawSysfs, IdsAreReadAgainWhenAnEntryIsReplaced)
{
    tree_.AddBare(0, std::string("HID_ID=0003:00001781:00000C53\n"));
    std::vector<HidInterface> found;
    ASSERT_TRUE(backend_.ListInterfaces(found, 128));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].productId, 0x0C53);

    // The sensor restarts as its bootloader under the same name: a new node
    // (made before the old one goes, so the file system cannot hand the old
    // inode number on; sysfs never does).
    tree_.AddBare(1, std::string("HID_ID=0003:00001781:00000C52\n"));
    std::string entries = tree_.Sysfs() + "/class/hidraw/";
    std::filesystem::remove_all(entries + "hidraw0");
    // The name stays the same while the folder behind it changes, so ids remembered by name alone
    // would still give 0x0C53.
    std::filesystem::rename(entries + "hidraw1", entries + "hidraw0");
    ASSERT_TRUE(backend_.ListInterfaces(found, 128));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].productId, 0x0C52);
}

TEST_F(HidrawSysfs, StringsComeFromTheUsbDevice)
{
    tree_.AddUsb(0, 0x1781, 0x0C53);
    // The fixture takes manufacturer, product, serial, while Identity lists product first. Here
    // the missing product must fail alone, and "B7\n\n" must come back as "B7\n".
    tree_.AddUsb(1, 0x1781, 0x0C52, {"Maker", std::nullopt, "B7\n\n"});
    tree_.AddUsb(2, 0x1781, 0x0C53, {std::nullopt, "HXR820B\n", std::nullopt});

    std::vector<HidInterface> found;
    ASSERT_TRUE(backend_.ListInterfaces(found, 128));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(found[1].idsKnown);
    EXPECT_EQ(found[1].productId, 0x0C52);

    // Only the last line feed goes; missing files fail their getter alone.
    const Identity want[] = {
        {true, 0x1781, 0x0C53, "HXR820B", "Brimvale", "A0001"},
        {true, 0x1781, 0x0C52, std::nullopt, "Maker", "B7\n"},
        {true, 0x1781, 0x0C53, "HXR820B", std::nullopt, std::nullopt},
    };
    for (int n = 0; n < 3; ++n) {
        auto handle = OpenOk(n);
        ASSERT_TRUE(handle);
        ExpectIdentity(*handle, want[n], "opened hidraw" + std::to_string(n));
        // The descriptor belongs to /dev/null, so a matching identity can only have come from the
        // device folder passed with it.
        auto adopted = HidrawBackend::AdoptDescriptor(::open("/dev/null", O_RDWR | O_CLOEXEC), tree_.DeviceLink(n));
        ExpectIdentity(*adopted, want[n], "adopted hidraw" + std::to_string(n));
    }
}

TEST_F(HidrawSysfs, StringsWithoutUsbParentComeFromTheUevent)
{
    struct Case {
        std::string uevent;
        // HID_NAME gives the product and HID_UNIQ the serial. The manufacturer has no source here
        // and is a successful empty string, and so is a missing serial, but a missing name or id
        // makes its getter fail.
        Identity want;
    } cases[] = {
        {SysfsFixture::Uevent(0x1781, 0x0C53, "Virtual HXR820B", "V42"),
         {true, 0x1781, 0x0C53, "Virtual HXR820B", "", "V42"}},
        {"HID_ID=0003:00001781:00000C53\nHID_NAME=No serial\n", {true, 0x1781, 0x0C53, "No serial", "", ""}},
        {"HID_UNIQ=U1\n", {false, 0, 0, std::nullopt, "", "U1"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        tree_.AddVirtual(n, c.uevent);
        auto handle = OpenOk(n);
        ASSERT_TRUE(handle);
        ExpectIdentity(*handle, c.want, c.uevent);
        ++n;
    }
}

TEST_F(HidrawSysfs, NoIdentityWithoutADeviceFolder)
{
    // A dev node whose sysfs entry is gone, and a descriptor adopted without one.
    SysfsFixture::Put(tree_.DevPath(7), "");
    // Opening needs only the node itself; without a sysfs entry the handle works but each identity
    // call fails.
    auto handle = OpenOk(7);
    ASSERT_TRUE(handle);
    const Identity none{false, 0, 0, std::nullopt, std::nullopt, std::nullopt};
    ExpectIdentity(*handle, none, "no sysfs entry");
    auto adopted = HidrawBackend::AdoptDescriptor(::open("/dev/null", O_RDWR | O_CLOEXEC), "");
    ExpectIdentity(*adopted, none, "adopted without a folder");

    // A uevent that goes away while the handle is open.
    std::string hid = tree_.AddVirtual(8, SysfsFixture::Uevent(1, 2, "n", "u"));
    auto virt = OpenOk(8);
    ASSERT_TRUE(virt);
    // The handle was opened while the file existed, so the failures that follow show that identity
    // is read when asked for and not kept from the opening.
    ASSERT_EQ(::unlink((hid + "/uevent").c_str()), 0);
    ExpectIdentity(*virt, none, "uevent gone");
}

TEST_F(HidrawSysfs, ClosedHandleTellsNothingAndFreesThePath)
{
    tree_.AddUsb(0, 0x1781, 0x0C53);
    auto handle = OpenOk(0);
    ASSERT_TRUE(handle);
    handle->Close();
    // A second close must do no harm.
    handle->Close();
    EXPECT_FALSE(handle->IsOpen());
    ExpectIdentity(*handle, {false, 0, 0, std::nullopt, std::nullopt, std::nullopt}, "closed");

    // The closed handle object still exists here, so it is the close and not the destructor that
    // freed the path.
    auto again = OpenOk(0);
    EXPECT_TRUE(again);
    again.reset();
    EXPECT_TRUE(OpenOk(0)) << "destroying a handle frees its path as well";
}

TEST_F(HidrawSysfs, HeldPathsAreBusy)
{
    tree_.AddUsb(0, 0x1781, 0x0C53);
    tree_.AddUsb(1, 0x1781, 0x0C53);
    auto first = OpenOk(0);
    ASSERT_TRUE(first);

    int error = 0;
    EXPECT_FALSE(backend_.Open(tree_.DevPath(0), error));
    EXPECT_EQ(error, EBUSY) << "held by this process";
    // A separate backend object on the same folders, to show that the record does not belong to
    // one backend.
    HidrawBackend other(tree_.Sysfs(), tree_.Dev());
    error = 0;
    EXPECT_FALSE(other.Open(tree_.DevPath(0), error));
    EXPECT_EQ(error, EBUSY) << "the record is process-wide";

    // Another program's hold: a lock on an open file description of its own.
    int holder = ::open(tree_.DevPath(1).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // flock ties the lock to this open file description, so it conflicts with another open of the
    // same file even within one process. That lets the test act as the other program.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    error = 0;
    EXPECT_FALSE(backend_.Open(tree_.DevPath(1), error));
    EXPECT_EQ(error, EBUSY);
    ::close(holder);
    EXPECT_TRUE(OpenOk(1)) << "free once the other holder let go";

    // The same file by another name still meets the lock.
    std::string alias = tree_.Dev() + "/alias0";
    // The alias is a different path, so the record does not know it. The refusal comes from the
    // lock that the first handle still holds on the file.
    ASSERT_EQ(::symlink(tree_.DevPath(0).c_str(), alias.c_str()), 0);
    error = 0;
    EXPECT_FALSE(backend_.Open(alias, error));
    EXPECT_EQ(error, EBUSY);
    // The record answers before the file is touched: a node gone meanwhile
    // is still busy, not missing.
    ASSERT_EQ(::unlink(tree_.DevPath(0).c_str()), 0);
    // Set back to 0 so that the EBUSY below cannot be left over from the call before.
    error = 0;
    EXPECT_FALSE(backend_.Open(tree_.DevPath(0), error));
    EXPECT_EQ(error, EBUSY);
}

TEST_F(HidrawSysfs, OpenPassesTheSystemsErrorOn)
{
    int error = 0;
    EXPECT_FALSE(backend_.Open(tree_.DevPath(3), error));
    EXPECT_EQ(error, ENOENT);
    error = 0;
    // A folder cannot be opened for writing, which the system reports as EISDIR.
    EXPECT_FALSE(backend_.Open(tree_.Dev(), error));
    EXPECT_EQ(error, EISDIR);
}

TEST_F(HidrawSysfs, OpenWithoutPermissionIsEacces)
{
    // Tried as a user without root, as technicians run the tool: root
    // ignores file modes. The user may reach the node but not open it.
    tree_.AddUsb(0, 0x1781, 0x0C53);
    const std::string root = std::filesystem::path(tree_.Dev()).parent_path();
    // Lets other users pass through the folder, so that the refusal comes from the node's own mode
    // of 0 and not from the way to it.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(tree_.DevPath(0).c_str(), 0), 0);
    // The outcome is handed back as a number, 0 for the expected refusal, and checked outside the
    // callback, where the test's own expectations run.
    ChildRun run = RunUnprivileged([&] {
        int error = 0;
        if (backend_.Open(tree_.DevPath(0), error)) return 1;
        return error == EACCES ? 0 : 2;
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.status, 0) << "1: opened, 2: another error";
    // The mode of 0 has to be undone first, or the open below could fail for a user without root
    // for that reason alone.
    ASSERT_EQ(::chmod(tree_.DevPath(0).c_str(), 0600), 0);
    EXPECT_TRUE(OpenOk(0)) << "a failed open holds nothing";
}

} // namespace
