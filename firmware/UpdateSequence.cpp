/*
 * Runs one firmware update from the first check to the result, on the calling thread, around a
 * FwUpdate worker that burns on a thread of its own. The image check and the request to the sensor
 * come before the transport is released, so a failure there returns with nothing to take back.
 * After ReleaseTransport both ways out, a stop or the worker's end, go through takeTransportBack.
 */
#include "firmware/UpdateSequence.h"

#include "firmware/FirmwareFile.h"
#include "firmware/FwUpdate.h"
#include "sensor/SensorExchange.h"
#include "support/Log.h"
#include "usb/USBinterfaceHID.h"

namespace {

// How long each look at a worker that outlived its progress display waits.
constexpr std::uint32_t NotDoneWaitMs = 500;

} // namespace

UpdateReport RunUpdate(const UpdateRequest& request, UpdateFrontEnd& frontEnd)
{
    const char* const log = request.logName;
    UpdateReport report;
    if (!request.image && !CheckFirmwareFile(request.imagePath.c_str(), &report.imageFault)) {
        report.outcome = UpdateOutcome::InvalidImage;
        return report;
    }

    DeviceFilter filter = request.bootloaderFilter;
    if (request.sensor) {
        // The serial number is read here because ReleaseTransport later ends the connection.
        // Without a connection the request's filter stays as it is.
        if (UsbDevice* held = request.sensor->Connection()) filter = WithSerial(filter, held->serial);
        LogInfo(log, __LINE__, "Enter bootloader\n");
        CommandFrame frame = CommandFrame::For(CmdEnterBootloader);
        if (!SendReceive(*request.sensor, frame)) {
            LogWarning(log, __LINE__, "Enter bootloader failed\n");
            request.sensor->ShowCommunicationError();
            report.outcome = UpdateOutcome::EnterBootloaderFailed;
            return report;
        }
    }

    // The transport belongs to the worker's thread until it has finished.
    auto takeTransportBack = [&] {
        InitTransport();
        frontEnd.TransportBack();
    };
    frontEnd.ReleaseTransport();
    ShutdownTransport();
    FwUpdate worker;
    worker.Init();
    // Two retries make at most three attempts.
    worker.SetTransport(request.imagePath.c_str(), TransportUsbHid, 2);
    // Refused only for another transport than the one just set.
    static_cast<void>(worker.SetFilter(filter));
    if (request.image) worker.SetImage(request.image);
    worker.StopWhen(request.stopWhen);
    worker.burnMode = request.startAtOnce;
    worker.pollBootloader = request.pollBootloader;
    worker.pollSettleMs = BurnModeSettleMs;
    if (request.settleMs) frontEnd.Pause(request.settleMs);
    if (frontEnd.StopRequested()) {
        LogInfo(log, __LINE__, "Stop requested, update not started\n");
        takeTransportBack();
        // The outcome is still NotStarted, the report's default.
        return report;
    }
    if (worker.StartUpdate()) {
        LogInfo(log, __LINE__, "Fw update start\n");
        frontEnd.Follow(worker);
    } else {
        LogWarning(log, __LINE__, "Fw update start failed\n");
    }
    // IsRunning also joins the thread and starts the retries, so this loop lasts until the final
    // attempt is over. After a failed start it is false at once, and the report says Finished with
    // ResultNoThread.
    while (worker.IsRunning()) {
        LogWarning(log, __LINE__, "Not done: %u%%\n", static_cast<unsigned>(worker.GetPercentage()));
        frontEnd.Wait(NotDoneWaitMs);
    }
    report.outcome = UpdateOutcome::Finished;
    report.result = worker.GetResult();
    report.startWaitMs = worker.StartWaitMs();
    LogInfo(log, __LINE__, "Result: %u\n", static_cast<unsigned>(report.result));
    frontEnd.Ended(report.result);
    takeTransportBack();
    return report;
}
