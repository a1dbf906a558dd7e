// The sensor's command protocol: one 64-byte command, one 64-byte reply,
// each sealed with a CRC-32, and the records they carry. The layouts are the
// wire's, little-endian, byte for byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "usb/WireFormat.h"

static_assert(std::endian::native == std::endian::little, "the records are little-endian wire layouts");

constexpr std::size_t FrameSize = ReportPayloadSize; // one report
constexpr std::size_t FrameCrcOffset = 60;           // CRC-32 of bytes 0..59
constexpr std::size_t FramePayloadOffset = 2;

enum SensorCommand : std::uint16_t {
    CmdGetStatus = 0x18EA,
    CmdGetSettings = 0xC1A6,
    CmdSetSettings = 0x5B58,
    CmdGetCalibration = 0x3C36,
    CmdSetCalibration = 0x2E13,
    CmdEnterBootloader = 0x128F,
};

// A reply carries the bitwise complement of its request's command word.
constexpr std::uint16_t ReplyWord(std::uint16_t command)
{
    return static_cast<std::uint16_t>(~command);
}

struct CommandFrame {
    std::uint8_t bytes[FrameSize] = {};

    // A request for `command` with a zero payload.
    static CommandFrame For(std::uint16_t command);
    std::uint16_t Command() const { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
    void SetCommand(std::uint16_t command);
    std::uint32_t StoredCrc() const;
    // CRC-32 of bytes 0..59.
    std::uint32_t ComputedCrc() const;
    // Stores ComputedCrc() in bytes 60..63.
    void Seal();
    bool CrcValid() const { return StoredCrc() == ComputedCrc(); }
};

enum SensorMode : std::uint8_t {
    ModeTransmitter = 0,
    ModeSwitch = 1,
    ModeConstantCurrent = 2,
};

constexpr std::uint16_t SettingsLayoutVersion = 0x0103;
constexpr std::uint16_t CalibrationLayoutVersion = 2;
constexpr std::uint16_t FlagFahrenheit = 0x0001;
constexpr std::size_t NameSize = 16; // at most 15 characters and a NUL

// Temperatures in hundredths of a degree Celsius, factors in 1/100000,
// currents in microamperes.
struct __attribute__((packed)) SettingsRecord {
    std::uint16_t LayoutVersion;
    std::uint16_t Flags; // bit 0: the user works in Fahrenheit; the rest carried through
    std::int16_t Jto;    // sensor offset
    std::int32_t Jtf;    // sensor factor
    std::int16_t Tt1;    // transmitter minimum temperature
    std::int16_t Tt2;    // transmitter maximum temperature
    std::int16_t St;     // switch temperature
    std::uint16_t Ht;    // switch hysteresis
    std::uint8_t SwitchInv;
    std::uint8_t Mode; // SensorMode
    std::uint16_t ConstantCurrent;
    char Name[NameSize];
    std::uint32_t Crc; // CRC-32 of bytes 0..37

    std::uint32_t ComputedCrc() const;
    // Stamps the layout version and the CRC.
    void Seal();
};
static_assert(sizeof(SettingsRecord) == 42);

struct __attribute__((packed)) CalibrationRecord {
    std::uint16_t LayoutVersion;
    std::int16_t CurrentOffset; // microamperes
    std::int32_t CurrentFactor; // 1/100000
    std::uint32_t Crc;          // CRC-32 of bytes 0..7

    std::uint32_t ComputedCrc() const;
    void Seal();
};
static_assert(sizeof(CalibrationRecord) == 12);

constexpr std::size_t FirmwareTextSize = 42;

// The reply payload of CmdGetStatus, from frame byte 2.
struct __attribute__((packed)) StatusReply {
    char FirmwareText[FirmwareTextSize]; // NUL-terminated unless it fills the field
    std::uint32_t DeviceId;
    float Temperature;         // degrees Celsius
    std::uint16_t LoopCurrent; // microamperes
    std::uint8_t SensorError;  // not 0: Temperature is not valid
    std::uint8_t Reserved[5];
};
static_assert(sizeof(StatusReply) == 58);

// Records in and out of a frame's payload (frame bytes 2..).
SettingsRecord SettingsFrom(const CommandFrame& frame);
CalibrationRecord CalibrationFrom(const CommandFrame& frame);
StatusReply StatusFrom(const CommandFrame& frame);
void PutSettings(CommandFrame& frame, const SettingsRecord& settings);
void PutCalibration(CommandFrame& frame, const CalibrationRecord& calibration);
void PutStatus(CommandFrame& frame, const StatusReply& status);
