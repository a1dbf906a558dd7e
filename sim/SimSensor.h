// A simulated HXR820B sensor on the simulated bus: it answers the command
// protocol as the real one does, measures a temperature that drifts on
// simulated time, drives the loop current that its settings imply, and on
// request restarts into its bootloader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sensor/CurrentLoop.h"
#include "sensor/SensorProtocol.h"
#include "sim/SimBootloader.h"
#include "sim/SimBus.h"

// Processing times: reads and the status come from RAM, the two writes wait
// for an EEPROM write.
constexpr std::uint32_t SimSensorReadMicros = 300;
constexpr std::uint32_t SimSensorWriteMicros = 5000;
// After CmdEnterBootloader the sensor leaves the bus this long after the
// request, and its bootloader appears this long after that.
constexpr std::uint32_t SimSensorLeaveMicros = 50000;
constexpr std::uint32_t SimSensorAbsentMicros = 300000;

// Loop-current levels in microamperes, before the calibration.
constexpr std::uint16_t SimSensorFaultMicroamps = 3600; // a broken sensor, below the live range (NAMUR style)
constexpr std::uint16_t SimSensorLowMicroamps = 3800;   // transmitter floor, also for an empty span
constexpr std::uint16_t SimSensorHighMicroamps = 20500; // transmitter ceiling
constexpr std::uint16_t SimSensorSwitchOffMicroamps = LoopLowMicroamps;
constexpr std::uint16_t SimSensorSwitchOnMicroamps = LoopHighMicroamps;

constexpr char SimSensorFirmwareText[] = "2.04 12.11.2026";
// The middle of the simulated room temperature, degrees Celsius.
constexpr double SimRoomTemperature = 21.5;

struct SimSensorMemory;

// Makes the device that a sensor restarts into when asked for its bootloader.
// It gets the sensor's memory; a factory must not keep that memory itself
// (the memory holds the factory).
using SimBootloaderFactory = std::function<std::unique_ptr<SimDevice>(std::shared_ptr<SimSensorMemory>)>;

// Faults of one simulated sensor. Reply counts are 1-based over every reply
// the sensor makes (requests it stays silent on do not count); 0 means never.
struct SimSensorFaults {
    bool sensorBreak = false;       // SensorError 1, Temperature NaN, the fault current
    std::uint32_t corruptCrcAt = 0; // that reply's frame CRC is wrong
    std::uint32_t wrongWordAt = 0;  // that reply carries the request's own word (sealed)
    std::uint32_t dropReplyAt = 0;  // that request is carried out but not answered
    std::uint32_t lateReplyAt = 0;  // that reply is sent lateMicros after its processing time
    std::uint32_t lateMicros = 0;
    bool chatter = false;      // a device-text and a status report before every reply
    bool forgetWrites = false; // writes are answered but not stored (a worn-out EEPROM)
};

// What belongs to one sensor rather than to one run of its firmware: the
// EEPROM, flash and identity, which outlive a restart (into the bootloader
// and back), and the device's faults and test settings. Tests and the demo
// mode may change it between exchanges.
struct SimSensorMemory {
    // Factory defaults for a sensor with this serial number; its flash holds
    // a valid (made-up) image whose version text is the firmware text.
    explicit SimSensorMemory(std::string serialNumber);
    // The same with an erased flash (all 0xFF, not valid): a device that
    // starts as a bare bootloader.
    static std::shared_ptr<SimSensorMemory> ForBootloaderOnly(std::string serialNumber);

    std::string serial;
    SettingsRecord settings{};
    CalibrationRecord calibration{};
    std::string firmwareText; // at most FirmwareTextSize bytes reach the status
    std::uint32_t deviceId = 0;
    // The program memory, FirmwareImageSize bytes. The bootloader burns it and
    // sets firmwareText from it when it boots the firmware.
    std::vector<std::uint8_t> flash;

    SimSensorFaults faults;
    std::uint32_t repliesMade = 0; // what the fault counts compare with
    SimBootloaderFaults bootFaults;
    SimBootCounters bootCounters;

    // Replaces the drifting raw temperature (degrees Celsius), so tests can
    // check the output rules exactly.
    std::optional<float> fixedRawTemperature;
    // Empty: SimBootloader. Kept here so that a sensor the bootloader
    // boots again restarts into the same kind of bootloader.
    SimBootloaderFactory bootloaderFactory;
};

class SimSensor final : public SimDevice {
public:
    // A sensor with factory-default memory.
    explicit SimSensor(std::string serial);
    // A sensor (re)started on existing memory; a null one is taken as fresh
    // memory with an empty serial number.
    explicit SimSensor(std::shared_ptr<SimSensorMemory> memory);

    const std::shared_ptr<SimSensorMemory>& Memory() const { return memory_; }
    // Stored in the memory (see SimSensorMemory::bootloaderFactory).
    void SetBootloaderFactory(SimBootloaderFactory factory);

    SimIdentity Identity() const override;
    void OnHostReport(const std::uint8_t* payload64, SimContext& ctx) override;

    // The raw temperature at a simulated time, degrees Celsius: room
    // temperature with a slow swing over minutes and a small faster wobble;
    // `phaseSeed` (the device id) keeps several sensors apart.
    static double RawTemperature(std::uint64_t micros, std::uint32_t phaseSeed);

private:
    struct Reading {
        float temperature;
        std::uint16_t loopCurrent;
        std::uint8_t sensorError;
    };
    // Measures at `micros`; moves the switch state.
    Reading Measure(std::uint64_t micros);
    std::uint16_t OutputMicroamps(double hundredths);
    void Answer(std::uint16_t command, CommandFrame& reply, std::uint32_t processingMicros, SimContext& ctx);

    std::shared_ptr<SimSensorMemory> memory_;
    bool switchOn_ = false; // RAM: a restart starts with the switch off
    bool leaving_ = false;  // on the way to the bootloader: deaf
};
