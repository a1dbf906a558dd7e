/*
 * Models a device whose answer to a host report comes from an exchangeable handler, or is an echo
 * when none is set. For each report the bus's context is wrapped so that whatever the handler
 * sends is delayed by the processing time, while clock, timer and departure pass straight through.
 * The static functions supply ready-made reports and handlers.
 */
#include "sim/ScriptedDevice.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "usb/WireFormat.h"

namespace {

// Adds the device's processing time to every report sent through it.
class ProcessingContext final : public SimContext {
public:
    ProcessingContext(SimContext& bus, std::uint32_t processingMicros) : bus_(bus), processingMicros_(processingMicros)
    {}

    std::uint64_t NowMicros() const override { return bus_.NowMicros(); }
    void Send(const std::uint8_t* payload64, std::uint32_t delayMicros) override
    {
        // Saturates instead of wrapping: with 300 us of processing, a delay of UINT32_MAX - 100
        // would otherwise come out as 199 us.
        std::uint32_t total =
            delayMicros > UINT32_MAX - processingMicros_ ? UINT32_MAX : delayMicros + processingMicros_;
        bus_.Send(payload64, total);
    }
    void WakeAt(std::uint64_t whenMicros) override { bus_.WakeAt(whenMicros); }
    void Replug(std::unique_ptr<SimDevice> next, std::uint32_t afterMicros, std::uint32_t absentMicros) override
    {
        bus_.Replug(std::move(next), afterMicros, absentMicros);
    }

private:
    SimContext& bus_;
    std::uint32_t processingMicros_;
};

ScriptedDevice::Report WithKind(std::uint16_t kind)
{
    ScriptedDevice::Report report{};
    report[0] = static_cast<std::uint8_t>(kind);
    report[1] = static_cast<std::uint8_t>(kind >> 8);
    return report;
}

} // namespace

ScriptedDevice::ScriptedDevice(std::string serial)
    : identity_{HxrVendorId, SensorProductId, "HXR820B", "Brimvale", std::move(serial)}
{}

void ScriptedDevice::OnHostReport(const std::uint8_t* payload64, SimContext& ctx)
{
    // Lives only for this call, so a handler must not keep its context. A new processing time
    // counts from the next host report.
    ProcessingContext processing(ctx, processingMicros_);
    SimContext& context = processing;
    if (handler_)
        handler_(payload64, context);
    else
        context.Send(payload64);
}

ScriptedDevice::Report ScriptedDevice::TextReport(const std::string& text)
{
    Report report = WithKind(KindDeviceText);
    // A text of 62 bytes or more fills the report and leaves no NUL.
    std::memcpy(report.data() + 2, text.data(), std::min(text.size(), report.size() - 2));
    return report;
}

ScriptedDevice::Report ScriptedDevice::StatusReport()
{
    return WithKind(KindStatusReport);
}

ScriptedDevice::Handler ScriptedDevice::Burst(std::uint32_t count)
{
    return [count](const std::uint8_t* payload64, SimContext& ctx) {
        Report report;
        std::memcpy(report.data(), payload64, report.size());
        for (std::uint32_t i = 0; i < count; ++i) {
            // Overwrites bytes 60..63 of the copy, so copy 258 ends in 02 01 00 00.
            for (int b = 0; b < 4; ++b) report[60 + b] = static_cast<std::uint8_t>(i >> (8 * b));
            ctx.Send(report.data());
        }
    };
}

ScriptedDevice::Handler ScriptedDevice::Stalled()
{
    // The bus completes the host's write before it calls the handler, so the host sees a good
    // write and then silence.
    return [](const std::uint8_t*, SimContext&) {};
}

ScriptedDevice::Handler ScriptedDevice::VanishAt(std::uint32_t hostReport)
{
    // The count is part of the closure, so a copy of the handler counts on its own.
    return [hostReport, seen = std::uint32_t{0}](const std::uint8_t* payload64, SimContext& ctx) mutable {
        if (++seen == hostReport)
            ctx.Replug(nullptr, 0, 0);
        else
            ctx.Send(payload64);
    };
}
