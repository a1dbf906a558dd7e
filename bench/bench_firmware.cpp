// A firmware burn over the simulated full-speed link, on the real clock,
// against the least time that link and the protocol allow (the median of
// five burns, with their range); and a whole update attempt from Connect to
// CmdBoot. With --node IMAGE: burns of IMAGE into the bootloader on the
// system's hidraw node, through the kernel's USB stack, against the same
// least time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "common/TempDir.h"
#include "firmware/AvrTargetController.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FwUpdate.h"
#include "sim/SimBootloader.h"
#include "sim/SimBus.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "usb/USBinterface.h"

namespace {

double ReportMs(std::size_t bytes)
{
    // Whole reports: the division rounds up on purpose.
    // NOLINTNEXTLINE(bugprone-integer-division)
    return static_cast<double>((bytes + BootReportPayload - 1) / BootReportPayload) * SimReportMicros / 1000.0;
}

// The burn's least time: blocks of five reports out back to back, two in
// flight; the target writes a block once it has all of it and the last one
// is written; each acknowledgement takes a report back; the next batch
// starts when both are in. Plus the TargetInfo exchange at its start and a
// progress exchange every 16 blocks.
double LeastBurnMs()
{
    const double block = ReportMs(BootBlockSize + BootFrameOverhead);
    const double ack = ReportMs(BootFrameOverhead);
    const double write = SimBootFlashBlockMicros / 1000.0;
    const double reply = SimBootReplyMicros / 1000.0;
    double t = ReportMs(BootFrameOverhead) + reply + ReportMs(BootFrameOverhead + TargetInfoSize);
    const unsigned blocks = FirmwareImageSize / BootBlockSize;
    for (unsigned sent = 0; sent < blocks; sent += 2) {
        double firstIn = t + block;
        double secondIn = t + 2 * block;
        double firstDone = firstIn + write;
        double secondDone = std::max(secondIn, firstDone) + write;
        t = std::max(firstDone + ack, secondDone) + ack;
        if ((sent + 2) % 16 == 0) t += ReportMs(BootFrameOverhead + 2) + reply + ack;
    }
    return t;
}

// Pulls every device out of the bus; false (and says so) if one was not there.
bool UnplugAll(SimBus& bus)
{
    for (const std::string& p : bus.Paths())
        if (!bus.Unplug(p)) {
            std::printf("%s could not be pulled out\n", p.c_str());
            return false;
        }
    return true;
}

// One burn on a connected link, timed into `burns`; the link is closed
// after it.
bool TimedBurn(AvrTargetController& link, std::vector<double>& burns)
{
    double start = NowMs();
    int result = link.BurnImage();
    burns.push_back(NowMs() - start);
    link.Close();
    if (result == LinkOk) return true;
    std::printf("burn failed: %s\n", ResultName(result));
    return false;
}

// A burn figure's heading, the least time and the burns' median and range.
Spread PrintBurns(const char* where, const char* leastLabel, const std::vector<double>& burns)
{
    const Spread burn = SpreadOf(burns);
    std::printf("Burn of a %zu-byte image %s (real clock, median of %zu):\n", FirmwareImageSize, where, burns.size());
    std::printf("  %-48s %9.1f ms\n", leastLabel, LeastBurnMs());
    std::printf("  %-48s %9.1f ms  (burns %.1f .. %.1f)\n", "BurnImage", burn.median, burn.least, burn.most);
    return burn;
}

// Three burns of `path` into the bootloader on a hidraw node, for their
// median against the simulated link's least time. Each is set up as an
// update sets up its burn (the bootloader held, its description read), with
// the update's tries and pauses for a unit that has only just come on the
// bus; the log goes to standard error.
int NodeBurns(const char* path)
{
    constexpr int Burns = 3;
    LogOpenConsole();
    std::vector<double> burns;
    for (int run = 0; run < Burns; ++run) {
        // The link's close shuts the transport down.
        InitTransport();
        SetDeviceFilter(BootloaderFilter());
        AvrTargetController link;
        int tries = 0;
        while (!link.Connect()) {
            if (++tries == 20) {
                std::printf("no bootloader found on a hidraw node\n");
                return 1;
            }
            SleepMs(250);
        }
        link.SetImagePath(path);
        static_cast<void>(link.HoldBootloader());
        SleepMs(250);
        for (tries = 1; link.GetTargetInfo() != LinkOk; ++tries) {
            if (tries == 12) {
                std::printf("the bootloader does not describe itself\n");
                return 1;
            }
            static_cast<void>(link.HoldBootloader());
            SleepMs(500);
        }
        if (!TimedBurn(link, burns)) return 1;
    }
    const Spread burn =
        PrintBurns("into the bootloader on a hidraw node", "least time on the simulated full-speed link", burns);
    std::printf("  %-48s %9.2f\n", "ratio", burn.median / LeastBurnMs());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--node") == 0) return NodeBurns(argv[2]);
    TempDir dir;
    std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "2.05 01.12.2026");
    std::string path = dir.Write("bench.bin", std::string(image.begin(), image.end()));
    SimBus bus;
    HidBackend* previous = SetHidBackend(&bus);

    constexpr int Burns = 5;
    std::vector<double> burns;
    for (int run = 0; run < Burns; ++run) {
        if (!UnplugAll(bus)) return 1;
        bus.Plug(std::make_unique<SimBootloader>("BENCH1"));
        InitTransport();
        SetDeviceFilter(BootloaderFilter());
        AvrTargetController link;
        if (!link.Connect()) return 1;
        link.SetImagePath(path.c_str());
        if (!TimedBurn(link, burns)) return 1;
    }
    const double least = LeastBurnMs();
    const Spread burn =
        PrintBurns("over the simulated full-speed link", "least time the link and protocol allow", burns);
    char range[64];
    std::snprintf(range, sizeof range, "burns %.3f .. %.3f", burn.least / least, burn.most / least);
    const bool ok = CheckFigure("ratio", burn.median / least, {1.15, true}, range);

    if (!UnplugAll(bus)) return 1;
    bus.Plug(std::make_unique<SimBootloader>("BENCH2"));
    FwUpdateJob job;
    job.enterBootloader = job.burn = job.bootTarget = job.verify = true;
    job.maxAttempts = 20;
    job.imagePath = path;
    job.filter = BootloaderFilter();
    double start = NowMs();
    int exit = UpdateThread(&job);
    std::printf("  %-48s %9.1f ms (exit %d)\n", "whole attempt, Connect to CmdBoot", NowMs() - start, exit);
    SetHidBackend(previous);
    return ok && exit == ExitSuccess ? 0 : 1;
}
