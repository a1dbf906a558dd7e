// The devices of demo mode ("-simulate=LIST"): each item "sensor" or
// "bootloader", with serial numbers SIM0001, SIM0002, ... in list order; or
// one item "line" or "line:N" alone: a production line of N units (5 when
// not given, at most 9999); or one item "hub" or "hub:N" alone: a hub with
// N ports (4 when not given, at most 64), a unit on each at once and a new
// one in a finished one's place, see sim/SimLine.h.
#pragma once

#include <string>
#include <vector>

class SimBus;

// Plugs the listed devices into `bus`, or starts the line (which the bus
// keeps). Returns the items it did not know (skipped; they take no serial
// number); a line or hub item beside other items is one of them.
std::vector<std::string> PlugDemoDevices(SimBus& bus, const std::string& list);
