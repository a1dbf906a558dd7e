// The devices of demo mode ("-simulate=LIST"): each item "sensor" or
// "bootloader", with serial numbers SIM0001, SIM0002, ... in list order; or
// one item "line" or "line:N" alone: a production line of N units (5 when
// not given, at most 9999), see sim/SimLine.h.
#pragma once

#include <string>
#include <vector>

class SimBus;

// Plugs the listed devices into `bus`, or starts the line (which the bus
// keeps). Returns the items it did not know (skipped; they take no serial
// number); a line item beside other items is one of them.
std::vector<std::string> PlugDemoDevices(SimBus& bus, const std::string& list);
