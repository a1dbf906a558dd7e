// The devices of demo mode ("-simulate=LIST"): each item "sensor" or
// "bootloader", with serial numbers SIM0001, SIM0002, ... in list order.
#pragma once

#include <string>
#include <vector>

class SimBus;

// Plugs the listed devices into `bus`. Returns the items it did not know
// (skipped; they take no serial number).
std::vector<std::string> PlugDemoDevices(SimBus& bus, const std::string& list);
