/*
 * Moves the packed records in and out of a frame's payload by plain byte copies, and computes the
 * checksums. Settings and calibration carry a CRC of their own inside the payload, beneath the
 * frame's, so a sender seals the record, puts it into the frame and seals the frame last. The
 * copies check neither CRC nor command word; that is up to the caller.
 */
#include "sensor/SensorProtocol.h"

#include <cstring>

#include "support/Crc32.h"

CommandFrame CommandFrame::For(std::uint16_t command)
{
    CommandFrame frame;
    frame.SetCommand(command);
    return frame;
}

void CommandFrame::SetCommand(std::uint16_t command)
{
    // Low byte first: 0x18EA is stored as EA 18. The CRC covers these bytes, so a change after
    // Seal() makes the frame invalid.
    bytes[0] = static_cast<std::uint8_t>(command);
    bytes[1] = static_cast<std::uint8_t>(command >> 8);
}

std::uint32_t CommandFrame::StoredCrc() const
{
    std::uint32_t crc;
    std::memcpy(&crc, bytes + FrameCrcOffset, sizeof crc);
    return crc;
}

std::uint32_t CommandFrame::ComputedCrc() const
{
    return Crc32(0, bytes, FrameCrcOffset);
}

void CommandFrame::Seal()
{
    std::uint32_t crc = ComputedCrc();
    std::memcpy(bytes + FrameCrcOffset, &crc, sizeof crc);
}

std::uint32_t SettingsRecord::ComputedCrc() const
{
    return Crc32(0, this, offsetof(SettingsRecord, Crc));
}

void SettingsRecord::Seal()
{
    // The version goes in first because the CRC covers it.
    LayoutVersion = SettingsLayoutVersion;
    Crc = ComputedCrc();
}

std::uint32_t CalibrationRecord::ComputedCrc() const
{
    return Crc32(0, this, offsetof(CalibrationRecord, Crc));
}

void CalibrationRecord::Seal()
{
    LayoutVersion = CalibrationLayoutVersion;
    Crc = ComputedCrc();
}

namespace {

template <typename Record>
Record From(const CommandFrame& frame)
{
    Record record;
    std::memcpy(&record, frame.bytes + FramePayloadOffset, sizeof record);
    return record;
}

template <typename Record>
void Put(CommandFrame& frame, const Record& record)
{
    // Bytes behind a shorter record keep their old content. The largest record, StatusReply with
    // 58 bytes, ends at byte 59, just before the CRC.
    std::memcpy(frame.bytes + FramePayloadOffset, &record, sizeof record);
}

} // namespace

SettingsRecord SettingsFrom(const CommandFrame& frame)
{
    return From<SettingsRecord>(frame);
}
CalibrationRecord CalibrationFrom(const CommandFrame& frame)
{
    return From<CalibrationRecord>(frame);
}
StatusReply StatusFrom(const CommandFrame& frame)
{
    return From<StatusReply>(frame);
}
void PutSettings(CommandFrame& frame, const SettingsRecord& settings)
{
    Put(frame, settings);
}
void PutCalibration(CommandFrame& frame, const CalibrationRecord& calibration)
{
    Put(frame, calibration);
}
void PutStatus(CommandFrame& frame, const StatusReply& status)
{
    Put(frame, status);
}
