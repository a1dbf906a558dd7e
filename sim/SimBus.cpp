#include "sim/SimBus.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "sim/ScriptedDevice.h"
#include "support/Clock.h"
#include "usb/ReportTrace.h"
#include "usb/WireFormat.h"

namespace {

constexpr std::uint64_t Never = UINT64_MAX;
const char PathPrefix[] = "sim:hidraw";

using Payload = std::array<std::uint8_t, ReportPayloadSize>;

// At one instant, events run in this order: what is on the wire arrives
// before a device pulled out at the same instant goes.
enum class EventKind { Delivery, HostReport, Timer, Departure, Plug, None };

using Transfer = HidHandle::Finished;

struct DeviceReport {
    std::uint64_t readyMicros;
    Payload payload;
};

} // namespace

struct SimBus::State {
    struct Slot {
        std::size_t index = 0; // N of the path
        std::string path;
        std::unique_ptr<SimDevice> model; // null once pulled out
        SimFaults faults;
        bool plugged = true;
        std::uint32_t hostReportsArrived = 0; // including one that pulled the device out
        std::uint32_t hostReportsSeen = 0;
        std::uint32_t deviceReportsSent = 0;

        // The link.
        std::uint64_t outFreeMicros = 0;
        std::uint64_t inFreeMicros = 0;
        std::deque<DeviceReport> toHost;
        std::uint64_t timerMicros = Never;
        std::uint64_t departureMicros = Never;
        std::unique_ptr<SimDevice> departureNext;
        std::uint32_t departureAbsentMicros = 0;

        // The host side: the open handle (0: none), its input buffer and the
        // transfers it has in flight or finished and not yet reported.
        std::uint64_t openId = 0;
        std::deque<Payload> hostBuffer;
        bool readPending = false;
        std::uint32_t readReports = 0; // most reports the pending read takes
        Transfer readResult;
        std::vector<Payload> readTaken;
        bool writePending = false;
        std::uint64_t writeMicros = 0; // when the pending write reaches the device
        Payload writePayload{};
        Transfer writeResult;

        // When the first report waiting for the IN pipe reaches the host.
        std::uint64_t DeliveryMicros() const
        {
            if (toHost.empty()) return Never;
            return std::max(toHost.front().readyMicros, inFreeMicros) + SimReportMicros;
        }
        // The earliest event of this device, and its kind.
        std::uint64_t NextEvent(EventKind& kind) const
        {
            kind = EventKind::None;
            if (!plugged) return Never;
            std::uint64_t best = Never;
            auto consider = [&](std::uint64_t when, EventKind what) {
                if (when < best) {
                    best = when;
                    kind = what;
                }
            };
            consider(DeliveryMicros(), EventKind::Delivery);
            consider(writePending ? writeMicros : Never, EventKind::HostReport);
            consider(timerMicros, EventKind::Timer);
            consider(departureMicros, EventKind::Departure);
            return best;
        }
    };

    struct ScheduledPlug {
        std::uint64_t whenMicros;
        std::unique_ptr<SimDevice> model;
    };

    // Guards all of the state. Handle primitives take it under the global
    // I/O lock; nothing here takes the I/O lock, so a Plug or Unplug from
    // another thread cannot deadlock with a waiting host.
    std::mutex lock;
    // Index N holds the device that was plugged in as "sim:hidraw<N>"; slots
    // stay after the device has gone, so paths are never reused.
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<ScheduledPlug> plugs;
    // Every event up to this time has run; it never goes back, even when a
    // thread that read the clock earlier comes to the bus late.
    std::uint64_t nowMicros = 0;
    std::uint64_t lastOpenId = 0;

    // Runs every event due by `untilMicros` in time order.
    void Advance(std::uint64_t untilMicros);
    void AdvanceToNow() { Advance(CurrentClock().NowMicros()); }
    std::string PlugNow(std::unique_ptr<SimDevice> model, const SimFaults& faults);
    // With `tellModel`, the model hears of it (OnPulledOut): it did not ask to go.
    void PullOut(Slot& slot, bool tellModel);
    Slot* Find(const std::string& path);
    Slot* FindPlugged(const std::string& path)
    {
        Slot* slot = Find(path);
        return slot && slot->plugged ? slot : nullptr;
    }

    // Ends the pending read with what the input buffer holds now.
    void CompleteRead(Slot& slot);

private:
    void Deliver(Slot& slot);
    void ArriveAtDevice(Slot& slot);
};

namespace {

// What a model sees while the bus runs it: its own device at the event's time.
class EventContext final : public SimContext {
public:
    EventContext(SimBus::State::Slot& slot, std::uint64_t nowMicros) : slot_(slot), now_(nowMicros) {}

    std::uint64_t NowMicros() const override { return now_; }

    void Send(const std::uint8_t* payload64, std::uint32_t delayMicros) override
    {
        if (!payload64 || !slot_.plugged) return;
        std::uint32_t number = ++slot_.deviceReportsSent;
        const SimFaults& faults = slot_.faults;
        if (faults.stalled || number == faults.dropDeviceReport) return;
        std::uint64_t ready = now_ + delayMicros;
        if (number == faults.delayDeviceReport) ready += faults.delayMicros;
        DeviceReport report{ready, {}};
        std::memcpy(report.payload.data(), payload64, ReportPayloadSize);
        if (number == faults.shortDeviceReport && faults.shortBytes < ReportPayloadSize)
            std::memset(report.payload.data() + faults.shortBytes, 0, ReportPayloadSize - faults.shortBytes);
        slot_.toHost.push_back(report);
    }

    void WakeAt(std::uint64_t whenMicros) override
    {
        // A time already past runs as the next event, not back in time.
        slot_.timerMicros = std::max(whenMicros, now_);
    }

    void Replug(std::unique_ptr<SimDevice> next, std::uint32_t afterMicros, std::uint32_t absentMicros) override
    {
        slot_.departureMicros = now_ + afterMicros;
        slot_.departureNext = std::move(next);
        slot_.departureAbsentMicros = absentMicros;
    }

private:
    SimBus::State::Slot& slot_;
    std::uint64_t now_;
};

// What a model pulled out sees: it can only name what comes in its place.
class PulledOutContext final : public SimContext {
public:
    PulledOutContext(std::vector<SimBus::State::ScheduledPlug>& plugs, std::uint64_t nowMicros)
        : plugs_(plugs), now_(nowMicros)
    {}

    std::uint64_t NowMicros() const override { return now_; }
    void Send(const std::uint8_t*, std::uint32_t) override {}
    void WakeAt(std::uint64_t) override {}
    void Replug(std::unique_ptr<SimDevice> next, std::uint32_t afterMicros, std::uint32_t absentMicros) override
    {
        if (next) plugs_.push_back({now_ + afterMicros + absentMicros, std::move(next)});
    }

private:
    std::vector<SimBus::State::ScheduledPlug>& plugs_;
    std::uint64_t now_;
};

} // namespace

void SimBus::State::Advance(std::uint64_t untilMicros)
{
    for (;;) {
        std::uint64_t best = Never;
        EventKind bestKind = EventKind::None;
        std::size_t bestIndex = 0;
        auto consider = [&](std::uint64_t when, EventKind kind, std::size_t index) {
            if (when > untilMicros || when == Never) return;
            if (when < best || (when == best && kind < bestKind)) {
                best = when;
                bestKind = kind;
                bestIndex = index;
            }
        };
        for (std::size_t i = 0; i < slots.size(); ++i) {
            EventKind kind;
            std::uint64_t when = slots[i]->NextEvent(kind);
            consider(when, kind, i);
        }
        for (std::size_t i = 0; i < plugs.size(); ++i) consider(plugs[i].whenMicros, EventKind::Plug, i);
        if (bestKind == EventKind::None) break;

        nowMicros = std::max(nowMicros, best);
        switch (bestKind) {
        case EventKind::Delivery:
            Deliver(*slots[bestIndex]);
            break;
        case EventKind::HostReport:
            ArriveAtDevice(*slots[bestIndex]);
            break;
        case EventKind::Timer: {
            Slot& slot = *slots[bestIndex];
            slot.timerMicros = Never;
            EventContext context(slot, nowMicros);
            if (!slot.faults.stalled) slot.model->OnTimer(context);
            break;
        }
        case EventKind::Departure: {
            Slot& slot = *slots[bestIndex];
            std::unique_ptr<SimDevice> next = std::move(slot.departureNext);
            std::uint64_t back = nowMicros + slot.departureAbsentMicros;
            PullOut(slot, false);
            if (next) plugs.push_back({back, std::move(next)});
            break;
        }
        case EventKind::Plug: {
            std::unique_ptr<SimDevice> model = std::move(plugs[bestIndex].model);
            plugs.erase(plugs.begin() + static_cast<std::ptrdiff_t>(bestIndex));
            SimFaults faults = model->ArrivalFaults();
            PlugNow(std::move(model), faults);
            break;
        }
        case EventKind::None:
            break;
        }
    }
    nowMicros = std::max(nowMicros, untilMicros);
}

void SimBus::State::Deliver(Slot& slot)
{
    Payload payload = slot.toHost.front().payload;
    slot.toHost.pop_front();
    slot.inFreeMicros = nowMicros;
    if (slot.openId == 0) return;                               // no host listens: lost
    if (slot.hostBuffer.size() >= SimHostBufferReports) return; // full: the new report is lost
    slot.hostBuffer.push_back(payload);
    if (slot.readPending) CompleteRead(slot);
}

void SimBus::State::ArriveAtDevice(Slot& slot)
{
    Payload payload = slot.writePayload;
    std::uint32_t number = ++slot.hostReportsArrived;
    if (number == slot.faults.unplugAtHostReport) {
        PullOut(slot, true); // the write in flight fails with it
        return;
    }
    slot.writePending = false;
    slot.writeResult = {true, 0, ReportSize, nowMicros};
    ++slot.hostReportsSeen;
    EventContext context(slot, nowMicros);
    const bool flood = number == slot.faults.floodAtHostReport;
    auto sendFlood = [&] {
        for (std::uint32_t i = 0; i < slot.faults.floodReports; ++i)
            context.Send(ScriptedDevice::StatusReport().data(), 0);
    };
    if (flood && !slot.faults.floodAfterAnswer) sendFlood();
    if (!slot.faults.stalled) slot.model->OnHostReport(payload.data(), context);
    if (flood && slot.faults.floodAfterAnswer) sendFlood();
}

void SimBus::State::CompleteRead(Slot& slot)
{
    std::size_t count = std::min<std::size_t>(slot.hostBuffer.size(), slot.readReports);
    slot.readTaken.assign(slot.hostBuffer.begin(), slot.hostBuffer.begin() + static_cast<std::ptrdiff_t>(count));
    slot.hostBuffer.erase(slot.hostBuffer.begin(), slot.hostBuffer.begin() + static_cast<std::ptrdiff_t>(count));
    slot.readPending = false;
    slot.readResult = {true, 0, static_cast<std::uint32_t>(count * ReportSize), nowMicros};
}

std::string SimBus::State::PlugNow(std::unique_ptr<SimDevice> model, const SimFaults& faults)
{
    auto slot = std::make_unique<Slot>();
    slot->index = slots.size();
    slot->path = PathPrefix + std::to_string(slot->index);
    slot->model = std::move(model);
    slot->faults = faults;
    Slot& plugged = *slot;
    slots.push_back(std::move(slot));
    EventContext context(plugged, nowMicros);
    if (!faults.stalled) plugged.model->OnPlugged(context);
    return plugged.path;
}

void SimBus::State::PullOut(Slot& slot, bool tellModel)
{
    std::unique_ptr<SimDevice> model = std::move(slot.model);
    slot.plugged = false;
    slot.toHost.clear();
    slot.timerMicros = Never;
    slot.departureMicros = Never;
    slot.departureNext.reset();
    slot.hostBuffer.clear();
    if (slot.readPending) {
        slot.readPending = false;
        slot.readResult = {true, ENODEV, 0, nowMicros};
    }
    if (slot.writePending) {
        slot.writePending = false;
        slot.writeResult = {true, ENODEV, 0, nowMicros};
    }
    if (tellModel && !slot.faults.stalled) {
        PulledOutContext context(plugs, nowMicros);
        model->OnPulledOut(context);
    }
}

SimBus::State::Slot* SimBus::State::Find(const std::string& path)
{
    for (auto& slot : slots) {
        if (slot->path == path) return slot.get();
    }
    return nullptr;
}

namespace {

class SimHandle final : public HidHandle {
public:
    SimHandle(std::shared_ptr<SimBus::State> state, std::size_t index, std::uint64_t openId)
        : state_(std::move(state)), index_(index), openId_(openId)
    {}
    ~SimHandle() override { Close(); }

    bool GetAttributes(std::uint16_t& vendorId, std::uint16_t& productId) override
    {
        SimIdentity identity;
        if (!Identity(identity)) return false;
        vendorId = identity.vendorId;
        productId = identity.productId;
        return true;
    }
    bool GetProductString(std::string& text) override { return Text(&SimIdentity::product, text); }
    bool GetManufacturerString(std::string& text) override { return Text(&SimIdentity::manufacturer, text); }
    bool GetSerialNumberString(std::string& text) override { return Text(&SimIdentity::serial, text); }

protected:
    int BeginRead(std::uint8_t* buffer, std::uint32_t length) override
    {
        if (!buffer || length < ReportSize) return EINVAL;
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->AdvanceToNow();
        SimBus::State::Slot& slot = MySlot();
        if (!slot.plugged) return ENODEV;
        readBuffer_ = buffer;
        slot.readPending = true;
        slot.readReports = length / ReportSize;
        slot.readResult = {};
        // What the system has buffered already is there at once.
        if (!slot.hostBuffer.empty()) state_->CompleteRead(slot);
        return 0;
    }

    int BeginWrite(const std::uint8_t* data, std::uint32_t length) override
    {
        if (!data || length != ReportSize) return EINVAL;
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->AdvanceToNow();
        SimBus::State::Slot& slot = MySlot();
        if (!slot.plugged) return ENODEV;
        // The report ID stays on the host; the device gets the payload.
        std::memcpy(slot.writePayload.data(), data + 1, ReportPayloadSize);
        TraceReport(false, data, length);
        std::uint64_t finish = std::max(state_->nowMicros, slot.outFreeMicros) + SimReportMicros;
        slot.outFreeMicros = finish;
        slot.writePending = true;
        slot.writeMicros = finish;
        slot.writeResult = {};
        return 0;
    }

    void Progress(std::uint64_t nowMicros, Finished& read, Finished& write) override
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->Advance(nowMicros);
        SimBus::State::Slot& slot = MySlot();
        // Another thread may have run the bus past our `now`: what finished
        // after it is reported by a later call.
        if (slot.readResult.done && slot.readResult.whenMicros <= nowMicros) {
            std::uint8_t* out = readBuffer_;
            for (const Payload& payload : slot.readTaken) {
                out[0] = 0;
                std::memcpy(out + 1, payload.data(), ReportPayloadSize);
                out += ReportSize;
                // As hidraw gives an unnumbered report: without its ID.
                TraceReport(true, payload.data(), ReportPayloadSize);
            }
            read = slot.readResult;
            slot.readResult = {};
            slot.readTaken.clear();
            readBuffer_ = nullptr;
        }
        if (slot.writeResult.done && slot.writeResult.whenMicros <= nowMicros) {
            write = slot.writeResult;
            slot.writeResult = {};
        }
    }

    void WaitSpec(WaitSet& wait) override
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        SimBus::State::Slot& slot = MySlot();
        std::uint64_t next = Never;
        if (slot.readResult.done) next = std::min(next, slot.readResult.whenMicros);
        if (slot.writeResult.done) next = std::min(next, slot.writeResult.whenMicros);
        if (slot.writePending) next = std::min(next, slot.writeMicros);
        // A pending read can end with any event of the device (a reply, a
        // timer that sends, the device leaving): wake for the next one.
        EventKind kind;
        if (slot.readPending) next = std::min(next, slot.NextEvent(kind));
        wait.nextEventMicros = std::min(wait.nextEventMicros, next);
    }

    void Abandon() override
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->AdvanceToNow();
        Forget(MySlot());
    }

    void Release() override
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->AdvanceToNow();
        SimBus::State::Slot& slot = MySlot();
        Forget(slot);
        slot.hostBuffer.clear();
        slot.openId = 0;
    }

private:
    SimBus::State::Slot& MySlot() { return *state_->slots[index_]; }

    // Drops the transfers in flight. A write that has not reached the device
    // by now never will, and the OUT pipe is free again; reports that a read
    // took but nobody collected go back to the front of the input buffer.
    void Forget(SimBus::State::Slot& slot)
    {
        if (slot.writePending) {
            slot.writePending = false;
            slot.outFreeMicros = state_->nowMicros;
        }
        slot.writeResult = {};
        slot.readPending = false;
        slot.readResult = {};
        if (!slot.readTaken.empty() && slot.plugged) {
            slot.hostBuffer.insert(slot.hostBuffer.begin(), slot.readTaken.begin(), slot.readTaken.end());
            while (slot.hostBuffer.size() > SimHostBufferReports) slot.hostBuffer.pop_back();
        }
        slot.readTaken.clear();
        readBuffer_ = nullptr;
    }

    bool Identity(SimIdentity& identity)
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->AdvanceToNow();
        SimBus::State::Slot& slot = MySlot();
        if (slot.openId != openId_ || !slot.plugged) return false;
        identity = slot.model->Identity();
        return true;
    }

    bool Text(std::string SimIdentity::*field, std::string& text)
    {
        SimIdentity identity;
        if (!Identity(identity)) return false;
        text = std::move(identity.*field);
        return true;
    }

    const std::shared_ptr<SimBus::State> state_;
    const std::size_t index_;
    const std::uint64_t openId_;
    std::uint8_t* readBuffer_ = nullptr; // under the I/O lock
};

} // namespace

SimBus::SimBus() : state_(std::make_shared<State>()) {}

SimBus::~SimBus()
{
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->AdvanceToNow();
    for (auto& slot : state_->slots) {
        if (slot->plugged) state_->PullOut(*slot, false);
    }
    state_->plugs.clear();
}

std::string SimBus::Plug(std::unique_ptr<SimDevice> device, const SimFaults& faults)
{
    if (!device) return {};
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->AdvanceToNow();
    return state_->PlugNow(std::move(device), faults);
}

bool SimBus::Unplug(const std::string& path)
{
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->AdvanceToNow();
    State::Slot* slot = state_->FindPlugged(path);
    if (!slot) return false;
    state_->PullOut(*slot, true);
    return true;
}

std::vector<std::string> SimBus::Paths()
{
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->AdvanceToNow();
    std::vector<std::string> paths;
    for (auto& slot : state_->slots) {
        if (slot->plugged) paths.push_back(slot->path);
    }
    return paths;
}

SimDevice* SimBus::Device(const std::string& path)
{
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->AdvanceToNow();
    State::Slot* slot = state_->FindPlugged(path);
    return slot ? slot->model.get() : nullptr;
}

std::uint32_t SimBus::HostReportsSeen(const std::string& path)
{
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->AdvanceToNow();
    State::Slot* slot = state_->Find(path);
    return slot ? slot->hostReportsSeen : 0;
}

bool SimBus::ListInterfaces(std::vector<HidInterface>& out, std::size_t limit)
{
    out.clear();
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->AdvanceToNow();
    for (auto& slot : state_->slots) {
        if (out.size() >= limit) break;
        if (!slot->plugged) continue;
        SimIdentity identity = slot->model->Identity();
        out.push_back({slot->path, true, identity.vendorId, identity.productId});
    }
    return true;
}

std::unique_ptr<HidHandle> SimBus::Open(const std::string& path, int& error)
{
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->AdvanceToNow();
    State::Slot* slot = state_->FindPlugged(path);
    if (!slot) {
        error = ENOENT;
        return nullptr;
    }
    if (slot->openId != 0) {
        error = EBUSY;
        return nullptr;
    }
    slot->openId = ++state_->lastOpenId;
    error = 0;
    return std::make_unique<SimHandle>(state_, slot->index, slot->openId);
}
