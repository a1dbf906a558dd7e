#include <gtest/gtest.h>

#include "sim/SimBus.h"
#include "sim/SimDemo.h"
#include "support/Clock.h"

namespace {

TEST(SimDemo, ListedDevicesGetSerialNumbersInOrder)
{
    struct Case {
        const char* list;
        std::vector<std::string> identities; // product ID and serial
        std::vector<std::string> unknown;
    } cases[] = {
        {"sensor", {"0C53 SIM0001"}, {}},
        {"sensor,bootloader,sensor", {"0C53 SIM0001", "0C52 SIM0002", "0C53 SIM0003"}, {}},
        {"bootloader,,toaster,sensor", {"0C52 SIM0001", "0C53 SIM0002"}, {"toaster"}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        VirtualClock clock;
        ScopedClock use(clock);
        SimBus bus;
        EXPECT_EQ(PlugDemoDevices(bus, c.list), c.unknown);
        std::vector<std::string> identities;
        for (const std::string& path : bus.Paths()) {
            int error = 0;
            auto handle = bus.Open(path, error);
            std::uint16_t vendor = 0, product = 0;
            std::string serial;
            ASSERT_TRUE(handle && handle->GetAttributes(vendor, product) && handle->GetSerialNumberString(serial));
            char id[8];
            std::snprintf(id, sizeof id, "%04X", product);
            identities.push_back(std::string(id) + " " + serial);
        }
        EXPECT_EQ(identities, c.identities);
    }
}

} // namespace
