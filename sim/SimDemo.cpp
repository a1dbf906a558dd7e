#include "sim/SimDemo.h"

#include <cstdio>
#include <memory>

#include "sim/SimBootloader.h"
#include "sim/SimBus.h"
#include "sim/SimSensor.h"

std::vector<std::string> PlugDemoDevices(SimBus& bus, const std::string& list)
{
    std::vector<std::string> unknown;
    int number = 0;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        char serial[16];
        std::snprintf(serial, sizeof serial, "SIM%04d", number + 1);
        if (item == "sensor") {
            bus.Plug(std::make_unique<SimSensor>(serial));
        } else if (item == "bootloader") {
            bus.Plug(std::make_unique<SimBootloader>(serial));
        } else {
            unknown.push_back(item);
            continue;
        }
        ++number;
    }
    return unknown;
}
