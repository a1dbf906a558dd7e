// hxr820b-gadget: plays a simulated HXR820B on a Linux USB gadget, so that the
// tool on the host side meets the real kernel (usbhid, hidraw) with a unit
// that answers. It runs the simulator's sensor and bootloader models on the
// gadget's HID function (/dev/hidgN, 64 bytes a report) in real time, and
// re-enumerates through configfs when the model restarts (into its
// bootloader and back), keeping one memory so that flash and serial survive.
//
// The gadget is made and bound beforehand (tests/kernel/gadget.sh create and
// bind); this program only rebinds it.
//
// Link faults (the simulator's SimFaults) hit the identity the program starts
// as: the one that comes back after a replug, or that the model restarts
// into, has none.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/ScriptedDevice.h"
#include "sim/SimBootloader.h"
#include "sim/SimBus.h"
#include "sim/SimSensor.h"
#include "usb/WireFormat.h"

namespace {

constexpr char ToolName[] = "hxr820b-gadget";
constexpr char GadgetRoot[] = "/sys/kernel/config/usb_gadget/";
constexpr std::uint64_t Never = UINT64_MAX;
// How long a rebound gadget's node may take to come back.
constexpr std::uint64_t NodeWaitMicros = 20'000'000;

volatile sig_atomic_t stopping = 0;

void OnSignal(int)
{
    stopping = 1;
}

std::uint64_t MonotonicMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

void SleepMicros(std::uint64_t micros)
{
    timespec span{static_cast<time_t>(micros / 1'000'000u), static_cast<long>(micros % 1'000'000u) * 1000};
    while (nanosleep(&span, &span) != 0 && errno == EINTR && !stopping) {}
}

void Say(const char* format, const std::string& what)
{
    std::fprintf(stderr, "%s: ", ToolName);
    std::fprintf(stderr, format, what.c_str());
    std::fputc('\n', stderr);
}

// configfs takes each attribute in one write.
bool WriteAttribute(const std::string& path, const std::string& value)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        Say("cannot open %s", path + ": " + std::strerror(errno));
        return false;
    }
    std::string line = value + "\n";
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!ok) Say("cannot write %s", path + ": " + std::strerror(errno));
    close(fd);
    return ok;
}

// What --fault sets: the model's faults in the unit's memory, the link's,
// and how long a unit pulled out by the link stays away (0: for good).
struct FaultSetup {
    SimSensorMemory& memory;
    SimFaults link;
    std::uint32_t replugMicros = 0;
};

// The faults by name, set with --fault NAME or NAME=N (N a reply, packet,
// block or report count from 1, a time in microseconds for the *-micros
// ones, a byte count for short-bytes).
struct FaultOption {
    const char* name;
    bool counted;
    void (*apply)(FaultSetup&, std::uint32_t);
};

constexpr FaultOption FaultOptions[] = {
    {"sensor-break", false, [](FaultSetup& f, std::uint32_t) { f.memory.faults.sensorBreak = true; }},
    {"corrupt-crc", true, [](FaultSetup& f, std::uint32_t n) { f.memory.faults.corruptCrcAt = n; }},
    {"wrong-word", true, [](FaultSetup& f, std::uint32_t n) { f.memory.faults.wrongWordAt = n; }},
    {"drop-reply", true, [](FaultSetup& f, std::uint32_t n) { f.memory.faults.dropReplyAt = n; }},
    {"late-reply", true, [](FaultSetup& f, std::uint32_t n) { f.memory.faults.lateReplyAt = n; }},
    {"late-micros", true, [](FaultSetup& f, std::uint32_t n) { f.memory.faults.lateMicros = n; }},
    {"chatter", false, [](FaultSetup& f, std::uint32_t) { f.memory.faults.chatter = true; }},
    {"forget-writes", false, [](FaultSetup& f, std::uint32_t) { f.memory.faults.forgetWrites = true; }},
    {"boot-silent", false, [](FaultSetup& f, std::uint32_t) { f.memory.bootFaults.silent = true; }},
    {"boot-corrupt-crc", true, [](FaultSetup& f, std::uint32_t n) { f.memory.bootFaults.corruptCrcAt = n; }},
    {"boot-wrong-sequence", true, [](FaultSetup& f, std::uint32_t n) { f.memory.bootFaults.wrongSequenceAt = n; }},
    {"boot-bad-byte-at-block", true, [](FaultSetup& f, std::uint32_t n) { f.memory.bootFaults.badByteAtBlock = n; }},
    {"boot-unplug-at-block", true, [](FaultSetup& f, std::uint32_t n) { f.memory.bootFaults.unplugAtBlock = n; }},
    {"boot-unplug-at-target-info", true,
     [](FaultSetup& f, std::uint32_t n) { f.memory.bootFaults.unplugAtTargetInfo = n; }},
    {"boot-unplug-at-boot", true, [](FaultSetup& f, std::uint32_t n) { f.memory.bootFaults.unplugAtBoot = n; }},
    {"boot-unplug-absent-micros", true,
     [](FaultSetup& f, std::uint32_t n) { f.memory.bootFaults.unplugAbsentMicros = n; }},
    {"unplug-at", true, [](FaultSetup& f, std::uint32_t n) { f.link.unplugAtHostReport = n; }},
    {"replug-micros", true, [](FaultSetup& f, std::uint32_t n) { f.replugMicros = n; }},
    {"stalled", false, [](FaultSetup& f, std::uint32_t) { f.link.stalled = true; }},
    {"drop-report", true, [](FaultSetup& f, std::uint32_t n) { f.link.dropDeviceReport = n; }},
    {"delay-report", true, [](FaultSetup& f, std::uint32_t n) { f.link.delayDeviceReport = n; }},
    {"delay-micros", true, [](FaultSetup& f, std::uint32_t n) { f.link.delayMicros = n; }},
    {"short-report", true, [](FaultSetup& f, std::uint32_t n) { f.link.shortDeviceReport = n; }},
    {"short-bytes", true, [](FaultSetup& f, std::uint32_t n) { f.link.shortBytes = n; }},
    {"flood-at", true, [](FaultSetup& f, std::uint32_t n) { f.link.floodAtHostReport = n; }},
    {"flood-reports", true, [](FaultSetup& f, std::uint32_t n) { f.link.floodReports = n; }},
    {"flood-after-answer", false, [](FaultSetup& f, std::uint32_t) { f.link.floodAfterAnswer = true; }},
};

// Sets one fault from NAME or NAME=N; false if there is no such fault or the
// count is missing or no number.
bool ApplyFault(const std::string& option, FaultSetup& setup)
{
    std::size_t equals = option.find('=');
    std::string name = option.substr(0, equals);
    for (const FaultOption& fault : FaultOptions) {
        if (name != fault.name) continue;
        if (!fault.counted) {
            if (equals != std::string::npos) return false;
            fault.apply(setup, 0);
            return true;
        }
        if (equals == std::string::npos || equals + 1 == option.size()) return false;
        char* end = nullptr;
        errno = 0;
        unsigned long value = std::strtoul(option.c_str() + equals + 1, &end, 10);
        if (*end != '\0' || errno != 0 || value == 0 || value > UINT32_MAX) return false;
        fault.apply(setup, static_cast<std::uint32_t>(value));
        return true;
    }
    return false;
}

struct Options {
    std::vector<std::string> faults;
    std::string serial = "SIM0001";
    bool bootloader = false;
    std::string gadget = "unit";
    std::string udc = "dummy_udc.0";
    std::string hidg = "/dev/hidg0";
};

struct Departure {
    std::uint64_t atMicros = Never;
    std::unique_ptr<SimDevice> next;
    std::uint32_t absentMicros = 0;
};

class Gadget final : public SimContext {
public:
    Gadget(Options options, std::shared_ptr<SimSensorMemory> memory, const FaultSetup& faults)
        : options_(std::move(options)), memory_(std::move(memory)), link_(faults.link),
          replugMicros_(faults.replugMicros), startMicros_(MonotonicMicros())
    {
        if (options_.bootloader)
            device_ = std::make_unique<SimBootloader>(memory_);
        else
            device_ = std::make_unique<SimSensor>(memory_);
    }

    ~Gadget() override
    {
        if (fd_ >= 0) close(fd_);
    }

    std::uint64_t NowMicros() const override { return MonotonicMicros() - startMicros_; }

    void Send(const std::uint8_t* payload64, std::uint32_t delayMicros) override
    {
        if (!payload64) return;
        std::uint32_t number = ++deviceReports_;
        if (link_.stalled || number == link_.dropDeviceReport) return;
        Outgoing report{};
        // Reports keep their order: one is never ready before the one ahead.
        report.readyMicros = NowMicros() + delayMicros;
        if (number == link_.delayDeviceReport) report.readyMicros += link_.delayMicros;
        report.length =
            number == link_.shortDeviceReport ? std::min(link_.shortBytes, ReportPayloadSize) : ReportPayloadSize;
        if (!outgoing_.empty()) report.readyMicros = std::max(report.readyMicros, outgoing_.back().readyMicros);
        std::memcpy(report.payload, payload64, ReportPayloadSize);
        outgoing_.push_back(report);
    }

    void WakeAt(std::uint64_t whenMicros) override { timerMicros_ = std::max(whenMicros, NowMicros()); }

    void Replug(std::unique_ptr<SimDevice> next, std::uint32_t afterMicros, std::uint32_t absentMicros) override
    {
        departure_.atMicros = NowMicros() + afterMicros;
        departure_.next = std::move(next);
        departure_.absentMicros = absentMicros;
    }

    int Run()
    {
        if (!OpenNode()) return 1;
        Announce();
        if (!link_.stalled) device_->OnPlugged(*this);
        while (!stopping) {
            std::uint64_t now = NowMicros();
            if (departure_.atMicros <= now) {
                if (!Depart()) return 1;
                continue;
            }
            if (timerMicros_ <= now) {
                timerMicros_ = Never;
                if (!link_.stalled) device_->OnTimer(*this);
                continue;
            }
            bool sendable = !outgoing_.empty() && outgoing_.front().readyMicros <= now;
            if (sendable && !writeBlocked_ && !WriteFront()) return 1;
            sendable = !outgoing_.empty() && outgoing_.front().readyMicros <= now;
            std::uint64_t next = std::min(departure_.atMicros, timerMicros_);
            if (!outgoing_.empty() && !sendable) next = std::min(next, outgoing_.front().readyMicros);
            pollfd watch{fd_, static_cast<short>(POLLIN | (sendable ? POLLOUT : 0)), 0};
            timespec span{};
            timespec* limit = nullptr;
            if (next != Never) {
                std::uint64_t wait = next > now ? next - now : 0;
                span = {static_cast<time_t>(wait / 1'000'000u), static_cast<long>(wait % 1'000'000u) * 1000};
                limit = &span;
            }
            int ready = ppoll(&watch, 1, limit, nullptr);
            if (ready < 0) {
                if (errno == EINTR) continue;
                Say("poll failed: %s", std::strerror(errno));
                return 1;
            }
            if (watch.revents & POLLOUT) writeBlocked_ = false;
            if (watch.revents & POLLIN) ReadReport();
            if (watch.revents & (POLLERR | POLLHUP)) SleepMicros(1000); // the link is down for a moment
        }
        return 0;
    }

private:
    struct Outgoing {
        std::uint64_t readyMicros;
        std::uint32_t length; // on the wire: fewer than 64 for a short report
        std::uint8_t payload[ReportPayloadSize];
    };

    bool OpenNode()
    {
        std::uint64_t deadline = NowMicros() + NodeWaitMicros;
        for (;;) {
            fd_ = open(options_.hidg.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd_ >= 0) return true;
            if (errno != ENOENT || NowMicros() >= deadline || stopping) break;
            SleepMicros(10'000);
        }
        Say("cannot open %s", options_.hidg + ": " + std::strerror(errno));
        return false;
    }

    void Announce()
    {
        SimIdentity id = device_->Identity();
        char text[160];
        std::snprintf(text, sizeof text, "%s 0x%04x, serial %s, on %s", id.product.c_str(), id.productId,
                      id.serial.c_str(), options_.hidg.c_str());
        Say("plugged in: %s", text);
    }

    void ReadReport()
    {
        std::uint8_t payload[ReportPayloadSize] = {};
        ssize_t got = read(fd_, payload, sizeof payload);
        if (got < 0) {
            if (errno != EAGAIN && errno != EINTR) Say("read failed: %s", std::strerror(errno));
            return;
        }
        std::uint32_t number = ++hostReports_;
        if (number == link_.unplugAtHostReport) {
            PullOut(); // the model never sees it
            return;
        }
        const bool flood = number == link_.floodAtHostReport;
        auto sendFlood = [this] {
            for (std::uint32_t i = 0; i < link_.floodReports; ++i) Send(ScriptedDevice::StatusReport().data(), 0);
        };
        if (flood && !link_.floodAfterAnswer) sendFlood();
        // A shorter report is filled with zeros, as the model expects 64 bytes.
        if (!link_.stalled) device_->OnHostReport(payload, *this);
        if (flood && link_.floodAfterAnswer) sendFlood();
    }

    // Pulled out by the link: whatever the model had planned is off. It may
    // name what takes its place; else the same unit comes back after
    // replugMicros_, a fresh run on the same memory, or (with 0) never.
    void PullOut()
    {
        departure_ = {};
        departure_.atMicros = NowMicros();
        device_->OnPulledOut(*this);
        if (departure_.next || replugMicros_ == 0) return;
        if (options_.bootloader)
            departure_.next = std::make_unique<SimBootloader>(memory_);
        else
            departure_.next = std::make_unique<SimSensor>(memory_);
        departure_.absentMicros = replugMicros_;
    }

    bool WriteFront()
    {
        const Outgoing& front = outgoing_.front();
        ssize_t put = write(fd_, front.payload, front.length);
        if (put == static_cast<ssize_t>(front.length)) {
            outgoing_.pop_front();
            return true;
        }
        if (put < 0 && errno == EAGAIN) {
            // The function still holds the last report: wait for POLLOUT.
            writeBlocked_ = true;
            return true;
        }
        if (put < 0 && (errno == ESHUTDOWN || errno == EINTR)) {
            // The host has not taken the link yet: try again shortly.
            writeBlocked_ = false;
            SleepMicros(1000);
            return true;
        }
        Say("write failed: %s", put < 0 ? std::strerror(errno) : "short write");
        return false;
    }

    // Leaves the bus as the model asked: unbind, take the next identity,
    // stay away, bind again. Reports not yet sent are lost with the link.
    bool Depart()
    {
        std::unique_ptr<SimDevice> next = std::move(departure_.next);
        std::uint32_t absent = departure_.absentMicros;
        departure_ = {};
        outgoing_.clear();
        timerMicros_ = Never;
        writeBlocked_ = false;
        std::string dir = GadgetRoot + options_.gadget + "/";
        close(fd_);
        fd_ = -1;
        if (!WriteAttribute(dir + "UDC", "")) return false;
        Say("unplugged from %s", options_.udc);
        if (!next) {
            // Pulled out for good: nothing comes in its place.
            stopping = 1;
            return true;
        }
        SimIdentity id = next->Identity();
        char productId[8];
        std::snprintf(productId, sizeof productId, "0x%04x", id.productId);
        if (!WriteAttribute(dir + "idProduct", productId) ||
            !WriteAttribute(dir + "strings/0x409/product", id.product) ||
            !WriteAttribute(dir + "strings/0x409/serialnumber", id.serial))
            return false;
        SleepMicros(absent);
        if (stopping) return true;
        if (!WriteAttribute(dir + "UDC", options_.udc)) return false;
        device_ = std::move(next);
        link_ = device_->ArrivalFaults();
        hostReports_ = deviceReports_ = 0;
        if (!OpenNode()) return false;
        Announce();
        if (!link_.stalled) device_->OnPlugged(*this);
        return true;
    }

    Options options_;
    std::shared_ptr<SimSensorMemory> memory_;
    std::unique_ptr<SimDevice> device_;
    SimFaults link_;
    std::uint32_t replugMicros_;
    std::uint32_t hostReports_ = 0; // what the link faults count
    std::uint32_t deviceReports_ = 0;
    std::uint64_t startMicros_;
    int fd_ = -1;
    std::deque<Outgoing> outgoing_;
    bool writeBlocked_ = false;
    std::uint64_t timerMicros_ = Never;
    Departure departure_;
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: %s [--serial TEXT] [--bootloader] [--gadget NAME] [--udc UDC] [--hidg NODE]\n"
                 "                      [--fault NAME[=N]]...\n"
                 "  --serial TEXT  the unit's serial number (default SIM0001)\n"
                 "  --bootloader   start as a bare bootloader with an erased flash\n"
                 "  --gadget NAME  the configfs gadget, made and bound beforehand (default unit)\n"
                 "  --udc UDC      the device controller it is bound to (default dummy_udc.0)\n"
                 "  --hidg NODE    the gadget's HID function node (default /dev/hidg0)\n"
                 "  --fault NAME[=N]  a fault of the unit or its link, N the reply, packet, block or\n"
                 "                 report it hits (from 1), microseconds for the *-micros ones, bytes\n"
                 "                 for short-bytes; link faults hit the unit as it starts:\n"
                 "                 ",
                 ToolName);
    int column = 17;
    for (const FaultOption& fault : FaultOptions) {
        int width = static_cast<int>(std::strlen(fault.name)) + (fault.counted ? 3 : 1);
        if (column + width > 100) {
            std::fputs("\n                 ", stderr);
            column = 17;
        }
        std::fprintf(stderr, " %s%s", fault.name, fault.counted ? "=N" : "");
        column += width;
    }
    std::fputc('\n', stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        if (a == "--bootloader") {
            options.bootloader = true;
        } else if (a == "--serial" && hasValue) {
            options.serial = args[++i];
        } else if (a == "--gadget" && hasValue) {
            options.gadget = args[++i];
        } else if (a == "--udc" && hasValue) {
            options.udc = args[++i];
        } else if (a == "--hidg" && hasValue) {
            options.hidg = args[++i];
        } else if (a == "--fault" && hasValue) {
            options.faults.push_back(args[++i]);
        } else {
            return Usage();
        }
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // One memory for the unit: what the firmware and the bootloader share.
    std::shared_ptr<SimSensorMemory> memory = options.bootloader ? SimSensorMemory::ForBootloaderOnly(options.serial)
                                                                 : std::make_shared<SimSensorMemory>(options.serial);
    FaultSetup faults{*memory, {}, 0};
    for (const std::string& fault : options.faults) {
        if (!ApplyFault(fault, faults)) {
            Say("no such fault, or no count: %s", fault);
            return Usage();
        }
    }
    Gadget gadget(options, memory, faults);
    return gadget.Run();
}
