// The firmware update as every front end runs it: the image check, a held
// sensor sent into its bootloader (and only that sensor's bootloader taken,
// by its serial number), the transport handed to the update worker's thread
// and taken back, the worker set up and started, the waits, and the result.
// What differs between the front ends is theirs: how progress is shown, how
// a wait keeps the front end alive, whether a stop is looked for, and how the
// result is told. Those come through UpdateFrontEnd; the choices they make
// differently are the fields of UpdateRequest.
//
// The log lines are the front end's: they are written under its file name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/FirmwareFile.h"
#include "usb/USBinterface.h"

// Burn mode's pause before the worker starts: the unit that has just shown
// up gets time to settle.
constexpr std::uint32_t BurnModeSettleMs = 2000;

class FwUpdate;
class SensorHost;

struct UpdateRequest {
    std::string imagePath;
    // The image as LoadFirmwareFile read and checked it: the update burns
    // these bytes and reads no file (imagePath only names them in the log).
    // Null: the file at imagePath is checked, and read again for the burn.
    std::shared_ptr<const std::vector<std::uint8_t>> image;
    // The filter the worker finds the bootloader with; narrowed to the held
    // sensor's serial number when there is one.
    DeviceFilter bootloaderFilter = BootloaderFilter();
    // A held sensor to send into its bootloader; nullptr when a bootloader
    // is there already.
    SensorHost* sensor = nullptr;
    // The worker looks for the bootloader at once instead of first waiting
    // for a sensor's restart into it (burn mode; the command-line tool with
    // a bootloader already there).
    bool startAtOnce = false;
    // With a sensor sent into its bootloader: the worker looks for the
    // bootloader every BootloaderPollMs through its start wait, and takes it
    // BurnModeSettleMs after it first saw it, instead of only after the
    // whole wait (the station, whose next unit waits). False: the fixed
    // wait.
    bool pollBootloader = false;
    // A pause before the worker starts, for a unit that has just shown up
    // (burn mode); 0: none.
    std::uint32_t settleMs = 0;
    // Asked on the worker's thread at each step of an attempt: true ends the
    // update there (FwUpdate::StopWhen). Empty: a started update is always
    // finished.
    std::function<bool()> stopWhen;
    const char* logName = "UpdateSequence.cpp"; // the file name the log lines carry
};

// What the front end does while the update runs.
class UpdateFrontEnd {
public:
    virtual ~UpdateFrontEnd() = default;
    // Lets go of the transport before the worker's thread takes it: stops
    // what uses it and ends the connection to the sensor.
    virtual void ReleaseTransport() = 0;
    // Waits `ms` with the front end alive (the settle pause).
    virtual void Pause(std::uint32_t ms) = 0;
    // A stop asked for before the worker starts: it is then not started. A
    // started update is always finished.
    virtual bool StopRequested() = 0;
    // Shows the progress of the started worker until it has ended, or until
    // the display itself ends.
    virtual void Follow(FwUpdate& worker) = 0;
    // Waits `ms` for a worker still running once Follow has returned.
    virtual void Wait(std::uint32_t ms) = 0;
    // The worker has ended with `result`; the transport is not back yet.
    virtual void Ended(int result) { (void)result; }
    // The transport is back (started afresh): the front end's own filter
    // and supervision go on.
    virtual void TransportBack() {}
};

enum class UpdateOutcome {
    Finished,              // the worker ran: `result` is its result
    InvalidImage,          // the image check refused the file; nothing touched
    EnterBootloaderFailed, // the sensor did not take the request (shown through its host)
    NotStarted,            // a stop came before the worker started
};

struct UpdateReport {
    UpdateOutcome outcome = UpdateOutcome::NotStarted;
    int result = 0;                // the worker's (UpdateResult, UpdateExit), when Finished
    std::uint32_t startWaitMs = 0; // the worker's start waits, every attempt's, in ms, when Finished
    FirmwareFileFault imageFault;  // why, when InvalidImage
};

[[nodiscard]] UpdateReport RunUpdate(const UpdateRequest& request, UpdateFrontEnd& frontEnd);
