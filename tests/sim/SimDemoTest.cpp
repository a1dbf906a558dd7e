#include <gtest/gtest.h>

#include <algorithm>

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
        // A line, alone: its units come one after another.
        {"line:3", {"0C53 SIM0001", "0C52 SIM0002", "0C53 SIM0003"}, {}},
        {"line,", {"0C53 SIM0001", "0C52 SIM0002", "0C53 SIM0003", "0C52 SIM0004", "0C53 SIM0005"}, {}},
        {"line:0", {}, {"line:0"}},
        {"line:x", {}, {"line:x"}},
        {"line:", {}, {"line:"}},
        {"line:10000", {}, {"line:10000"}},
        {"line:-2", {}, {"line:-2"}},
        {"bootloader,line:2", {"0C52 SIM0001"}, {"line:2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        VirtualClock clock;
        ScopedClock use(clock);
        SimBus bus;
        EXPECT_EQ(PlugDemoDevices(bus, c.list), c.unknown);
        std::vector<std::string> identities;
        // Looked at a dozen times, 3.8 s apart: a line's unit that nobody
        // talks to stays 3 s, and the next comes 0.8 s after it.
        for (int look = 0; look < 12; ++look) {
            clock.Advance(look == 0 ? 1000000 : 3800000);
            for (const std::string& path : bus.Paths()) {
                int error = 0;
                auto handle = bus.Open(path, error);
                std::uint16_t vendor = 0, product = 0;
                std::string serial;
                ASSERT_TRUE(handle && handle->GetAttributes(vendor, product) && handle->GetSerialNumberString(serial));
                char id[8];
                std::snprintf(id, sizeof id, "%04X", product);
                std::string identity = std::string(id) + " " + serial;
                if (std::find(identities.begin(), identities.end(), identity) == identities.end())
                    identities.push_back(identity);
            }
        }
        EXPECT_EQ(identities, c.identities);
    }
}

} // namespace
