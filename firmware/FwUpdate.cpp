#include "firmware/FwUpdate.h"

#include <algorithm>
#include <system_error>

#include "firmware/AvrTargetController.h"
#include "support/Clock.h"
#include "support/Fileutils.h"
#include "support/Log.h"
#include "support/Poll.h"
#include "usb/USBinterfaceHID.h"

namespace {

constexpr std::uint32_t MaxAttemptsUsb = 20;
constexpr std::uint32_t ConnectPauseMs = 250;
constexpr std::uint32_t HoldPauseMs = 250;
constexpr std::uint32_t RetryPauseMs = 500;
constexpr int TargetInfoRequests = 12;
constexpr std::uint16_t StartUserTimeoutMs = 12000;
constexpr std::uint16_t BootTimeoutMs = 500;
// How often a wait looks for a stop.
constexpr std::uint32_t StopCheckMs = 50;

// The start wait, cut short by the bootloader's first sighting: looked for
// (only the one the job's filter takes) at its start and then every
// BootloaderPollMs, on that grid whatever a look costs; once seen, the wait
// ends the settle after that look, never after its own end. A bootloader not
// seen by then leaves the whole wait taken, as without polling, and the tries
// to take it follow as after the full wait.
template <typename Pause, typename Stop>
void PollForBootloader(const FwUpdateJob& job, Pause& pause, Stop& stopAsked)
{
    const std::uint32_t begun = TickCount();
    const std::uint32_t waitMs = job.startWaitSeconds * 1000;
    auto pauseUntil = [&](std::uint32_t ms) {
        const std::int32_t ahead = TicksBetween(TickCount(), begun + ms);
        if (ahead > 0) pause(static_cast<std::uint32_t>(ahead));
    };
    // The look at the wait's end would only come before the first try.
    for (std::uint32_t at = 0; at < waitMs; at += BootloaderPollMs) {
        pauseUntil(at);
        if (stopAsked()) return; // the search that follows ends it
        const std::uint32_t lookedAt = TickCount() - begun;
        // The window's own probe: found and let go at once, for the link to
        // take once the unit has settled.
        if (FindDevice(job.filter)) {
            LOG_I("Bootloader found after %u ms\n", static_cast<unsigned>(lookedAt));
            pauseUntil(std::min(lookedAt + job.foundSettleMs, waitMs));
            return;
        }
    }
    pauseUntil(waitMs);
}

} // namespace

void UpdatePercentage(void* user, std::uint32_t done, std::uint32_t total)
{
    if (!user || total == 0) return;
    auto* worker = static_cast<FwUpdate*>(user);
    // The burn reports 0 before its first block.
    worker->burnStarted_.store(true, std::memory_order_relaxed);
    worker->percentage_.store(static_cast<std::uint8_t>(done * 100u / total), std::memory_order_relaxed);
}

int UpdateThread(FwUpdateJob* job)
{
    InitTransport();
    SetDeviceFilter(job->filter);
    AvrTargetController link;
    // Every way out closes the link, which also shuts the transport down.
    struct Closer {
        AvrTargetController& link;
        ~Closer() { link.Close(); }
    } closer{link};

    auto stopAsked = [job] { return job->stop && job->stop(); };
    auto stopped = [] {
        LOG_W("Update stopped\n");
        return ExitStopped;
    };
    // A wait in steps, so that a stop ends it; the step after each wait
    // looks for the stop itself.
    auto pause = [&](std::uint32_t ms) { PauseInSteps(ms, StopCheckMs, stopAsked); };

    if (!job->image && !FileExists(job->imagePath.c_str())) {
        LOG_W("File %s does not exist\n", job->imagePath.c_str());
        return ExitNoImage;
    }
    if (job->startWaitSeconds != 0) {
        LOG_I("Start wait %u sec\n", job->startWaitSeconds);
        const std::uint32_t begun = TickCount();
        if (job->pollBootloader)
            PollForBootloader(*job, pause, stopAsked);
        else
            pause(job->startWaitSeconds * 1000);
        if (job->waitedMs) job->waitedMs->fetch_add(TickCount() - begun, std::memory_order_relaxed);
    }
    for (std::uint32_t failures = 0;; ++failures) {
        if (stopAsked()) return stopped();
        if (link.Connect()) break;
        if (failures > job->maxAttempts) {
            LOG_W("Error opening communication\n");
            return ExitNoBootloader;
        }
        pause(ConnectPauseMs);
    }
    if (job->image)
        link.SetImage(job->image);
    else
        link.SetImagePath(job->imagePath.c_str());

    if (job->enterBootloader) {
        LOG_I("Entering bootloader\n");
        // Whether the bootloader holds shows in its answer to the request
        // for its description, which is retried.
        static_cast<void>(link.HoldBootloader());
        pause(HoldPauseMs);
        for (int request = 1;; ++request) {
            if (stopAsked()) return stopped();
            LinkResult result = link.GetTargetInfo();
            if (result == LinkOk) break;
            LOG_W("Error getting target info %s\n", ResultName(result));
            static_cast<void>(link.HoldBootloader()); // as above
            pause(RetryPauseMs);
            if (request == TargetInfoRequests) {
                LOG_W("Error entering bootloader\n");
                return ExitNoTargetInfo;
            }
        }
    }
    if (job->burn) {
        if (stopAsked()) return stopped();
        LOG_I("Burn start\n");
        link.progressCallback = UpdatePercentage;
        link.progressUser = job->progressTarget;
        LinkResult result = link.BurnImage();
        if (result != LinkOk) {
            LOG_W("Error burning uP flash: %s\n", ResultName(result));
            return ExitBurnFailed;
        }
    }
    if (job->verify) {
        if (stopAsked()) return stopped();
        LOG_I("Verify UserValid\n");
        LinkResult result = link.GetTargetInfo();
        if (result != LinkOk) {
            LOG_W("Error burning uP flash: %s\n", ResultName(result));
            return ExitVerifyFailed;
        }
        if (link.Info().UserValid == 0) {
            LOG_W("User not valid\n");
            return ExitUserNotValid;
        }
    }
    if (job->startUser) {
        LOG_I("StartUser\n");
        LinkResult result = link.SendCommand(CmdStartUser, StartUserTimeoutMs);
        if (result != LinkOk) {
            LOG_W("Error starting usercode: %s\n", ResultName(result));
            return ExitStartUserFailed;
        }
    }
    if (job->bootTarget) {
        if (stopAsked()) return stopped();
        LOG_I("Booting target\n");
        LinkResult result = link.SendCommand(CmdBoot, BootTimeoutMs);
        if (result != LinkOk) {
            LOG_W("Error booting uP: %s\n", ResultName(result));
            return ExitBootFailed;
        }
    }
    return ExitSuccess;
}

FwUpdate::~FwUpdate()
{
    if (thread_.joinable()) thread_.join();
}

void FwUpdate::Init()
{
    burnMode = false;
    pollBootloader = false;
    pollSettleMs = 0;
    transportType_ = 0;
    job_ = FwUpdateJob{};
    result_ = ResultNoThread;
    watching_ = false;
    percentage_ = 0;
    burnStarted_ = false;
    waitedMs_ = 0;
    stopWhen_ = nullptr;
    retryCount_ = 0;
    maxRetries_ = 0;
}

void FwUpdate::SetTransport(const char* path, int type, std::uint32_t maxRetries)
{
    transportType_ = type;
    if (type != TransportUsbHid) LOG_C("Only USB HID support for now...\n");
    job_.imagePath = path ? path : "";
    maxRetries_ = maxRetries;
    retryCount_ = 0;
}

bool FwUpdate::SetFilter(const DeviceFilter& filter)
{
    if (transportType_ != TransportUsbHid) {
        LOG_W("Wrong type\n");
        return false;
    }
    job_.filter = filter;
    return true;
}

bool FwUpdate::StartUpdate()
{
    if (IsRunning()) {
        LOG_W("Still running!\n");
        return false;
    }
    job_.enterBootloader = true;
    job_.burn = true;
    job_.bootTarget = true;
    job_.verify = true;
    bool usb = transportType_ == TransportUsbHid;
    job_.maxAttempts = usb ? MaxAttemptsUsb : 0;
    job_.startWaitSeconds = usb && !burnMode ? UpdateStartWaitSeconds : 0;
    job_.pollBootloader = pollBootloader;
    job_.foundSettleMs = pollSettleMs;
    job_.waitedMs = &waitedMs_;
    job_.progressTarget = this;
    job_.stop = stopWhen_;
    percentage_ = 0;
    burnStarted_ = false;
    if (thread_.joinable()) thread_.join(); // an earlier attempt, ended and read
    exitCode_ = 0;
    try {
        thread_ = std::thread([this] { exitCode_.store(UpdateThread(&job_), std::memory_order_release); });
    } catch (const std::system_error&) {
        LOG_W("CreateThread failed\n");
        result_ = ResultNoThread;
        return false;
    }
    watching_ = true;
    result_ = ResultRunning;
    return true;
}

bool FwUpdate::IsRunning()
{
    if (!watching_) return false;
    int exitCode = exitCode_.load(std::memory_order_acquire);
    if (exitCode == 0) {
        result_ = ResultRunning;
        return true;
    }
    watching_ = false;
    thread_.join();
    if (exitCode == ExitSuccess) {
        result_ = ResultSuccess;
        return false;
    }
    if (retryCount_ < maxRetries_ && exitCode != ExitStopped) {
        ++retryCount_;
        LOG_I("Update failed, retry %u\n", retryCount_);
        // A retry that cannot start leaves ResultNoThread for the next look.
        static_cast<void>(StartUpdate());
        return true;
    }
    result_ = exitCode;
    return false;
}

int FwUpdate::GetResult()
{
    IsRunning();
    return result_;
}
