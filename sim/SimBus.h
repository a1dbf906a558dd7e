// The simulated HID bus: a HidBackend on which simulated devices are plugged
// in and pulled out while the program runs.
//
// Timing is that of a full-speed interrupt link: one 64-byte report per
// millisecond in each direction. A host write finishes 1 ms after the OUT
// pipe is free and the device sees the report then; a report the device
// sends becomes ready after its processing time and reaches the host 1 ms
// after the IN pipe is free. Everything runs on the current Clock and is
// worked out when the host looks (lazily), so it runs the same on virtual
// and on real time, with no thread of its own.
//
// The host side keeps up to SimHostBufferReports received reports per open
// handle that no read has taken yet; a report that arrives while they are
// all taken is dropped, as hidraw drops the newest when its ring is full.
// Reports a device sends while no host has it open are lost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usb/HidBackend.h"

constexpr std::uint32_t SimReportMicros = 1000;
// hidraw's ring per open file has 64 entries (HIDRAW_BUFFER_SIZE), one of
// which always stays empty. Windows lets a program ask for 200; Linux has no
// such setting, so the system's number is the one that holds.
constexpr std::size_t SimHostBufferReports = 63;

struct SimIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string product;
    std::string manufacturer;
    std::string serial;
};

// Link faults, chosen per device. Counts are 1-based; 0 means never.
struct SimFaults {
    std::uint32_t unplugAtHostReport = 0; // pulled out when the host's Nth report arrives (the device never sees it)
    std::uint32_t dropDeviceReport = 0;   // the device's Nth report is lost on the link
    std::uint32_t delayDeviceReport = 0;  // the device's Nth report is held back by delayMicros
    std::uint32_t delayMicros = 0;
    bool stalled = false; // takes host reports, never sends anything
    // The device's Nth report is a short transfer of shortBytes bytes; the
    // host's read fills the rest of the report with zeros, as older Linux
    // kernels do (newer ones drop such a report: a lost one, above).
    std::uint32_t shortDeviceReport = 0;
    std::uint32_t shortBytes = 0;
    // When the host's Nth report arrives the device first sends floodReports
    // unsolicited status reports, then handles it; with floodAfterAnswer it
    // sends them after its answer, while the host has nothing to wait for.
    // These count as device reports.
    std::uint32_t floodAtHostReport = 0;
    std::uint32_t floodReports = 0;
    bool floodAfterAnswer = false;
};

class SimDevice;

// What a device model may do while the bus runs it.
class SimContext {
public:
    virtual ~SimContext() = default;
    // Simulated time of the event being handled.
    virtual std::uint64_t NowMicros() const = 0;
    // Sends a report (64 payload bytes) to the host, ready after `delayMicros`
    // of processing; reports keep their order.
    virtual void Send(const std::uint8_t* payload64, std::uint32_t delayMicros = 0) = 0;
    // Asks for OnTimer at `whenMicros` (one pending timer; a new call replaces it).
    virtual void WakeAt(std::uint64_t whenMicros) = 0;
    // Leaves the bus after `afterMicros`. With `next`, that model is plugged
    // in `absentMicros` later with a new path (a sensor restarting as its
    // bootloader, and back).
    virtual void Replug(std::unique_ptr<SimDevice> next, std::uint32_t afterMicros, std::uint32_t absentMicros) = 0;
};

// A device model: a state machine over host reports and time.
class SimDevice {
public:
    virtual ~SimDevice() = default;
    virtual SimIdentity Identity() const = 0;
    // At plug-in.
    virtual void OnPlugged(SimContext&) {}
    // A host report has arrived (64 payload bytes, report ID removed).
    virtual void OnHostReport(const std::uint8_t* payload64, SimContext& ctx) = 0;
    // The time asked for with WakeAt has come.
    virtual void OnTimer(SimContext&) {}
    // Pulled out by a link fault or SimBus::Unplug rather than through its
    // own Replug (whose `next` is then dropped); not when the bus ends. Only
    // Replug works on `ctx` here, its `next` plugged in afterMicros +
    // absentMicros from now: what takes the device's place, as a production
    // line's next unit does.
    virtual void OnPulledOut(SimContext&) {}
    // Link faults for this device when the bus plugs it in as another's
    // Replug `next` (SimBus::Plug takes them as its argument instead).
    virtual SimFaults ArrivalFaults() const { return {}; }
};

class SimBus final : public HidBackend {
public:
    SimBus();
    // Pulls out what is still plugged in. Handles must be gone first.
    ~SimBus() override;
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Plugs a device in now; returns its path ("sim:hidraw<N>", N counting
    // from 0 in plug order, never reused).
    std::string Plug(std::unique_ptr<SimDevice> device, const SimFaults& faults = {});
    // Pulls a device out now: its transfers in flight fail with ENODEV, new
    // ones cannot start. False if no such device is plugged in.
    bool Unplug(const std::string& path);
    // Paths of the devices plugged in now, in plug order.
    std::vector<std::string> Paths();
    // The model behind a plugged-in path, for tests; nullptr if none. Only
    // use it while nothing else runs the bus.
    [[nodiscard]] SimDevice* Device(const std::string& path);
    // Host reports the device at `path` has received so far.
    std::uint32_t HostReportsSeen(const std::string& path);

    [[nodiscard]] bool ListInterfaces(std::vector<HidInterface>& out, std::size_t limit) override;
    [[nodiscard]] std::unique_ptr<HidHandle> Open(const std::string& path, int& error) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};
