// The command-line tool's side of a firmware update, shared by burn and
// provision: the progress on standard error, a stop said once and otherwise
// left to the burn (a burn is never cut short), and the result in words.
#pragma once

#include <cstdint>
#include <string>

#include "cli/CliContext.h"
#include "firmware/UpdateSequence.h"

class CliSensor;

// With `stopBeforeStart` (burn --all), a stop during the settle pause leaves
// the unit as it was; `stopping` is set once the stop has been said.
class CliUpdate final : public UpdateFrontEnd {
public:
    CliUpdate(CliContext& context, std::string label, CliSensor* sensor, bool stopBeforeStart, bool& stopping);

    void ReleaseTransport() override;
    void Pause(std::uint32_t ms) override;
    bool StopRequested() override;
    void Follow(FwUpdate& worker) override;
    void Wait(std::uint32_t ms) override;

private:
    // The label, with the attempt from the second one on.
    std::string AttemptLabel(const FwUpdate& worker) const;

    CliContext& context_;
    std::string label_;
    CliSensor* sensor_;
    bool stopBeforeStart_;
    bool& stopping_;
};

// The update of `image` through the bootloader `filter` finds, started at
// once; the log lines carry `logName`. A second stop (stopNow) ends it at
// its next step.
UpdateRequest CliUpdateRequest(const CliContext& context, const std::string& image, const DeviceFilter& filter,
                               const char* logName);

// Why the image at `path` was refused (UTF-8): "Invalid firmware file: PATH:
// wrong size: ..." for a file that was read, "The firmware file cannot be
// read: PATH: No such file or directory" for one that was not.
std::string ImageRefusal(const CliContext& context, const std::string& path, const FirmwareFileFault& fault);

// "Update done" or the failure with the worker's result and what it means,
// in the chosen language (UTF-8).
std::string UpdateResultText(const CliContext& context, int result);
// The record's failure code of a failed update: the result in decimal, or
// "stopped".
std::string UpdateFailureCode(int result);
