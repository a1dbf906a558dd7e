#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

// The identities on the bus now, in plug order: product ID and serial.
std::vector<std::string> OnBus(SimBus& bus)
{
    std::vector<std::string> identities;
    for (const std::string& path : bus.Paths()) {
        int error = 0;
        auto handle = bus.Open(path, error);
        std::uint16_t vendor = 0, product = 0;
        std::string serial;
        if (!handle || !handle->GetAttributes(vendor, product) || !handle->GetSerialNumberString(serial))
            return {"unreadable " + path};
        char id[8];
        std::snprintf(id, sizeof id, "%04X", product);
        identities.push_back(std::string(id) + " " + serial);
    }
    return identities;
}

TEST(SimDemo, AHubHasAUnitOnEveryPortAtOnceAndSwapsThemAll)
{
    struct Case {
        const char* list;
        int ports;                      // 0: no hub
        std::vector<std::string> other; // what is plugged in instead
        std::vector<std::string> unknown;
    } cases[] = {
        {"hub", 4, {}, {}},
        {"hub:1", 1, {}, {}},
        {"hub:64", 64, {}, {}},
        {"hub:0", 0, {}, {"hub:0"}},
        {"hub:65", 0, {}, {"hub:65"}},
        {"hub:x", 0, {}, {"hub:x"}},
        {"hub:", 0, {}, {"hub:"}},
        {"hub:3,sensor", 0, {"0C53 SIM0001"}, {"hub:3"}},
        {"line:2,hub", 0, {}, {"line:2", "hub"}},
    };
    // Sensors (0C53) at odd serial numbers, bare bootloaders (0C52) at even
    // ones, from `first` on.
    auto units = [](int first, int count) {
        std::vector<std::string> identities;
        for (int number = first; number < first + count; ++number) {
            char identity[24];
            std::snprintf(identity, sizeof identity, "%s SIM%04d", number % 2 ? "0C53" : "0C52", number);
            identities.push_back(identity);
        }
        return identities;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        VirtualClock clock;
        ScopedClock use(clock);
        SimBus bus;
        EXPECT_EQ(PlugDemoDevices(bus, c.list), c.unknown);
        // Nobody talks to them: all go after 3 s, the next come 0.8 s later.
        clock.Advance(1000000);
        EXPECT_EQ(OnBus(bus), c.ports ? units(1, c.ports) : c.other);
        clock.Advance(3800000);
        EXPECT_EQ(OnBus(bus), c.ports ? units(c.ports + 1, c.ports) : c.other);
    }
}

} // namespace
