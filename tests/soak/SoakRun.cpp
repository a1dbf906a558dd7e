#include "tests/soak/SoakRun.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>

#include <QWidget>

#include "app/HXR820BGuiDlg.h"
#include "firmware/AvrTargetController.h"
#include "firmware/BootProtocol.h"
#include "sensor/SensorExchange.h"
#include "sim/SimBootloader.h"
#include "sim/SimBus.h"
#include "sim/SimSensor.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/usb/FakeHid.h"
#include "usb/USBinterface.h"
#include "usb/USBinterfaceHID.h"

#if defined(__SANITIZE_ADDRESS__)
#define HXR_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HXR_SOAK_ASAN 1
#endif
#endif

namespace {

constexpr std::uint64_t TickMs = CHXR820BGuiDlg::SupervisionPeriodMs;
constexpr std::uint64_t MinuteUs = 60ull * 1000 * 1000;

// What one tick may take. An exchange is one report out and one back, each
// with the transport's default time-out (3 ms a report plus 1000 ms), each
// overshooting by its last wait slice (10 ms), and a close after a failure
// (10 ms). A connecting tick makes two exchanges (status and settings);
// discovery adds a few list passes of a millisecond each and a close.
constexpr std::uint64_t ExchangeLimitMs = 2 * (1000 + 3 + 10) + 10;
constexpr std::uint64_t DiscoveryMs = 50;
constexpr std::uint64_t TickLimitMs = 2 * ExchangeLimitMs + DiscoveryMs;

// A findable healthy sensor is shown within this many ticks, and so is a
// bootloader.
constexpr int FindTicks = 2;

constexpr std::size_t ViolationsKept = 20;
constexpr std::size_t HeapSlackBytes = 4 * 1024;

const char* const FaultNames[SoakFaultKinds] = {
    "unplug",  "pulled mid-exchange", "lost report", "delayed report", "stalled",     "sensor break",
    "chatter", "dropped reply",       "late reply",  "corrupt reply",  "wrong reply", "second sensor",
    "swap",    "bootloader",
};

// Not asked under ASan, whose allocator has no thread cache to turn off.
[[maybe_unused]] bool ThreadCacheOff()
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables && std::strstr(tunables, "glibc.malloc.tcache_count=0");
}

std::size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

int OpenDescriptors()
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1; // the listing's own
}

long RssKib()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Counts the log's lines and a few of them by what they say; keeps no text,
// so that a day of supervision costs no memory.
class CountingLog final : public LogSink {
public:
    enum Phrase { DeviceConnected, SendReceiveError, CrcError, ReplyError, PhraseCount };

    CountingLog() : previous_(SetLogSink(this)) {}
    ~CountingLog() override { SetLogSink(previous_); }
    CountingLog(const CountingLog&) = delete;
    CountingLog& operator=(const CountingLog&) = delete;

    void SetColour(std::uint8_t) override {}
    void Write(const char* text, std::size_t length) override
    {
        ++lines;
        // The level letter follows the file (20) and line (6) columns.
        constexpr std::size_t LevelColumn = 26;
        if (length > LevelColumn) {
            if (text[LevelColumn] == 'W') ++warnings;
            if (text[LevelColumn] == 'C') ++critical;
        }
        static constexpr std::string_view Phrases[PhraseCount] = {"Device connected", "SendReceive error", "CRC error",
                                                                  "Reply error"};
        const std::string_view line(text, length);
        for (int i = 0; i < PhraseCount; ++i)
            if (line.find(Phrases[i]) != std::string_view::npos) ++counts[i];
    }

    std::uint64_t lines = 0;
    std::uint64_t warnings = 0;
    std::uint64_t critical = 0;
    std::uint64_t counts[PhraseCount] = {};

private:
    LogSink* previous_;
};

// One unit: the memory that outlives its restarts, and its path while plugged.
struct Unit {
    std::shared_ptr<SimSensorMemory> memory;
    std::string path;
};

// What the bus shows between ticks.
struct Sight {
    std::vector<HidInterface> present;
    int sensors = 0;
    int bootloaders = 0;

    bool Has(const std::string& path) const
    {
        return std::any_of(present.begin(), present.end(), [&](const HidInterface& i) { return i.path == path; });
    }
};

bool ReplyFaultPending(const SimSensorMemory& memory)
{
    const SimSensorFaults& f = memory.faults;
    const std::uint32_t made = memory.repliesMade;
    return f.corruptCrcAt > made || f.wrongWordAt > made || f.dropReplyAt > made || f.lateReplyAt > made;
}

class SoakDriver {
public:
    explicit SoakDriver(const SoakOptions& options)
        : options_(options), rng_(options.seed), bus_(std::make_unique<SimBus>()), transport_(*bus_),
          window_(std::make_unique<CHXR820BGuiDlg>(false, "", true))
    {
        a_.memory = std::make_shared<SimSensorMemory>("SOAK0001");
    }

    SoakResult Run();

private:
    std::uint64_t Now() { return CurrentClock().NowMicros(); }
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    void Violation(const char* format, ...) HXR_PRINTF(2, 3);

    Sight Look();
    int OpenHandles(const Sight& sight);
    int Handles() { return OpenHandles(Look()) + static_cast<int>(ListedDevices().size()); }
    bool ConnectedTo(const Unit& unit) const
    {
        const UsbDevice* held = window_->m_connection.get();
        return held && !unit.path.empty() && held->path == unit.path;
    }
    bool Healthy(const Unit& unit) const { return &unit != &a_ || (!linkFaulted_ && !ReplyFaultPending(*a_.memory)); }
    // Connected to the unit under test with nothing armed, and no other unit
    // about: where the episodes that need a connection start.
    bool Quiet() const { return ConnectedTo(a_) && Healthy(a_) && b_.path.empty(); }
    bool FormEnabled() const { return window_->Control(IdSend)->isEnabled() && window_->Control(IdJto)->isEnabled(); }

    void PlugA(const SimFaults& faults = {})
    {
        a_.path = bus_->Plug(std::make_unique<SimSensor>(a_.memory), faults);
        linkFaulted_ =
            faults.unplugAtHostReport || faults.dropDeviceReport || faults.delayDeviceReport || faults.stalled;
    }
    void Pull(Unit& unit)
    {
        if (!unit.path.empty()) bus_->Unplug(unit.path);
        unit.path.clear();
    }

    void Tick();
    void Ticks(int count)
    {
        for (int i = 0; i < count && !ended_; ++i) Tick();
    }
    template <typename Done>
    void TicksUntil(int most, Done done)
    {
        for (int i = 0; i < most && !ended_ && !done(); ++i) Tick();
    }
    void CheckAfterTick(const Sight& before, bool wasConnected, bool heldGone, bool findable);
    void BackgroundFaults();

    // Each returns false when the moment does not suit it (nothing injected).
    bool Episode(SoakFault kind);
    bool LinkEpisode(SoakFault kind);
    bool ReplyEpisode(SoakFault kind);
    bool SecondSensorEpisode();
    bool SwapEpisode();
    bool BootloaderEpisode();
    void BootBack();
    // Faults off, a fresh bus, the sensor connected: the moment the heap
    // figures are taken at.
    void Settle();

    SoakOptions options_;
    std::mt19937 rng_;
    ScriptedPrompts prompts_;
    std::unique_ptr<SimBus> bus_;
    TransportOn transport_;
    CountingLog log_;
    std::unique_ptr<CHXR820BGuiDlg> window_;

    Unit a_; // the unit under test
    Unit b_; // a second unit, now and then
    int bSerial_ = 0;
    bool linkFaulted_ = false;    // a.path was plugged with link faults
    bool awaitingReturn_ = false; // booted back: a's path comes from the bus
    std::uint64_t breakOffAt_ = 0;
    std::uint64_t chatterOffAt_ = 0;

    std::uint64_t lastTickEnd_ = 0;
    int waitTicks_ = 0; // ticks a healthy sensor has been findable and not shown
    std::uint64_t waitStart_ = 0;
    int bootloaderTicks_ = 0;
    int breakMismatch_ = 0;
    std::size_t boxesSeen_ = 0;
    bool ended_ = false; // the application would have ended
    SoakResult result_;
};

void SoakDriver::Violation(const char* format, ...)
{
    ++result_.violationCount;
    if (result_.violations.size() >= ViolationsKept) return;
    char text[400];
    const std::uint64_t ms = Now() / 1000;
    int n = std::snprintf(
        text, sizeof text, "tick %llu (%llu:%02llu:%02llu.%03llu): ", static_cast<unsigned long long>(result_.ticks),
        static_cast<unsigned long long>(ms / 3600000), static_cast<unsigned long long>(ms / 60000 % 60),
        static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + n, sizeof text - static_cast<std::size_t>(n), format, args);
    va_end(args);
    result_.violations.emplace_back(text);
}

Sight SoakDriver::Look()
{
    Sight sight;
    // The simulated bus always lists; a failure would be the run's fault.
    if (!bus_->ListInterfaces(sight.present, 128)) Violation("the bus could not be listed");
    for (const HidInterface& i : sight.present) {
        if (i.productId == SensorProductId) ++sight.sensors;
        if (i.productId == BootloaderProductId) ++sight.bootloaders;
    }
    return sight;
}

int SoakDriver::OpenHandles(const Sight& sight)
{
    // An open of a device someone holds fails as busy; one nobody holds
    // succeeds and is closed again at once, which changes nothing.
    int open = 0;
    for (const HidInterface& i : sight.present) {
        int error = 0;
        std::unique_ptr<HidHandle> probe = bus_->Open(i.path, error);
        if (!probe && error == EBUSY) ++open;
    }
    return open;
}

void SoakDriver::BackgroundFaults()
{
    SimSensorFaults& faults = a_.memory->faults;
    if (breakOffAt_ && Now() >= breakOffAt_) {
        faults.sensorBreak = false;
        breakOffAt_ = 0;
    }
    if (chatterOffAt_ && Now() >= chatterOffAt_) {
        faults.chatter = false;
        chatterOffAt_ = 0;
    }
}

void SoakDriver::Tick()
{
    SleepMs(static_cast<std::uint32_t>(TickMs));
    BackgroundFaults();
    const Sight before = Look();
    if (awaitingReturn_ && a_.path.empty()) {
        for (const HidInterface& i : before.present)
            if (i.productId == SensorProductId && i.path != b_.path) a_.path = i.path;
        if (!a_.path.empty()) awaitingReturn_ = false;
    }

    const UsbDevice* held = window_->m_connection.get();
    const bool wasConnected = held != nullptr;
    const bool heldGone = wasConnected && !before.Has(held->path);
    // One sensor findable (two would end the application) and healthy.
    bool findable = false;
    if (!wasConnected && before.sensors == 1) {
        if (!a_.path.empty() && before.Has(a_.path)) findable = Healthy(a_);
        if (!b_.path.empty() && before.Has(b_.path)) findable = true;
    }
    if (findable) {
        if (waitTicks_ == 0) waitStart_ = lastTickEnd_;
        ++waitTicks_;
    } else {
        waitTicks_ = 0;
    }

    if (wasConnected) ++result_.statusExchanges;
    const std::uint64_t start = Now();
    window_->OnTimer(CHXR820BGuiDlg::SupervisionTimerId);
    const std::uint64_t tookMs = (Now() - start) / 1000;
    lastTickEnd_ = Now();
    ++result_.ticks;
    result_.worstTickMs = std::max(result_.worstTickMs, tookMs);
    if (tookMs > TickLimitMs) Violation("a tick took %llu ms", static_cast<unsigned long long>(tookMs));
    CheckAfterTick(before, wasConnected, heldGone, findable);
}

void SoakDriver::CheckAfterTick(const Sight& before, bool wasConnected, bool heldGone, bool findable)
{
    const Sight after = Look();
    const UsbDevice* held = window_->m_connection.get();
    const bool connected = held != nullptr;

    if (window_->PaneShowsConnected() != connected)
        Violation("the status bar shows %sconnection, the window holds %s",
                  window_->PaneShowsConnected() ? "a " : "no ", connected ? "one" : "none");
    if (FormEnabled() != connected)
        Violation("the form is %s without a sensor", FormEnabled() ? "enabled" : "disabled");
    if (heldGone && connected) Violation("still connected a tick after the sensor left (%s)", held->path.c_str());
    if (connected && window_->m_bootloaderPresent) Violation("connected, with a bootloader shown present");
    if (!window_->SupervisionTimer().isActive()) {
        Violation("the supervision timer has stopped");
        ended_ = true;
    }
    for (; boxesSeen_ < prompts_.Boxes().size(); ++boxesSeen_) {
        const QString& text = prompts_.Boxes()[boxesSeen_].text;
        Violation("a box: %s", text.toLocal8Bit().constData());
        // The only boxes a tick shows end the application or ask the user to act.
        ended_ = true;
    }

    // The window holds the sensor it shows and nothing else.
    const int expectedOpen = connected && after.Has(held->path) ? 1 : 0;
    const int open = OpenHandles(after);
    if (open != expectedOpen) Violation("%d simulated devices held open, %d expected", open, expectedOpen);
    const std::size_t listed = ListedDevices().size();
    if (listed != (connected ? 1u : 0u)) Violation("%zu devices on the transport's list", listed);

    if (connected) {
        const Unit* unit = ConnectedTo(a_) ? &a_ : ConnectedTo(b_) ? &b_ : nullptr;
        if (!unit) {
            Violation("connected to %s, which is neither unit", held->path.c_str());
        } else {
            if (unit->memory->serial != held->serial)
                Violation("connected as %s to %s", held->serial, unit->memory->serial.c_str());
            char identity[16];
            std::snprintf(identity, sizeof identity, "ID: %08X", static_cast<unsigned>(unit->memory->deviceId));
            if (window_->PaneText(PaneIdentity) != identity)
                Violation("%s shown for %s", window_->PaneText(PaneIdentity).toLatin1().constData(), identity);
            // A broken element shows as ERROR with the next status.
            const bool broken = unit->memory->faults.sensorBreak;
            const bool shown = window_->PaneText(PaneTemperature) == "ERROR";
            if (broken != shown) {
                if (++breakMismatch_ == 1) ++result_.readingsBehind;
                if (breakMismatch_ == 2) Violation("the temperature pane still %s ERROR", shown ? "shows" : "lacks");
            } else {
                breakMismatch_ = 0;
            }
        }
    } else {
        breakMismatch_ = 0;
    }

    if (connected && !wasConnected) {
        ++result_.reconnects;
        if (waitTicks_ > 0) {
            result_.worstReconnectTicks = std::max(result_.worstReconnectTicks, waitTicks_);
            result_.worstReconnectMs = std::max(result_.worstReconnectMs, (Now() - waitStart_) / 1000);
        }
        waitTicks_ = 0;
    } else if (!connected && findable && waitTicks_ == FindTicks) {
        Violation("a healthy sensor findable for %d ticks is not shown", waitTicks_);
    }

    // A bootloader alone on the bus is noticed as soon as a sensor would be;
    // once it is gone and no sensor came, the window stops showing it.
    const bool steadyBus = before.sensors == after.sensors && before.bootloaders == after.bootloaders;
    if (!connected && steadyBus && before.sensors == 0) {
        if (before.bootloaders > 0) {
            if (++bootloaderTicks_ == FindTicks && !window_->m_bootloaderPresent)
                Violation("a bootloader findable for %d ticks is not noticed", FindTicks);
        } else {
            bootloaderTicks_ = 0;
            if (window_->m_bootloaderPresent) Violation("a bootloader shown present after it left");
        }
    } else {
        bootloaderTicks_ = 0;
    }

    if (log_.critical) {
        Violation("a critical log line");
        log_.critical = 0;
    }
}

bool SoakDriver::Episode(SoakFault kind)
{
    SimSensorFaults& faults = a_.memory->faults;
    switch (kind) {
    case SoakFault::Unplug:
        if (a_.path.empty()) return false;
        Pull(a_);
        Ticks(Uniform(1, 50));
        PlugA();
        return true;
    case SoakFault::PulledMidExchange:
    case SoakFault::LostReport:
    case SoakFault::DelayedReport:
    case SoakFault::Stalled:
        return LinkEpisode(kind);
    case SoakFault::SensorBreak:
        if (faults.sensorBreak) return false;
        faults.sensorBreak = true;
        breakOffAt_ = Now() + static_cast<std::uint64_t>(Uniform(5, 60)) * 1000000;
        return true;
    case SoakFault::Chatter:
        if (faults.chatter) return false;
        faults.chatter = true;
        chatterOffAt_ = Now() + static_cast<std::uint64_t>(Uniform(5, 60)) * 1000000;
        return true;
    case SoakFault::DroppedReply:
    case SoakFault::LateReply:
    case SoakFault::CorruptReply:
    case SoakFault::WrongReply:
        return ReplyEpisode(kind);
    case SoakFault::SecondSensor:
        return SecondSensorEpisode();
    case SoakFault::Swap:
        return SwapEpisode();
    case SoakFault::Bootloader:
        return BootloaderEpisode();
    case SoakFault::Count:
        break;
    }
    return false;
}

bool SoakDriver::LinkEpisode(SoakFault kind)
{
    // Link faults are the plug's: the unit is pulled and plugged in with one.
    if (a_.path.empty() || !b_.path.empty()) return false;
    Pull(a_);
    Ticks(Uniform(1, 10));
    SimFaults link;
    switch (kind) {
    case SoakFault::PulledMidExchange:
        link.unplugAtHostReport = static_cast<std::uint32_t>(Uniform(1, 4));
        break;
    case SoakFault::LostReport:
        link.dropDeviceReport = static_cast<std::uint32_t>(Uniform(1, 4));
        break;
    case SoakFault::DelayedReport:
        link.delayDeviceReport = static_cast<std::uint32_t>(Uniform(1, 4));
        link.delayMicros = static_cast<std::uint32_t>(Uniform(100, 1500)) * 1000;
        break;
    default:
        link.stalled = true;
        break;
    }
    PlugA(link);
    // Every tick sends the unit a request it answers: by the tenth the
    // numbered fault has struck, and a delayed report has arrived.
    Ticks(Uniform(10, 30));
    if (kind == SoakFault::PulledMidExchange || kind == SoakFault::Stalled) {
        // The technician re-seats the cable.
        Pull(a_);
        Ticks(Uniform(1, 10));
        PlugA();
    }
    linkFaulted_ = false;
    return true;
}

bool SoakDriver::ReplyEpisode(SoakFault kind)
{
    if (!Quiet()) return false;
    SimSensorFaults& faults = a_.memory->faults;
    const std::uint32_t at = a_.memory->repliesMade + static_cast<std::uint32_t>(Uniform(1, 3));
    switch (kind) {
    case SoakFault::DroppedReply:
        faults.dropReplyAt = at;
        break;
    case SoakFault::LateReply:
        // Late within the exchange's time-out, and past it.
        faults.lateReplyAt = at;
        faults.lateMicros = static_cast<std::uint32_t>(Uniform(50, 1500)) * 1000;
        break;
    case SoakFault::CorruptReply:
        faults.corruptCrcAt = at;
        break;
    default:
        faults.wrongWordAt = at;
        break;
    }
    TicksUntil(30, [&] { return a_.memory->repliesMade >= at; });
    Ticks(Uniform(5, 15));
    return true;
}

bool SoakDriver::SecondSensorEpisode()
{
    // Plugged in and out again while the first unit is connected and well:
    // the window does not search meanwhile and never opens it. (A search that
    // saw both would end the application with "More than one"; a technician
    // meets that only by plugging two in while none is connected.)
    if (!Quiet()) return false;
    char serial[16];
    std::snprintf(serial, sizeof serial, "SOAKB%04d", ++bSerial_ % 10000);
    b_.memory = std::make_shared<SimSensorMemory>(serial);
    b_.path = bus_->Plug(std::make_unique<SimSensor>(b_.memory));
    for (int i = Uniform(10, 25); i > 0 && !ended_; --i) {
        Tick();
        if (!ConnectedTo(a_)) Violation("the first unit lost while a second one is plugged in");
        if (bus_->HostReportsSeen(b_.path) != 0) Violation("the second unit was sent a request");
    }
    Pull(b_);
    b_.memory.reset();
    return true;
}

bool SoakDriver::SwapEpisode()
{
    // A second unit plugged in, the first pulled: the window follows to the
    // second one; then the first back in and the second pulled.
    if (!Quiet()) return false;
    char serial[16];
    std::snprintf(serial, sizeof serial, "SOAKB%04d", ++bSerial_ % 10000);
    b_.memory = std::make_shared<SimSensorMemory>(serial);
    b_.path = bus_->Plug(std::make_unique<SimSensor>(b_.memory));
    Ticks(Uniform(2, 10));
    Pull(a_);
    TicksUntil(10, [&] { return ConnectedTo(b_); });
    if (!ended_ && !ConnectedTo(b_)) Violation("the window did not follow to the second unit");
    Ticks(Uniform(10, 50));
    PlugA();
    Ticks(Uniform(2, 10));
    if (!ended_ && !ConnectedTo(b_)) Violation("the second unit lost while the first one came back");
    Pull(b_);
    b_.memory.reset();
    TicksUntil(10, [&] { return ConnectedTo(a_); });
    return true;
}

bool SoakDriver::BootloaderEpisode()
{
    // As the window's update starts: the request through the window's own
    // connection. The sensor leaves and its bootloader appears.
    if (!Quiet()) return false;
    CommandFrame frame = CommandFrame::For(CmdEnterBootloader);
    if (!SendReceive(*window_, frame)) ++result_.bootloaderRequestsRefused;
    a_.path.clear();
    TicksUntil(20, [&] { return window_->m_bootloaderPresent != 0; });
    if (!ended_ && !window_->m_bootloaderPresent) Violation("no bootloader noticed after the request for it");
    Ticks(Uniform(10, 50));
    BootBack();
    awaitingReturn_ = true;
    TicksUntil(20, [&] { return ConnectedTo(a_); });
    if (!ended_ && !ConnectedTo(a_)) Violation("the sensor not back after its bootloader booted it");
    awaitingReturn_ = false;
    return true;
}

void SoakDriver::BootBack()
{
    // As the update ends: its link claims this unit's bootloader and boots
    // the firmware, then hands the transport back to the window.
    SetDeviceFilter(WithSerial(BootloaderFilter(), a_.memory->serial));
    int result = LinkLineError;
    {
        AvrTargetController link;
        if (link.Connect()) result = link.SendCommand(CmdBoot, 500);
        link.Close();
    }
    InitTransport();
    SetDeviceFilter(window_->m_sensorFilter);
    if (result != LinkOk) Violation("the bootloader did not take the boot command (%s)", ResultName(result));
}

void SoakDriver::Settle()
{
    a_.memory->faults = SimSensorFaults{};
    breakOffAt_ = 0;
    chatterOffAt_ = 0;
    Pull(b_);
    Pull(a_);
    Ticks(3);
    // A fresh bus, as after a reset of the host's USB controller: the old
    // one's record of every device it has seen (paths are never reused) goes
    // with it, so that the heap figures compare the window and the transport
    // alone. Nothing may hold a device of the old one.
    if (!ListedDevices().empty()) Violation("a device held with none connected");
    const std::size_t withRecord = HeapInUse();
    auto fresh = std::make_unique<SimBus>();
    SetHidBackend(fresh.get());
    bus_ = std::move(fresh);
    result_.busRecordBytes = withRecord > HeapInUse() ? withRecord - HeapInUse() : 0;
    PlugA();
    TicksUntil(10, [&] { return ConnectedTo(a_); });
    Ticks(2);
}

SoakResult SoakDriver::Run()
{
#ifdef HXR_SOAK_ASAN
    result_.heapChecked = false;
#else
    result_.heapChecked = ThreadCacheOff();
#endif
    result_.tickLimitMs = TickLimitMs;
    result_.fdsStart = OpenDescriptors();
    result_.handlesStart = Handles();

    const std::uint64_t begin = Now();
    const auto total = static_cast<std::uint64_t>(options_.hours * 3600.0 * 1e6);
    // Qt and the transport make their first-use allocations in the first
    // minutes; the heap is compared from then on.
    const std::uint64_t warmUpEnd = begin + std::min<std::uint64_t>(10 * MinuteUs, total / 6);
    lastTickEnd_ = begin;
    PlugA();
    Ticks(5);
    bool measured = false;
    while (!ended_ && Now() - begin < total) {
        Ticks(Uniform(25, 225)); // 5 to 45 s of quiet
        if (!measured && Now() >= warmUpEnd) {
            Settle();
            result_.heapStart = HeapInUse();
            result_.trendBytesStart = window_->Trend().BytesHeld();
            result_.rssStartKib = RssKib();
            measured = true;
            continue;
        }
        const auto kind = static_cast<SoakFault>(Uniform(0, static_cast<int>(SoakFaultKinds) - 1));
        if (Episode(kind)) ++result_.faults[static_cast<std::size_t>(kind)];
    }
    Settle();
    if (!measured) {
        result_.heapStart = HeapInUse();
        result_.trendBytesStart = window_->Trend().BytesHeld();
        result_.rssStartKib = RssKib();
    }
    result_.heapEnd = HeapInUse();
    result_.trendBytesEnd = window_->Trend().BytesHeld();
    const std::size_t trendGrowth = result_.trendBytesEnd - result_.trendBytesStart;
    result_.rssEndKib = RssKib();
    result_.heapSlack = HeapSlackBytes;
    if (result_.heapChecked && result_.heapEnd > result_.heapStart + trendGrowth + HeapSlackBytes)
        Violation("heap in use grew from %zu to %zu bytes (the trend's readings %zu of it)", result_.heapStart,
                  result_.heapEnd, trendGrowth);

    Pull(a_);
    Pull(b_);
    Ticks(3);
    result_.fdsEnd = OpenDescriptors();
    result_.handlesEnd = Handles();
    if (result_.fdsEnd != result_.fdsStart)
        Violation("%d descriptors open, %d at the start", result_.fdsEnd, result_.fdsStart);
    if (result_.handlesEnd != result_.handlesStart)
        Violation("%d handles open, %d at the start", result_.handlesEnd, result_.handlesStart);

    result_.virtualHours = static_cast<double>(Now() - begin) / 3.6e9;
    result_.failedExchanges = log_.counts[CountingLog::SendReceiveError] + log_.counts[CountingLog::CrcError] +
                              log_.counts[CountingLog::ReplyError];
    result_.statusExchanges += log_.counts[CountingLog::DeviceConnected];
    result_.logLines = log_.lines;
    result_.logWarnings = log_.warnings;
    return result_;
}

} // namespace

const char* SoakFaultName(SoakFault fault)
{
    const auto index = static_cast<std::size_t>(fault);
    return index < SoakFaultKinds ? FaultNames[index] : "?";
}

void RestartWithExactHeapFigures(char** argv)
{
#ifndef HXR_SOAK_ASAN
    if (ThreadCacheOff()) return;
    std::string tunables = "glibc.malloc.tcache_count=0";
    if (const char* others = std::getenv("GLIBC_TUNABLES"); others && *others)
        tunables = std::string(others) + ":" + tunables;
    ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // Not restarted: the run goes on and says the heap was not checked.
#else
    (void)argv;
#endif
}

bool SoakUnderAddressSanitizer()
{
#ifdef HXR_SOAK_ASAN
    return true;
#else
    return false;
#endif
}

SoakResult RunSoak(const SoakOptions& options)
{
    SoakDriver driver(options);
    return driver.Run();
}

std::string SoakViolationText(const SoakResult& result)
{
    std::string text;
    for (const std::string& line : result.violations) text += line + "\n";
    if (result.violationCount > result.violations.size())
        text += "... " + std::to_string(result.violationCount - result.violations.size()) + " more\n";
    return text;
}
