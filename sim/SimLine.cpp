#include "sim/SimLine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sensor/SensorProtocol.h"
#include "usb/WireFormat.h"

namespace {

constexpr std::uint64_t Never = UINT64_MAX;

} // namespace

// One unit's model as the bus sees it: reports and time pass through to the
// model, and the unit is taken away once the host has finished with it. The
// bus gives a device one timer, so the unit's deadline and the model's own
// timer share it.
class SimLine::Unit final : public SimDevice {
public:
    // `arriving`: its first arrival, not a restart of its model.
    Unit(std::shared_ptr<SimLine> line, int index, std::unique_ptr<SimDevice> model, bool arriving)
        : line_(std::move(line)), index_(index), model_(std::move(model)), arriving_(arriving),
          isSensor_(model_->Identity().productId == SensorProductId),
          stalled_(arriving && line_->UnitAt(index).link.stalled),
          idleMicros_(arriving || isSensor_ ? line_->options_.idleMicros : line_->options_.restartIdleMicros)
    {}
    ~Unit() override
    {
        if (gone_) ++line_->left_;
    }

    SimIdentity Identity() const override { return model_->Identity(); }

    SimFaults ArrivalFaults() const override
    {
        if (!arriving_) return {};
        SimFaults faults = line_->UnitAt(index_).link;
        // Stalled here rather than on the link, so that the unit still leaves.
        faults.stalled = false;
        return faults;
    }

    void OnPlugged(SimContext& ctx) override
    {
        if (arriving_) ++line_->arrived_;
        lastExchangeMicros_ = ctx.NowMicros();
        Run(ctx, [this](SimContext& model) { model_->OnPlugged(model); });
    }

    void OnHostReport(const std::uint8_t* payload64, SimContext& ctx) override
    {
        if (!IsStatusRequest(payload64)) lastExchangeMicros_ = ctx.NowMicros();
        Run(ctx, [this, payload64](SimContext& model) { model_->OnHostReport(payload64, model); });
    }

    void OnTimer(SimContext& ctx) override
    {
        bool due = modelTimerMicros_ <= ctx.NowMicros();
        if (due) modelTimerMicros_ = Never;
        Run(ctx, [this, due](SimContext& model) {
            if (due) model_->OnTimer(model);
        });
    }

    void OnPulledOut(SimContext& ctx) override { Leave(ctx, 0); }

private:
    class ModelContext;

    bool IsStatusRequest(const std::uint8_t* payload64) const
    {
        if (!isSensor_) return false;
        CommandFrame frame;
        std::memcpy(frame.bytes, payload64, FrameSize);
        return frame.Command() == CmdGetStatus;
    }

    // Lets the model handle an event, then takes the unit away if its time
    // has come and sets the timer for whichever comes first.
    template <class Handle>
    void Run(SimContext& ctx, Handle handle);

    // Gone for good after `afterMicros`; the next unit comes into its place
    // gapMicros later. The models pull themselves out for good at once, so
    // the next units come in the order their places were left.
    void Leave(SimContext& ctx, std::uint32_t afterMicros)
    {
        departing_ = gone_ = true;
        ctx.Replug(line_->NextArrival(), afterMicros, line_->options_.gapMicros);
    }

    const std::shared_ptr<SimLine> line_;
    const int index_;
    const std::unique_ptr<SimDevice> model_;
    const bool arriving_;
    const bool isSensor_;
    const bool stalled_; // the model never runs
    const std::uint32_t idleMicros_;
    std::uint64_t lastExchangeMicros_ = 0;
    std::uint64_t modelTimerMicros_ = Never;
    bool departing_ = false; // a departure is set: the line no longer waits
    bool gone_ = false;      // and it is the unit's last
};

// What the model sees: its timer is kept apart from the unit's, and a restart
// brings the same unit back.
class SimLine::Unit::ModelContext final : public SimContext {
public:
    ModelContext(Unit& unit, SimContext& bus) : unit_(unit), bus_(bus) {}

    std::uint64_t NowMicros() const override { return bus_.NowMicros(); }
    void Send(const std::uint8_t* payload64, std::uint32_t delayMicros) override { bus_.Send(payload64, delayMicros); }
    void WakeAt(std::uint64_t whenMicros) override { unit_.modelTimerMicros_ = std::max(whenMicros, NowMicros()); }
    void Replug(std::unique_ptr<SimDevice> next, std::uint32_t afterMicros, std::uint32_t absentMicros) override
    {
        if (unit_.gone_) return;
        if (!next) {
            unit_.Leave(bus_, afterMicros); // pulled for good
            return;
        }
        unit_.departing_ = true;
        bus_.Replug(std::make_unique<Unit>(unit_.line_, unit_.index_, std::move(next), false), afterMicros,
                    absentMicros);
    }

private:
    Unit& unit_;
    SimContext& bus_;
};

template <class Handle>
void SimLine::Unit::Run(SimContext& ctx, Handle handle)
{
    if (!stalled_) {
        ModelContext model(*this, ctx);
        handle(model);
    }
    std::uint64_t idleEnd = lastExchangeMicros_ + idleMicros_;
    if (!departing_ && ctx.NowMicros() >= idleEnd) Leave(ctx, 0);
    std::uint64_t wake = std::min(modelTimerMicros_, departing_ ? Never : idleEnd);
    if (wake != Never) ctx.WakeAt(wake);
}

std::string SimSerialNumber(int number)
{
    char serial[16];
    std::snprintf(serial, sizeof serial, "SIM%04d", number);
    return serial;
}

SimLineOptions DefaultLine(int count)
{
    SimLineOptions options;
    for (int i = 0; i < count; ++i) {
        SimLineUnit unit;
        unit.bootloader = i % 2 == 1;
        options.units.push_back(unit);
    }
    return options;
}

SimLineOptions DefaultHub(int ports)
{
    SimLineOptions options;
    options.ports = ports;
    options.endless = true;
    return options;
}

SimLine::SimLine(SimLineOptions options) : options_(std::move(options)), memories_(static_cast<std::size_t>(Count())) {}

int SimLine::Count() const
{
    int listed = static_cast<int>(options_.units.size());
    return options_.endless ? std::max(listed, SimMostUnits) : listed;
}

const SimLineUnit& SimLine::UnitAt(int index) const
{
    static const SimLineUnit sensor, bootloader{true, {}, {}, {}};
    if (index < static_cast<int>(options_.units.size())) return options_.units[static_cast<std::size_t>(index)];
    return index % 2 == 1 ? bootloader : sensor;
}

std::shared_ptr<SimSensorMemory> SimLine::Memory(int index)
{
    if (index < 0 || index >= Count()) return nullptr;
    std::lock_guard<std::mutex> hold(memoriesLock_);
    std::shared_ptr<SimSensorMemory>& memory = memories_[static_cast<std::size_t>(index)];
    if (!memory) {
        const SimLineUnit& unit = UnitAt(index);
        std::string serial = SimSerialNumber(index + 1);
        memory =
            unit.bootloader ? SimSensorMemory::ForBootloaderOnly(serial) : std::make_shared<SimSensorMemory>(serial);
        memory->faults = unit.faults;
        memory->bootFaults = unit.bootFaults;
    }
    return memory;
}

std::unique_ptr<SimDevice> SimLine::Arrival(int index)
{
    std::shared_ptr<SimSensorMemory> memory = Memory(index);
    if (!memory) return nullptr;
    std::unique_ptr<SimDevice> model;
    if (UnitAt(index).bootloader)
        model = std::make_unique<SimBootloader>(memory);
    else
        model = std::make_unique<SimSensor>(memory);
    return std::make_unique<Unit>(shared_from_this(), index, std::move(model), true);
}

std::shared_ptr<SimLine> StartLine(SimBus& bus, SimLineOptions options)
{
    auto line = std::make_shared<SimLine>(std::move(options));
    // All taken before any is plugged in: from then on the bus runs them
    // and may take the next arrival.
    std::vector<std::unique_ptr<SimDevice>> firsts;
    for (int port = 0; port < std::max(line->options_.ports, 1); ++port)
        if (std::unique_ptr<SimDevice> first = line->NextArrival()) firsts.push_back(std::move(first));
    for (std::unique_ptr<SimDevice>& first : firsts) {
        SimFaults faults = first->ArrivalFaults();
        bus.Plug(std::move(first), faults);
    }
    return line;
}
