// The transport's own cost: FindDevice's CPU time when nothing matches (it
// runs five times a second), Transact's round trip over the simulated
// full-speed link against the link's own time, and status exchanges with the
// simulated sensor (what the window does on every tick); with --node, those
// with the unit on the system's hidraw node beside them.
//
// A small timed program: each figure is the median of many single calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchTime.h"
#include "sensor/SensorExchange.h"
#include "sim/SimBus.h"
#include "sim/SimSensor.h"
#include "support/Clock.h"
#include "tests/usb/SysfsFixture.h"
#include "usb/HidrawBackend.h"
#include "usb/USBinterface.h"
#include "usb/USBinterfaceHID.h"

namespace {

bool Goal(const char* what, double value, double goal)
{
    bool ok = value <= goal;
    std::printf("  %-52s %8.3f ms  (goal <= %.3f) %s\n", what, value, goal, ok ? "ok" : "MISSED");
    return ok;
}

// FindDevice with the sensor filter on 20 hidraw interfaces of other makers.
bool FindDeviceNothingMatching()
{
    SysfsFixture tree;
    for (int n = 0; n < 20; ++n)
        tree.AddUsb(n, 0x046D, 0xC000 + n, {"Logitech", "USB Receiver", "SN" + std::to_string(n)});
    HidrawBackend backend(tree.Sysfs(), tree.Dev());
    HidBackend* previous = SetHidBackend(&backend);
    InitTransport();
    SetDeviceFilter(SensorFilter());
    std::vector<double> cpu;
    for (int i = 0; i < 300; ++i) {
        double start = ThreadCpuMs();
        auto device = FindDevice();
        cpu.push_back(ThreadCpuMs() - start);
        if (device) std::printf("unexpected device\n");
    }
    ShutdownTransport();
    SetHidBackend(previous);
    std::printf("FindDevice, nothing matching, 20 hidraw interfaces (CPU time per call):\n");
    return Goal("median", Median(cpu), 0.2);
}

class Echo final : public SimDevice {
public:
    SimIdentity Identity() const override { return {HxrVendorId, SensorProductId, "HXR820B", "Brimvale", "BENCH1"}; }
    void OnHostReport(const std::uint8_t* payload, SimContext& ctx) override { ctx.Send(payload); }
};

struct Raw {
    bool done = false;
};

void RawDone(std::uint32_t, std::uint32_t, void* context)
{
    static_cast<Raw*>(context)->done = true;
}

// The link's own round trip: one report out and one in on the bare handle.
double RawRoundTrip(HidHandle& handle)
{
    Report out{};
    Report in{};
    Raw wrote, read;
    double start = NowMs();
    if (!handle.StartRead(in.data(), ReportSize, RawDone, &read) ||
        !handle.StartWrite(out.data(), ReportSize, RawDone, &wrote)) {
        // Ended here: a transfer still pending would complete into this frame.
        std::printf("a transfer on the bare handle could not be started\n");
        std::exit(1);
    }
    while (!wrote.done || !read.done) SleepEx(10, true);
    return NowMs() - start;
}

bool TransactRoundTrip()
{
    SimBus bus;
    HidBackend* previous = SetHidBackend(&bus);
    bus.Plug(std::make_unique<Echo>());
    std::vector<double> raw;
    {
        int error = 0;
        auto handle = bus.Open(bus.Paths().front(), error);
        for (int i = 0; i < 300; ++i) raw.push_back(RawRoundTrip(*handle));
        handle->Close();
        SleepEx(1, true);
    }
    InitTransport();
    SetDeviceFilter(SensorFilter());
    auto device = FindDevice();
    std::vector<double> transact;
    std::uint8_t request[64] = {1, 2, 3};
    std::uint8_t reply[64];
    for (int i = 0; i < 300 && device; ++i) {
        double start = NowMs();
        if (!Transact(*device, request, 64, reply, 200)) std::printf("Transact failed\n");
        transact.push_back(NowMs() - start);
    }
    device.reset();
    ShutdownTransport();
    SetHidBackend(previous);
    if (transact.empty()) return false;
    double link = 2.0 * SimReportMicros / 1000.0;
    std::printf("Transact over the simulated full-speed link (wall time, median of 300):\n");
    std::printf("  %-52s %8.3f ms\n", "link's own time (one report out, one in)", link);
    std::printf("  %-52s %8.3f ms\n", "bare handle round trip", Median(raw));
    std::printf("  %-52s %8.3f ms\n", "Transact round trip", Median(transact));
    return Goal("our overhead (Transact - link time)", Median(transact) - link, 0.5);
}

class BenchWindow final : public SensorHost {
public:
    std::unique_ptr<UsbDevice> device;
    UsbDevice* Connection() override { return device.get(); }
    void Disconnect() override { device.reset(); }
    bool Fahrenheit() const override { return false; }
    void ApplyUnit(bool) override {}
    void FillForm() override {}
    void ShowCommunicationError() override {}
};

// 500 status exchanges in a row: with the simulated sensor, or with the
// unit on the system's hidraw node (through the kernel's USB stack).
bool StatusExchanges(bool onNode)
{
    SimBus bus;
    HidBackend* previous = onNode ? nullptr : SetHidBackend(&bus);
    if (!onNode) bus.Plug(std::make_unique<SimSensor>("BENCH1"));
    InitTransport();
    SetDeviceFilter(SensorFilter());
    BenchWindow window;
    window.device = FindDevice();
    if (!window.device) std::printf("no sensor found%s\n", onNode ? " on a hidraw node" : "");
    std::vector<double> each;
    double first = NowMs();
    for (int i = 0; i < 500 && window.device; ++i) {
        double start = NowMs();
        StatusReply status;
        if (!GetStatus(window, status)) std::printf("status exchange failed\n");
        StatusTexts texts = StatusPaneTexts(status, false);
        if (texts.identity.empty()) std::printf("no texts\n");
        each.push_back(NowMs() - start);
    }
    double total = NowMs() - first;
    window.device.reset();
    ShutdownTransport();
    if (!onNode) SetHidBackend(previous);
    if (each.empty()) return false;
    double link = (2.0 * SimReportMicros + SimSensorReadMicros) / 1000.0;
    const Spread exchange = SpreadOf(each);
    const double median = exchange.median;
    std::printf("Status exchange with %s (wall time, 500 in a row):\n",
                onNode ? "the sensor on a hidraw node" : "the simulated sensor");
    std::printf("  %-52s %8.0f /s\n", "exchanges per second", each.size() / (total / 1000.0));
    std::printf("  %-52s %8.3f ms\n",
                onNode ? "the simulated link's and sensor's time" : "link and sensor time (out, processing, in)", link);
    if (onNode)
        std::printf("  %-52s %8.3f ms  (the middle half %.3f .. %.3f ms)\n", "median exchange", median,
                    exchange.lowerQuartile, exchange.upperQuartile);
    else
        std::printf("  %-52s %8.3f ms  (%.0f%% of it ours; the middle half %.3f .. %.3f ms)\n", "median exchange",
                    median, 100.0 * (median - link) / median, exchange.lowerQuartile, exchange.upperQuartile);
    // Through the kernel the link is another one: no goal to hold it to.
    return onNode || Goal("our overhead per exchange", median - link, 0.5);
}

} // namespace

// --node: the status exchanges on the system's hidraw node, then the same
// with the simulated sensor, in one run for the two to be compared.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--node") == 0) {
        bool ok = StatusExchanges(true);
        return StatusExchanges(false) && ok ? 0 : 1;
    }
    bool ok = FindDeviceNothingMatching();
    ok = TransactRoundTrip() && ok;
    ok = StatusExchanges(false) && ok;
    return ok ? 0 : 1;
}
