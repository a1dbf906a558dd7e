// A device model for transport tests and benchmarks: by default it echoes
// every host report back after its processing time; a handler replaces the
// echo where a test wants other answers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/SimBus.h"
#include "usb/WireFormat.h"

class ScriptedDevice final : public SimDevice {
public:
    using Report = std::array<std::uint8_t, ReportPayloadSize>;
    // Runs for each host report instead of the echo. Everything it sends
    // through `ctx` gets the device's processing time added to its delay.
    // The bus runs it under its lock: it must not call the SimBus.
    using Handler = std::function<void(const std::uint8_t* payload64, SimContext& ctx)>;

    // A sensor's identity (vendor 0x1781, product 0x0C53, "HXR820B" by
    // "Brimvale") with the given serial number.
    explicit ScriptedDevice(std::string serial);

    SimIdentity Identity() const override { return identity_; }
    void SetIdentity(SimIdentity identity) { identity_ = std::move(identity); }
    void SetProcessingMicros(std::uint32_t micros) { processingMicros_ = micros; }
    // An empty handler brings the echo back.
    void SetHandler(Handler handler) { handler_ = std::move(handler); }

    void OnHostReport(const std::uint8_t* payload64, SimContext& ctx) override;

    // A device text line: kind word 0x1006, then the text from byte 2. Up
    // to 62 bytes of it are kept; a shorter text ends with a NUL.
    static Report TextReport(const std::string& text);
    // A status report: kind word 0x1236, the rest zero.
    static Report StatusReport();

    // Answers each host report with `count` copies of it, copy i (from 0)
    // carrying i little-endian in its last four bytes.
    static Handler Burst(std::uint32_t count);
    // Takes host reports and never answers.
    static Handler Stalled();
    // Echoes until the `hostReport`th host report (1-based), on which it
    // pulls itself out without answering.
    static Handler VanishAt(std::uint32_t hostReport);

private:
    SimIdentity identity_;
    std::uint32_t processingMicros_ = 0;
    Handler handler_;
};
