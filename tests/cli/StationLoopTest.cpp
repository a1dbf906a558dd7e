// Which unit a station takes next: each new unit once, known by its serial
// number, and again only once it has been unplugged after it was finished;
// each device this user may not open told of once.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/StationLoop.h"
#include "tests/usb/FakeHid.h"

namespace {

FakeInterface Unit(const std::string& path, const std::string& serial, bool bootloader, int openError = 0)
{
    FakeInterface unit;
    unit.path = path;
    unit.serial = serial;
    unit.productId = bootloader ? BootloaderProductId : SensorProductId;
    unit.product = bootloader ? "HXR820B Bootloader" : "HXR820B";
    unit.openError = openError;
    return unit;
}

const FakeInterface SensorS1 = Unit("fake:hidraw0", "S1", false);
const FakeInterface BootloaderB2 = Unit("fake:hidraw1", "B2", true);
// S1 after its restart into its bootloader: the same unit.
const FakeInterface S1AsBootloader = Unit("fake:hidraw2", "S1", true);
const FakeInterface SensorS3 = Unit("fake:hidraw3", "S3", false);
const FakeInterface Unopenable = Unit("fake:hidraw9", "B9", true, EACCES);

class LineScanTest : public testing::Test {
protected:
    LineScanTest() : transport(backend) {}

    // What a scan hands out with `present` on the line: "S1" for a sensor,
    // "S1 bootloader" for a bootloader, "" for nothing.
    std::string Scan(LineScan& scan, const std::vector<FakeInterface>& present, bool finish = true)
    {
        backend.interfaces = present;
        const std::optional<LineUnit> unit = scan.Next();
        if (!unit) return "";
        if (finish) scan.Finished(*unit);
        return unit->serial + (unit->bootloader ? " bootloader" : "");
    }

    FakeBackend backend;
    TransportOn transport;
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    CliIo io{out, err, in};
    CliContext context{io, {}, {}};
};

TEST_F(LineScanTest, EachUnitOnceUntilItIsUnplugged)
{
    LineScan scan(context, LineUnits::SensorsAndBootloaders);
    const struct Step {
        std::vector<FakeInterface> present;
        const char* handedOut;
    } steps[] = {
        {{SensorS1, BootloaderB2}, "S1"},
        {{SensorS1, BootloaderB2}, "B2 bootloader"},
        {{SensorS1, BootloaderB2}, ""},
        {{BootloaderB2}, ""},             // S1 unplugged: forgotten
        {{SensorS1, BootloaderB2}, "S1"}, // and taken again
        {{S1AsBootloader}, ""},           // the same unit in its bootloader
        {{S1AsBootloader, BootloaderB2}, "B2 bootloader"},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(Scan(scan, steps[i].present), steps[i].handedOut) << "scan " << i;
}

TEST_F(LineScanTest, BurnModeTakesOnlyBootloaders)
{
    LineScan scan(context, LineUnits::Bootloaders);
    EXPECT_EQ(Scan(scan, {SensorS1, BootloaderB2}), "B2 bootloader");
    EXPECT_EQ(Scan(scan, {SensorS1, BootloaderB2}), "");
    // A sensor going into its bootloader is new to burn mode.
    EXPECT_EQ(Scan(scan, {S1AsBootloader, BootloaderB2}), "S1 bootloader");
}

// A unit the command still works on is not forgotten when a scan misses it
// (it re-enumerates meanwhile), so it is not handed out twice.
TEST_F(LineScanTest, AUnitInHandIsNotTakenAgain)
{
    LineScan scan(context, LineUnits::SensorsAndBootloaders);
    EXPECT_EQ(Scan(scan, {SensorS3}, false), "S3");
    EXPECT_EQ(Scan(scan, {}), "");
    EXPECT_EQ(Scan(scan, {SensorS3}), "");
    scan.Finished({"S3", false});
    EXPECT_EQ(Scan(scan, {}), "");
    EXPECT_EQ(Scan(scan, {SensorS3}), "S3");
}

// A finished unit another program takes (a window left open beside the
// station connects to it) is not unplugged: when that program lets it go,
// the station must not take it a second time. Only a scan that meets no
// such hold can tell that a unit has gone.
TEST_F(LineScanTest, AUnitHeldElsewhereIsNotTakenAgain)
{
    const FakeInterface s1HeldElsewhere = Unit(SensorS1.path, "S1", false, EBUSY);
    const FakeInterface b2HeldElsewhere = Unit(BootloaderB2.path, "B2", true, EBUSY);
    LineScan scan(context, LineUnits::SensorsAndBootloaders);
    const struct Step {
        std::vector<FakeInterface> present;
        const char* handedOut;
    } steps[] = {
        {{SensorS1}, "S1"},      {{s1HeldElsewhere}, ""}, // the window took it
        {{SensorS1}, ""},                                 // and let it go
        {{b2HeldElsewhere}, ""},                          // a hold of a bootloader node counts too
        {{SensorS1}, ""},        {{}, ""},                // unplugged: forgotten
        {{SensorS1}, "S1"},                               // and taken again
    };
    for (std::size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(Scan(scan, steps[i].present), steps[i].handedOut) << "scan " << i;
}

TEST_F(LineScanTest, ADeviceThisUserMayNotOpenIsToldOnce)
{
    LineScan scan(context, LineUnits::Bootloaders);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Scan(scan, {Unopenable}), "");
    const std::string told = "but this user may not open it (fake:hidraw9).\n";
    const std::size_t first = err.str().find(told);
    EXPECT_NE(first, std::string::npos) << err.str();
    EXPECT_EQ(err.str().find(told, first + 1), std::string::npos) << err.str();
    EXPECT_EQ(err.str().rfind("hxr820b: ", 0), 0u) << err.str();
}

} // namespace
