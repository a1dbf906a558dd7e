// The production line's loop.
#include "cli/StationLoop.h"

#include <algorithm>
#include <ostream>

#include "cli/CliSensor.h"
#include "support/Clock.h"
#include "usb/USBinterface.h"

namespace {

// How often a station looks for a new unit, as the window's supervision
// and burn mode do.
constexpr std::uint32_t ScanPeriodMs = 200;

// After a loop that Ctrl+C ended between units, with nothing said of it:
// on a terminal, ends the line where the terminal echoed ^C, so that the
// summary starts a line of its own.
void EndEchoedInterrupt(CliContext& context)
{
    if (context.io.stopRequested() && context.io.errIsTerminal) context.io.err << '\n' << std::flush;
}

} // namespace

std::vector<LineUnit> LineScan::Present(bool& heldElsewhere) const
{
    std::vector<LineUnit> units;
    heldElsewhere = false;
    for (bool bootloader : {false, true}) {
        if (!bootloader && units_ == LineUnits::Bootloaders) continue;
        for (auto& device : FindAll(bootloader ? BootloaderFilter() : SensorFilter())) {
            units.push_back({device->serial, bootloader});
            CloseDevice(device.get());
        }
        // Each search tells only of its own.
        if (!InUsePaths().empty()) heldElsewhere = true;
    }
    return units;
}

std::optional<LineUnit> LineScan::Next()
{
    bool heldElsewhere = false;
    const std::vector<LineUnit> present = Present(heldElsewhere);
    // As the window: each device this user may not open is told of once.
    for (const std::string& path : AccessDeniedPaths()) {
        if (accessTold_.insert(path).second)
            context_.io.err << "hxr820b: " << AccessDeniedText(context_, path) << '\n' << std::flush;
    }
    // A unit is taken again only once it has been unplugged. One that
    // another program holds (a window beside the station connects to each
    // unit that shows up) cannot be told by its serial number: while a
    // scan meets such a hold, no unit counts as gone.
    for (auto it = handedOut_.begin(); it != handedOut_.end();) {
        const bool there = heldElsewhere || std::any_of(present.begin(), present.end(),
                                                        [&](const LineUnit& unit) { return unit.serial == *it; });
        it = there || inHand_.count(*it) ? std::next(it) : handedOut_.erase(it);
    }
    for (const LineUnit& unit : present) {
        if (handedOut_.insert(unit.serial).second) {
            inHand_.insert(unit.serial);
            return unit;
        }
    }
    return std::nullopt;
}

StationEnd StationLoop::Run(const std::function<bool(const LineUnit&)>& take)
{
    StationEnd end = StationEnd::Stopped;
    while (!stopping_ && !context_.io.stopRequested()) {
        // Nobody reads the results any more: no further unit is taken.
        if (context_.OutputFailed()) return StationEnd::OutputFailed;
        const std::optional<LineUnit> unit = scan_.Next();
        if (!unit) {
            // One sleep between scans: the stop is asked once per scan, above.
            SleepMs(ScanPeriodMs);
            continue;
        }
        const bool goOn = take(*unit);
        scan_.Finished(*unit);
        if (!goOn) {
            end = StationEnd::Ended;
            break;
        }
    }
    if (!stopping_) EndEchoedInterrupt(context_);
    return end;
}
