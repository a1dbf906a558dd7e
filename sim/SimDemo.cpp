/*
 * Splits a comma-separated list and puts the simulated devices it names on the bus. A sole item
 * that gives a usable line or hub count goes to StartLine; otherwise items are plugged in one by
 * one, and those not recognised go back to the caller.
 */
#include "sim/SimDemo.h"

#include <memory>

#include "sim/SimBootloader.h"
#include "sim/SimBus.h"
#include "sim/SimLine.h"
#include "sim/SimSensor.h"

namespace {

// "line" or "line:N": N units one after another; "hub" or "hub:N": a hub
// with N ports.
struct LineItem {
    const char* name;
    int byDefault;
    int most;
};
constexpr LineItem Line{"line", 5, SimMostUnits};
constexpr LineItem Hub{"hub", 4, 64};

// The number an item of that kind gives ("name" or "name:N"); 0 when it is
// none.
int Number(const std::string& item, const LineItem& kind)
{
    if (item == kind.name) return kind.byDefault;
    const std::string prefix = std::string(kind.name) + ":";
    if (item.compare(0, prefix.size(), prefix) != 0) return 0;
    std::string digits = item.substr(prefix.size());
    // At most four digits, so std::stoi cannot overflow or throw; "line:05" still gives 5.
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    int number = std::stoi(digits);
    // Zero doubles as "none", so "line:0" and "hub:65" both end up among the unknown items.
    return number <= kind.most ? number : 0;
}

std::vector<std::string> Items(const std::string& list)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        // Empty pieces are dropped, so "line," still counts as one item and starts a line.
        if (end > start) items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

} // namespace

std::vector<std::string> PlugDemoDevices(SimBus& bus, const std::string& list)
{
    std::vector<std::string> items = Items(list);
    if (items.size() == 1) {
        if (int units = Number(items.front(), Line)) {
            // The returned pointer can be dropped, since the plugged-in units share ownership of
            // the line.
            StartLine(bus, DefaultLine(units));
            return {};
        }
        if (int ports = Number(items.front(), Hub)) {
            StartLine(bus, DefaultHub(ports));
            return {};
        }
    }
    std::vector<std::string> unknown;
    int number = 0;
    for (const std::string& item : items) {
        // Counts plugged devices, not list positions: in "sensor,x,bootloader" the bootloader gets
        // SIM0002.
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
