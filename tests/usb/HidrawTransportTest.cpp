// Discovery end to end on a fixture hidraw tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/usb/FakeHid.h"
#include "tests/usb/SysfsFixture.h"
#include "usb/HidrawBackend.h"

namespace {

// Builds a sysfs tree with a foreign receiver, two sensors and a bootloader, then follows
// FindDevice as locks and the filter change. A device whose node is locked is passed over, a found
// one stays taken while its pointer lives, and the filter decides which product counts.
TEST(HidrawTransport, DiscoveryOnAFixtureTree)
{
    SysfsFixture tree;
    tree.AddUsb(0, 0x046D, 0xC52B, {"Logitech", "USB Receiver", "K1"});
    tree.AddUsb(1, HxrVendorId, SensorProductId, {"Brimvale", "HXR820B", "HX0001"});
    tree.AddUsb(2, HxrVendorId, SensorProductId, {"Brimvale", "HXR820B", "HX0002"});
    tree.AddUsb(3, HxrVendorId, BootloaderProductId, {"Brimvale", "HXR820B Boot", "HX0003"});
    HidrawBackend backend(tree.Sysfs(), tree.Dev());
    TransportOn transport(backend);

    // Another program holds the first sensor.
    int other = open(tree.DevPath(1).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    auto device = FindDevice();
    ASSERT_TRUE(device);
    EXPECT_STREQ(device->serial, "HX0002");
    EXPECT_STREQ(device->product, "HXR820B");
    // The first sensor is locked, `device` holds the second, and the bootloader is outside the
    // filter until SetDeviceFilter changes it.
    EXPECT_FALSE(FindDevice());
    close(other);
    auto freed = FindDevice();
    ASSERT_TRUE(freed);
    EXPECT_STREQ(freed->serial, "HX0001");

    SetDeviceFilter(BootloaderFilter());
    auto bootloader = FindDevice();
    ASSERT_TRUE(bootloader);
    EXPECT_STREQ(bootloader->serial, "HX0003");
}

} // namespace
