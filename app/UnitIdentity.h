// Which unit a dialog was opened for, so that what it does afterwards goes
// to that unit and not to another one the supervision connected meanwhile.
#pragma once

#include <cstdint>
#include <string>

// The unit connected now: its serial number and the device ID of its last
// status; not present without a sensor.
struct UnitIdentity {
    bool present = false;
    std::string serial;
    std::uint32_t deviceId = 0;
    bool operator==(const UnitIdentity&) const = default;
};
