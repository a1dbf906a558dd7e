// The HXR820B's bootloader on the simulated bus: it speaks the packet
// protocol of firmware/BootProtocol.h, keeps the flash in the sensor's memory
// (SimSensorMemory), reports it in its TargetInfo, burns it block by block
// and boots the firmware in it, coming back as a SimSensor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/BootProtocol.h"
#include "sim/SimBus.h"

struct SimSensorMemory;

// Processing times. A block is two 128-byte AVR pages, each erased and
// written in about 4.5 ms; everything else runs from RAM.
constexpr std::uint32_t SimBootFlashBlockMicros = 9000;
constexpr std::uint32_t SimBootReplyMicros = 300;
// After CmdBoot or CmdStartUser the bootloader leaves the bus this long after
// its ACKN was asked for, and the started device appears this long after that.
constexpr std::uint32_t SimBootLeaveMicros = 50000;
constexpr std::uint32_t SimBootAbsentMicros = 300000;

constexpr char SimBootTargetText[] = "HXR820B boot 1.3\n";
// The type of the ACKN that wrongTypeAt sends instead.
constexpr std::uint16_t SimBootWrongAckType = ACKN + 1;

// Faults of one simulated bootloader, kept in the sensor's memory so that
// they outlive restarts. Counts are 1-based over the memory's life (see
// SimBootCounters) so that a fault hits once, not again on every retry;
// 0 means never.
struct SimBootloaderFaults {
    bool silent = false;                     // takes every packet, answers none and does nothing
    std::uint32_t holdsBeforeTargetInfo = 0; // CmdTargetInfo goes unanswered until this many CmdHoldBootloader
    std::uint32_t wrongSequenceAt = 0;       // the ACKN to that packet carries the next sequence number
    std::uint32_t wrongTypeAt = 0;           // the ACKN to that packet has type SimBootWrongAckType
    std::uint32_t corruptCrcAt = 0;          // that reply's frame CRC is wrong
    // That block's ACKN is held back and sent right after the next packet's
    // (the first block of a batch: the batch's two ACKNs come swapped).
    std::uint32_t swapAcksAtBlock = 0;
    // When that block arrives the bootloader leaves the bus at once, without
    // writing or answering it. With unplugAbsentMicros 0 it stays away (a
    // pulled cable); otherwise it comes back as the bootloader that long
    // after (a reset).
    std::uint32_t unplugAtBlock = 0;
    std::uint32_t unplugAbsentMicros = 0;
    // The same when that CmdTargetInfo (an attempt asks twice before its
    // burn and once to verify it) or that CmdBoot or CmdStartUser arrives,
    // except that what comes back is what a power-up starts: the firmware
    // when the flash holds a valid one, else the bootloader.
    std::uint32_t unplugAtTargetInfo = 0;
    std::uint32_t unplugAtBoot = 0;
    std::uint32_t badByteAtBlock = 0; // that block is written with its first byte inverted, and acknowledged
};

// What the fault counts compare with. Tests may reset them.
struct SimBootCounters {
    std::uint32_t packets = 0;     // packets with a good CRC
    std::uint32_t replies = 0;     // ACKNs made, held back or not
    std::uint32_t blocks = 0;      // CmdFlashBlock packets
    std::uint32_t holds = 0;       // CmdHoldBootloader packets
    std::uint32_t targetInfos = 0; // CmdTargetInfo packets
    std::uint32_t boots = 0;       // CmdBoot and CmdStartUser packets
};

class SimBootloader final : public SimDevice {
public:
    // A bare bootloader: fresh memory with this serial number and an erased
    // flash (SimSensorMemory::ForBootloaderOnly).
    explicit SimBootloader(std::string serial);
    // The bootloader of a sensor, on the sensor's memory; a null one is
    // taken as a bare bootloader with an empty serial number.
    explicit SimBootloader(std::shared_ptr<SimSensorMemory> memory);

    const std::shared_ptr<SimSensorMemory>& Memory() const { return memory_; }

    SimIdentity Identity() const override;
    void OnHostReport(const std::uint8_t* payload64, SimContext& ctx) override;

    // The TargetInfo that a flash reports.
    static TargetInfo Describe(const std::vector<std::uint8_t>& flash);

private:
    // Finds frames in the stream of host report bytes, as the host does in
    // the other direction. True when `byte` completed a frame with a good CRC,
    // which is then in `packet`.
    struct Parser {
        enum class Phase { Hunting, Marker, Header, Data, Crc };
        Phase phase = Phase::Hunting;
        std::size_t count = 0;
        std::uint8_t header[BootHeaderSize] = {};
        std::uint32_t crc = 0;
        BootPacket packet;

        bool Feed(std::uint8_t byte);
    };

    void Handle(const BootPacket& packet, SimContext& ctx);
    // Sends (or holds back) the ACKN to `packet` with `data`, after
    // `processingMicros` of work that starts when the previous packet's is done.
    void Acknowledge(const BootPacket& packet, const void* data, std::uint16_t length, std::uint32_t processingMicros,
                     SimContext& ctx, bool holdBack = false);
    void SendReports(const std::vector<std::uint8_t>& reports, std::uint64_t readyMicros, SimContext& ctx);
    // Leaves the bus and comes back as what the flash allows.
    void Restart(SimContext& ctx);
    // Pulled out at once, unanswered: back after unplugAbsentMicros as what
    // the flash allows, or (with 0) never.
    void PullOut(SimContext& ctx);
    // What starts on this memory: the firmware if the flash holds a valid
    // one, else the bootloader again.
    std::unique_ptr<SimDevice> PowerUp();

    std::shared_ptr<SimSensorMemory> memory_;
    Parser parser_;
    std::uint64_t busyUntilMicros_ = 0;
    std::vector<std::uint8_t> heldBack_; // a held-back ACKN's reports
    bool leaving_ = false;               // deaf once it has decided to go
};
