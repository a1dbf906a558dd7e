// The production line's loop that provision and burn --all share: it looks
// for units, hands each new one to the command, and ends on a stop.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/CliContext.h"

// A unit on the line. It is known by its serial number, which it keeps
// through its re-enumerations (a sensor restarting into its bootloader and
// back again).
struct LineUnit {
    std::string serial;      // Latin-1, as discovery stores it
    bool bootloader = false; // as the scan found it
};

// Which units a station takes: provision any, burn mode those in bootloader
// mode.
enum class LineUnits { SensorsAndBootloaders, Bootloaders };

// The units the scans of the line find. Each is handed out once, and again
// only after a scan has missed it (it was unplugged) once it is finished, so
// a unit that failed is not taken over and over; a scan that meets a node
// another program holds misses nothing. Each device this user may not open
// is told of once, on standard error.
class LineScan {
public:
    LineScan(CliContext& context, LineUnits units) : context_(context), units_(units) {}
    // Looks at the line now: the first unit it finds that is not handed out
    // yet, handed out now; none when there is none.
    std::optional<LineUnit> Next();
    // The command is done with `unit`: a scan that misses it forgets it.
    void Finished(const LineUnit& unit) { inHand_.erase(unit.serial); }

private:
    // The units the scan could open; `heldElsewhere` when it met a unit's
    // node another program holds.
    std::vector<LineUnit> Present(bool& heldElsewhere) const;

    CliContext& context_;
    LineUnits units_;
    std::set<std::string> handedOut_; // by serial number
    std::set<std::string> inHand_;    // handed out and not finished
    std::set<std::string> accessTold_;
};

// How a station's loop ended.
enum class StationEnd {
    Stopped,      // a stop was asked for (Ctrl+C) between units, or said during one
    Ended,        // the command ended it after a unit
    OutputFailed, // standard output takes no more, before a unit: the command fails (FailOutput)
};

// Looks for units every 200 ms and hands each new one to the command, one
// at a time.
class StationLoop {
public:
    StationLoop(CliContext& context, LineUnits units) : context_(context), scan_(context, units) {}
    // Set by the command (or its update's front end) once it has said that a
    // stop asked for during a unit ends the station after it; the loop ends
    // then, and leaves the terminal's line as that said it.
    bool& Stopping() { return stopping_; }
    // Runs until a stop: `take` gets each new unit and says whether the
    // station goes on. Nobody reading the results any more ends it before
    // the next unit. A stop between units is not said: on a terminal only
    // the line ^C was echoed on is ended.
    [[nodiscard]] StationEnd Run(const std::function<bool(const LineUnit&)>& take);

private:
    CliContext& context_;
    LineScan scan_;
    bool stopping_ = false;
};
