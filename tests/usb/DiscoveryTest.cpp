// Finding devices, the connection list and its lock, on a fake backend.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/LogCapture.h"
#include "support/Crc32.h"
#include "tests/usb/FakeHid.h"
#include "usb/USBinterfaceHID.h"

namespace {

FakeInterface Sensor(const std::string& path, const std::string& serial)
{
    FakeInterface info;
    info.path = path;
    info.serial = serial;
    return info;
}

// One whose open fails with `error`; a bootloader's does not match a sensor
// filter.
FakeInterface Refusing(const std::string& path, int error, std::uint16_t productId = SensorProductId)
{
    FakeInterface info = Sensor(path, "R" + path);
    info.openError = error;
    info.productId = productId;
    return info;
}

DeviceFilter WithStrings(std::uint32_t bits, const char* product, const char* manufacturer, const char* serial)
{
    DeviceFilter filter;
    filter.matchBits = bits;
    std::strcpy(filter.product, product);
    std::strcpy(filter.manufacturer, manufacturer);
    std::strcpy(filter.serial, serial);
    return filter;
}

TEST(Discovery, TwoDevicesOldestFirstTheSecondByASecondCall)
{
    FakeBackend backend;
    backend.interfaces = {Sensor("h0", "A1"), Sensor("h1", "B2")};
    TransportOn transport(backend);

    auto first = FindDevice();
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->serial, "A1");
    EXPECT_STREQ(first->product, "HXR820B");
    EXPECT_EQ(first->Id(), Crc32(0, "A1", 2));
    auto listed = ListedDevices();
    ASSERT_EQ(listed.size(), 2u); // the first call lists both
    EXPECT_FALSE(listed[0].unclaimed);
    EXPECT_TRUE(listed[1].unclaimed);

    auto second = FindDevice();
    ASSERT_TRUE(second);
    EXPECT_STREQ(second->serial, "B2");
    EXPECT_FALSE(FindDevice());
    // Held devices are never opened twice: each path was opened once.
    EXPECT_EQ(backend.opened, (std::vector<std::string>{"h0", "h1"}));
    // Both readers were started by FindDevice, with a one-report read.
    EXPECT_EQ(backend.Handle("h0")->readLengths, std::vector<std::uint32_t>{65});
}

TEST(Discovery, NothingMatchingLeavesTheListAlone)
{
    FakeBackend backend;
    FakeInterface bootloader = Sensor("h0", "A1");
    bootloader.productId = BootloaderProductId;
    FakeInterface unknownIds = Sensor("h1", "A2");
    unknownIds.idsKnown = false;
    unknownIds.vendorId = 0x1234;
    backend.interfaces = {bootloader, unknownIds};
    TransportOn transport(backend);

    EXPECT_FALSE(FindDevice());
    EXPECT_TRUE(ListedDevices().empty());
    // IDs known beforehand spare the open; unknown ones are opened and checked.
    EXPECT_EQ(backend.opened, std::vector<std::string>{"h1"});
    EXPECT_TRUE(backend.open.empty());

    backend.listFails = true;
    EXPECT_FALSE(FindDevice());
}

TEST(Discovery, FilterAndIdentityRules)
{
    struct Case {
        const char* what;
        FakeInterface info;
        DeviceFilter filter;
        bool accepted;
    };
    auto sensor = [](auto change) {
        FakeInterface info = Sensor("h0", "SN-1");
        change(info);
        return info;
    };
    const Case cases[] = {
        {"sensor filter", sensor([](FakeInterface&) {}), SensorFilter(), true},
        {"bootloader filter", sensor([](FakeInterface&) {}), BootloaderFilter(), false},
        {"no bits accept any device", sensor([](FakeInterface& i) { i.vendorId = 0x0001; }), DeviceFilter{}, true},
        {"empty serial", sensor([](FakeInterface& i) { i.serial = ""; }), DeviceFilter{}, false},
        {"serial unreadable", sensor([](FakeInterface& i) { i.failSerial = true; }), DeviceFilter{}, false},
        {"product unreadable", sensor([](FakeInterface& i) { i.failProduct = true; }), DeviceFilter{}, false},
        {"attributes unreadable", sensor([](FakeInterface& i) { i.failAttributes = true; }), DeviceFilter{}, false},
        {"manufacturer unreadable", sensor([](FakeInterface& i) { i.failManufacturer = true; }), DeviceFilter{}, false},
        {"cannot open", sensor([](FakeInterface& i) { i.openError = EIO; }), DeviceFilter{}, false},
        {"strings ignore case", sensor([](FakeInterface&) {}),
         WithStrings(MatchProduct | MatchManufacturer | MatchSerial, "hxr820b", "BRIMVALE", "sn-1"), true},
        {"Latin-1 letters ignore case", sensor([](FakeInterface& i) { i.manufacturer = "K\xC3\xB8ler"; }),
         WithStrings(MatchManufacturer, "", "K\xD8LER", ""), true},
        {"product differs", sensor([](FakeInterface&) {}), WithStrings(MatchProduct, "HXR821", "", ""), false},
        {"manufacturer differs", sensor([](FakeInterface&) {}), WithStrings(MatchManufacturer, "", "Other", ""), false},
        {"serial differs", sensor([](FakeInterface&) {}), WithStrings(MatchSerial, "", "", "SN-2"), false},
        {"only the low byte of the bits counts", sensor([](FakeInterface&) {}),
         WithStrings(0x100 | MatchSerial, "", "", "SN-1"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBackend backend;
        backend.interfaces = {c.info};
        TransportOn transport(backend);
        SetDeviceFilter(c.filter);
        auto device = FindDevice();
        EXPECT_EQ(bool(device), c.accepted);
        // A device turned down is closed again.
        if (!device) {
            EXPECT_TRUE(backend.open.empty());
        }
    }
}

bool SameFilter(const DeviceFilter& a, const DeviceFilter& b)
{
    return a.matchBits == b.matchBits && a.vendorId == b.vendorId && a.productId == b.productId &&
           std::strcmp(a.product, b.product) == 0 && std::strcmp(a.manufacturer, b.manufacturer) == 0 &&
           std::strcmp(a.serial, b.serial) == 0;
}

// A search given its own filter finds by that filter alone, and the filter
// installed for the process stays what it was, also while the search runs.
TEST(Discovery, ASearchWithItsOwnFilterLeavesTheActiveOneAlone)
{
    FakeInterface bootloader = Sensor("h1", "B1");
    bootloader.productId = BootloaderProductId;
    FakeInterface longSerial = Sensor("h3", std::string(127, '7'));
    DeviceFilter unended = WithStrings(MatchSerial, "", "", "");
    std::memset(unended.serial, '7', sizeof unended.serial); // no NUL: compared as cut to 127
    struct Case {
        const char* what;
        DeviceFilter filter;
        const char* found; // serial; nullptr: none
    };
    const Case cases[] = {
        {"bootloader filter", BootloaderFilter(), "B1"},
        {"sensor filter with a serial", WithSerial(SensorFilter(), "A2"), "A2"},
        {"serial of no device", WithSerial(SensorFilter(), "A9"), nullptr},
        {"string without its end", unended, "7777777"},
    };
    const DeviceFilter installed = WithSerial(SensorFilter(), "A1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBackend backend;
        backend.interfaces = {Sensor("h0", "A1"), bootloader, Sensor("h2", "A2"), longSerial};
        TransportOn transport(backend);
        SetDeviceFilter(installed);
        bool swapped = false;
        backend.onList = [&] { swapped = swapped || !SameFilter(ActiveDeviceFilter(), installed); };

        auto device = FindDevice(c.filter);
        ASSERT_EQ(bool(device), c.found != nullptr);
        if (device) {
            EXPECT_EQ(std::string(device->serial).substr(0, 7), c.found);
        }
        EXPECT_GT(backend.lists, 0);
        EXPECT_FALSE(swapped);
        EXPECT_TRUE(SameFilter(ActiveDeviceFilter(), installed));
        // The active filter still finds what it finds.
        auto active = FindDevice();
        ASSERT_TRUE(active);
        EXPECT_STREQ(active->serial, "A1");
    }
}

// The update worker installs the bootloader filter for its own search on its
// own thread; the window's search for a sensor, given its filter, runs across
// it without either taking the other's device or filter.
TEST(Discovery, ASearchWithItsOwnFilterAndAnotherThreadsSearchWithTheActiveOne)
{
    FakeBackend backend;
    FakeInterface bootloader = Sensor("h0", "B1");
    bootloader.productId = BootloaderProductId;
    backend.interfaces = {bootloader, Sensor("h1", "A1")};
    TransportOn transport(backend);
    std::string workerFound;
    // In the middle of the window's search (before it has opened anything),
    // the worker's whole search runs; the hook is gone before the worker lists.
    backend.onList = [&] {
        backend.onList = nullptr;
        std::thread worker([&] {
            SetDeviceFilter(BootloaderFilter());
            auto device = FindDevice();
            if (device) workerFound = device->serial;
            CloseDevice(device.get());
        });
        worker.join();
    };

    auto sensor = FindDevice(SensorFilter());
    ASSERT_TRUE(sensor);
    EXPECT_STREQ(sensor->serial, "A1");
    EXPECT_EQ(workerFound, "B1");
    EXPECT_TRUE(SameFilter(ActiveDeviceFilter(), BootloaderFilter()));
    EXPECT_EQ(ListedDevices().size(), 1u);
}

TEST(Discovery, StringsAreConvertedToLatin1AndCut)
{
    FakeBackend backend;
    FakeInterface info = Sensor("h0", std::string(100, '7'));
    info.product = "Gr\xC3\xA6nse \xE2\x82\xAC" + std::string(100, 'x'); // æ fits Latin-1, € does not
    backend.interfaces = {info};
    TransportOn transport(backend);

    auto device = FindDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(std::string(device->product).substr(0, 8), "Gr\xE6nse ?");
    EXPECT_EQ(std::strlen(device->product), 79u);
    EXPECT_EQ(std::string(device->serial), std::string(79, '7'));
    // The id is taken from the whole serial number.
    EXPECT_EQ(device->Id(), Crc32(0, std::string(100, '7').data(), 100));
}

TEST(Discovery, OnlyTheFirst128InterfacesAreLookedAt)
{
    FakeBackend backend;
    for (int i = 0; i < 130; ++i) {
        FakeInterface info = Sensor("h" + std::to_string(i), "S" + std::to_string(i));
        info.vendorId = i == 127 || i == 128 ? HxrVendorId : 0x0001;
        backend.interfaces.push_back(info);
    }
    TransportOn transport(backend);

    auto device = FindDevice();
    ASSERT_TRUE(device);
    EXPECT_STREQ(device->serial, "S127");
    EXPECT_FALSE(FindDevice()); // the 129th is never seen
}

TEST(Discovery, PermissionDeniedIsKeptForTheCallerWithoutALogLine)
{
    FakeBackend backend;
    FakeInterface locked = Sensor("h0", "A1");
    locked.openError = EACCES;
    FakeInterface other = Sensor("h1", "A2");
    other.openError = EPERM;
    other.productId = BootloaderProductId; // does not match: not reported
    backend.interfaces = {locked, other};
    TransportOn transport(backend);
    LogCapture log;

    EXPECT_FALSE(FindDevice());
    EXPECT_EQ(AccessDeniedPaths(), std::vector<std::string>{"h0"});
    EXPECT_EQ(log.Text(), "");
    backend.interfaces[0].openError = 0;
    EXPECT_TRUE(FindDevice());
    EXPECT_TRUE(AccessDeniedPaths().empty());
}

// Held by another program (EBUSY): kept as permission denied is, while a
// device this process holds itself, claimed or not, is no one else's.
TEST(Discovery, InUseElsewhereIsKeptForTheCallerButNotWhatThisProcessHolds)
{
    FakeBackend backend;
    backend.interfaces = {Refusing("h0", EBUSY), Refusing("h1", EBUSY, BootloaderProductId), Sensor("h2", "A3"),
                          Sensor("h3", "A4")};
    TransportOn transport(backend);
    LogCapture log;

    auto mine = FindDevice(); // lists h3 as well, unclaimed
    ASSERT_TRUE(mine);
    EXPECT_EQ(InUsePaths(), std::vector<std::string>{"h0"});
    EXPECT_TRUE(AccessDeniedPaths().empty());
    auto other = FindDevice();
    ASSERT_TRUE(other);
    EXPECT_FALSE(FindDevice()); // h2 and h3 are busy only because this process holds them
    EXPECT_EQ(InUsePaths(), std::vector<std::string>{"h0"});
    EXPECT_EQ(log.Text(), "");

    backend.interfaces[0].openError = 0;
    EXPECT_TRUE(FindDevice());
    EXPECT_TRUE(InUsePaths().empty());
}

TEST(Discovery, ClosingADeviceRemovesOnlyItsOwnEntry)
{
    FakeBackend backend;
    backend.interfaces = {Sensor("h0", "SAME"), Sensor("h1", "SAME")};
    TransportOn transport(backend);

    auto first = FindDevice();
    auto second = FindDevice();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Id(), second->Id());

    CloseDevice(first.get());
    EXPECT_FALSE(first->HandleOpen());
    auto listed = ListedDevices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].device, second.get());
    EXPECT_EQ(backend.opened.size(), 2u);
    EXPECT_TRUE(backend.Handle("h1"));
    first.reset();
    second.reset(); // freeing closes it
    EXPECT_TRUE(ListedDevices().empty());
    EXPECT_TRUE(backend.open.empty());
}

TEST(Discovery, ShutdownClosesWhatIsListedAndLeavesClaimedDevicesToTheirOwner)
{
    FakeBackend backend;
    backend.interfaces = {Sensor("h0", "A1"), Sensor("h1", "A2")};
    TransportOn transport(backend);
    auto claimed = FindDevice(); // lists both, claims one

    EXPECT_TRUE(ShutdownTransport());
    EXPECT_TRUE(backend.open.empty());
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(claimed->HandleOpen());
    claimed.reset();                  // no second close, no list access
    EXPECT_TRUE(ShutdownTransport()); // a second shutdown is harmless

    // Until the next start the list cannot be had: ten seconds, then failure.
    LogCapture log;
    std::uint32_t before = transport.Ms();
    EXPECT_FALSE(FindDevice());
    EXPECT_GE(transport.Ms() - before, 10000u);
    EXPECT_TRUE(log.Contains(" C Connection mutex LOCK timeout\nUPS\n"));
    EXPECT_EQ(backend.open.size(), 0u); // the device found meanwhile could not be listed

    InitTransport();
    SetDeviceFilter(SensorFilter());
    EXPECT_TRUE(FindDevice());
}

TEST(DiscoveryDeathTest, ListUsedBeforeTheTransportStartsMakesItsLock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LogOpenConsole();
            FakeBackend backend;
            backend.interfaces = {Sensor("h0", "A1")};
            SetHidBackend(&backend);
            bool found = bool(FindDevice());
            SetHidBackend(nullptr);
            std::exit(found ? 0 : 1);
        },
        testing::ExitedWithCode(0), "W ConnectionList mutex was init'ed");
}

} // namespace
