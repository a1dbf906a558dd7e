#include "sim/SimDemo.h"

#include <memory>

#include "sim/SimBootloader.h"
#include "sim/SimBus.h"
#include "sim/SimLine.h"
#include "sim/SimSensor.h"

namespace {

constexpr int DefaultLineUnits = 5;
constexpr int MostLineUnits = 9999; // serial numbers keep their four digits

// The units of a line item ("line" or "line:N"); 0 when it is none.
int LineUnits(const std::string& item)
{
    if (item == "line") return DefaultLineUnits;
    const std::string prefix = "line:";
    if (item.compare(0, prefix.size(), prefix) != 0) return 0;
    std::string digits = item.substr(prefix.size());
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    int units = std::stoi(digits);
    return units <= MostLineUnits ? units : 0;
}

std::vector<std::string> Items(const std::string& list)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

} // namespace

std::vector<std::string> PlugDemoDevices(SimBus& bus, const std::string& list)
{
    std::vector<std::string> items = Items(list);
    if (items.size() == 1 && LineUnits(items.front()) > 0) {
        StartLine(bus, DefaultLine(LineUnits(items.front())));
        return {};
    }
    std::vector<std::string> unknown;
    int number = 0;
    for (const std::string& item : items) {
        std::string serial = SimSerialNumber(number + 1);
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
