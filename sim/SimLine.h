// A production line on the simulated bus: units arrive one after another,
// each is worked on by the host, and is taken away a little while after the
// host has finished with it; then the next one comes.
//
// A line has one place, so one unit is on the bus at a time. A hub has
// several ports, a unit on each from the start; each port is such a place of
// its own (an operator swapping finished units), so a unit kept on one port
// holds up no other. Serial numbers go in order of arrival across the ports.
//
// A unit counts as finished when the host has sent it nothing but status
// requests for idleMicros (a window that polls the status keeps no unit);
// every other report keeps it: settings, calibration, the restart into its
// bootloader, the whole burn. A unit that restarts (into its bootloader and
// back, under new paths) stays the same unit and keeps its place; its wait
// starts again when it comes back; in a bootloader it restarted into, it
// waits longer (restartIdleMicros). A unit nobody opens leaves idleMicros
// after it came. A unit pulled out by a link fault or SimBus::Unplug has
// left; the next still comes into its place.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimBootloader.h"
#include "sim/SimBus.h"
#include "sim/SimSensor.h"

struct SimLineUnit {
    bool bootloader = false;        // arrives as a bare bootloader, else as a sensor with SimSensorFirmwareText
    SimSensorFaults faults;         // kept in its memory, so through restarts
    SimBootloaderFaults bootFaults; // likewise
    SimFaults link;                 // link faults of its first arrival only
};

// Serial numbers keep their four digits.
constexpr int SimMostUnits = 9999;

struct SimLineOptions {
    std::vector<SimLineUnit> units; // in order of arrival, with serial numbers SIM0001, SIM0002, ...
    int ports = 1;                  // units on the bus at once, each in its own place (at least 1)
    // Past the listed units more come, sensors and bare bootloaders in turn
    // as DefaultLine makes them, up to SimMostUnits in all.
    bool endless = false;
    std::uint32_t idleMicros = 3000000; // taken away this long after the last report that is not a status request
    std::uint32_t gapMicros = 800000;   // the next unit comes this long after
    // Instead of idleMicros, in a bootloader it has restarted into (sent there
    // by the host, or reset while being burnt): the firmware update looks for
    // the bootloader of a sensor it sent there only after 12 s.
    std::uint32_t restartIdleMicros = 15000000;
};

// The serial number of the `number`th simulated unit (from 1): "SIM0001".
std::string SimSerialNumber(int number);

// `count` units, sensors and bare bootloaders in turn, a sensor first.
SimLineOptions DefaultLine(int count);
// A hub with `ports` ports and units as DefaultLine's until the serial
// numbers run out.
SimLineOptions DefaultHub(int ports);

class SimLine : public std::enable_shared_from_this<SimLine> {
public:
    // Use StartLine.
    explicit SimLine(SimLineOptions options);

    // Units that come in all.
    int Count() const;
    // The memory of unit `index` (from 0), made on first use; null out of
    // range. Change it only between exchanges (see SimSensorMemory).
    std::shared_ptr<SimSensorMemory> Memory(int index);
    // Units that have come and units that have gone for good, as of the bus's
    // last look at the time (any SimBus call brings it up to now).
    int Arrived() const { return arrived_; }
    int Left() const { return left_; }

private:
    class Unit;
    const SimLineUnit& UnitAt(int index) const;
    // Unit `index` on its first arrival; null past the last.
    std::unique_ptr<SimDevice> Arrival(int index);
    // The next unit to arrive, into a place that has just been left; null
    // when none is left to come. Called on the bus in the order of the
    // departures, which is that of the arrivals (the gap is the same for all).
    std::unique_ptr<SimDevice> NextArrival() { return Arrival(next_++); }

    const SimLineOptions options_;
    // Made when first asked for (a long line would otherwise hold a flash
    // image per unit from the start), on the bus or by whoever looks.
    std::mutex memoriesLock_;
    std::vector<std::shared_ptr<SimSensorMemory>> memories_;
    // Changed on the bus (under its lock), read from anywhere.
    std::atomic<int> arrived_ = 0;
    std::atomic<int> left_ = 0;
    int next_ = 0; // the index of the next unit to arrive; on the bus

    friend std::shared_ptr<SimLine> StartLine(SimBus& bus, SimLineOptions options);
};

// Plugs the first unit of each place in now; the others follow by themselves
// as simulated time passes. The bus keeps the line for as long as it has a
// unit on it or coming, so the result is only needed to look at it.
std::shared_ptr<SimLine> StartLine(SimBus& bus, SimLineOptions options);
