/*
 * Plays a temperature sensor that answers host reports. A request whose frame CRC holds is
 * dispatched by its command word; the handlers fill a reply from the memory, from a fresh
 * measurement or not at all, and one common last step counts the reply, applies the scripted
 * faults and sends it. Settings, calibration, flash and the reply count live in shared memory that
 * is handed on to the bootloader, so they outlive a restart. The switch state and the leaving flag
 * belong to the device object and start afresh with each new one.
 */
#include "sim/SimSensor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#include "firmware/FirmwareImage.h"
#include "sim/ScriptedDevice.h"
#include "support/Crc32.h"
#include "support/NumberText.h"
#include "usb/USBinterface.h"

namespace {

// Jtf and CurrentFactor are whole numbers in steps of 1/100000: 100000 leaves a value as it is,
// 101000 raises it by one percent.
constexpr double FactorOne = 100000.0;

// Swing and wobble of the room temperature: under a degree over minutes,
// a few hundredths over seconds.
constexpr double SwingAmplitude = 0.6;
constexpr double SwingPeriodSeconds = 600.0;
constexpr double WobbleAmplitude = 0.05;
constexpr double WobblePeriodSeconds = 13.0;

// Rounds and clamps in floating point first, so that no value is out of
// range for the conversion.
std::uint16_t Microamps(double value, double low, double high)
{
    // std::clamp would hand a NaN through, since every comparison with it is false, and
    // std::lround has no defined result for one.
    if (std::isnan(value)) value = low; // only a NaN test temperature gets here
    return static_cast<std::uint16_t>(std::lround(std::clamp(value, low, high)));
}

} // namespace

// The id is computed from the member, not from the parameter, which has been moved from by then;
// this relies on serial being declared before deviceId. The same serial number always gives the
// same id, and so the same temperature curve.
SimSensorMemory::SimSensorMemory(std::string serialNumber)
    : serial(std::move(serialNumber)), firmwareText(SimSensorFirmwareText),
      deviceId(Crc32(0, serial.data(), serial.size())),
      flash(MakeFirmwareImage(MadeUpFirmwarePayload(), SimSensorFirmwareText))
{
    settings.Flags = 0;
    settings.Jto = 0;
    settings.Jtf = 100000;
    settings.Tt1 = 0;
    settings.Tt2 = 10000;
    // Temperatures are in hundredths of a degree: with these two values the switch goes on at
    // 25.00 and off below 24.00.
    settings.St = 2500;
    settings.Ht = 100;
    settings.SwitchInv = 0;
    settings.Mode = ModeTransmitter;
    settings.ConstantCurrent = 12000;
    std::memcpy(settings.Name, "HXR820B", sizeof "HXR820B");
    settings.Seal();

    calibration.CurrentOffset = 0;
    calibration.CurrentFactor = 100000;
    calibration.Seal();
}

std::shared_ptr<SimSensorMemory> SimSensorMemory::ForBootloaderOnly(std::string serialNumber)
{
    auto memory = std::make_shared<SimSensorMemory>(std::move(serialNumber));
    // Only the flash is replaced; settings and calibration keep their factory defaults for the
    // firmware that is burnt later.
    memory->flash.assign(FirmwareImageSize, 0xFF);
    return memory;
}

SimSensor::SimSensor(std::string serial) : memory_(std::make_shared<SimSensorMemory>(std::move(serial))) {}

SimSensor::SimSensor(std::shared_ptr<SimSensorMemory> memory)
    : memory_(memory ? std::move(memory) : std::make_shared<SimSensorMemory>(std::string()))
{}

void SimSensor::SetBootloaderFactory(SimBootloaderFactory factory)
{
    memory_->bootloaderFactory = std::move(factory);
}

SimIdentity SimSensor::Identity() const
{
    return {HxrVendorId, SensorProductId, "HXR820B", "Brimvale", memory_->serial};
}

double SimSensor::RawTemperature(std::uint64_t micros, std::uint32_t phaseSeed)
{
    constexpr double TwoPi = 2.0 * std::numbers::pi;
    double seconds = static_cast<double>(micros) / 1e6;
    // Seeds that agree modulo 1024 share a curve. Seed 256 is a quarter turn, so at time 0 the
    // result is 21.5 + 0.6 - 0.05 = 22.05.
    double phase = TwoPi * static_cast<double>(phaseSeed % 1024) / 1024.0;
    return SimRoomTemperature + SwingAmplitude * std::sin(TwoPi * seconds / SwingPeriodSeconds + phase) +
           WobbleAmplitude * std::sin(TwoPi * seconds / WobblePeriodSeconds + 3.0 * phase);
}

SimSensor::Reading SimSensor::Measure(std::uint64_t micros)
{
    const SettingsRecord& s = memory_->settings;
    const CalibrationRecord& c = memory_->calibration;
    Reading reading{};
    double current;
    // A broken sensor skips OutputMicroamps, so the switch keeps its state until the break is
    // over.
    if (memory_->faults.sensorBreak) {
        reading.temperature = std::numeric_limits<float>::quiet_NaN();
        reading.sensorError = 1;
        // A fixed current does not depend on the sensor.
        current = s.Mode == ModeConstantCurrent ? s.ConstantCurrent : SimSensorFaultMicroamps;
    } else {
        double raw =
            memory_->fixedRawTemperature ? *memory_->fixedRawTemperature : RawTemperature(micros, memory_->deviceId);
        // Jto is in hundredths of a degree and is added after the scaling: raw 21.5 with Jtf
        // 101000 and Jto 50 gives 21.715 + 0.5 = 22.215.
        double celsius = raw * s.Jtf / FactorOne + s.Jto / 100.0;
        reading.temperature = static_cast<float>(celsius);
        current = OutputMicroamps(celsius * 100.0);
    }
    // The calibration applies to every current, the fault level included: 3600 with factor 101000
    // and offset 10 becomes 3646.
    double out = current * c.CurrentFactor / FactorOne + c.CurrentOffset;
    reading.loopCurrent = Microamps(out, 0.0, 65535.0);
    return reading;
}

std::uint16_t SimSensor::OutputMicroamps(double hundredths)
{
    const SettingsRecord& s = memory_->settings;
    switch (s.Mode) {
    case ModeTransmitter: {
        if (s.Tt2 <= s.Tt1) return SimSensorLowMicroamps; // no span to scale over
        double span = static_cast<double>(s.Tt2) - s.Tt1;
        // The fraction leaves 0 to 1 when the temperature is outside the span: -500 hundredths on
        // a span of 0 to 10000 gives -0.05. The bounds below then hold the current.
        double current = 1000.0 * LoopMilliampsAt((hundredths - s.Tt1) / span);
        return Microamps(current, SimSensorLowMicroamps, SimSensorHighMicroamps);
    }
    case ModeSwitch:
        // Between the two thresholds neither branch runs and the last state stays. With St 2500
        // and Ht 100, 2450 reads as on when coming from above and as off when coming from below.
        if (hundredths >= s.St)
            switchOn_ = true;
        else if (hundredths < static_cast<double>(s.St) - s.Ht)
            switchOn_ = false;
        // The inversion flips only the output; switchOn_ keeps its meaning, so changing SwitchInv
        // takes effect without a new threshold crossing.
        return switchOn_ != (s.SwitchInv != 0) ? SimSensorSwitchOnMicroamps : SimSensorSwitchOffMicroamps;
    case ModeConstantCurrent:
        return s.ConstantCurrent;
    default:
        return SimSensorFaultMicroamps; // a mode the firmware does not know: signal a fault
    }
}

void SimSensor::OnHostReport(const std::uint8_t* payload64, SimContext& ctx)
{
    if (leaving_) return;
    CommandFrame request;
    std::memcpy(request.bytes, payload64, FrameSize);
    // A damaged or unknown request gets no answer: the host times out.
    if (!request.CrcValid()) return;

    CommandFrame reply;
    std::uint32_t processing = SimSensorReadMicros;
    switch (request.Command()) {
    case CmdGetStatus: {
        Reading reading = Measure(ctx.NowMicros());
        StatusReply status{};
        const std::string& text = memory_->firmwareText;
        // The text is cut to the field size, and a shorter one is followed by the zeros of the
        // initialised status.
        std::memcpy(status.FirmwareText, text.data(), std::min(text.size(), FirmwareTextSize));
        status.DeviceId = memory_->deviceId;
        status.Temperature = reading.temperature;
        status.LoopCurrent = reading.loopCurrent;
        status.SensorError = reading.sensorError;
        PutStatus(reply, status);
        break;
    }
    case CmdGetSettings:
        PutSettings(reply, memory_->settings);
        break;
    case CmdGetCalibration:
        PutCalibration(reply, memory_->calibration);
        break;
    case CmdSetSettings: {
        SettingsRecord settings = SettingsFrom(request);
        // The record carries its own CRC besides the frame's. A refusal returns before Answer, so
        // it is silent and does not advance the reply count.
        if (settings.Crc != settings.ComputedCrc() || settings.LayoutVersion != SettingsLayoutVersion) return;
        // The reply is the same whether or not the record was stored; only reading it back shows
        // the difference.
        if (!memory_->faults.forgetWrites) memory_->settings = settings;
        processing = SimSensorWriteMicros;
        break;
    }
    case CmdSetCalibration: {
        CalibrationRecord calibration = CalibrationFrom(request);
        if (calibration.Crc != calibration.ComputedCrc() || calibration.LayoutVersion != CalibrationLayoutVersion)
            return;
        if (!memory_->faults.forgetWrites) memory_->calibration = calibration;
        processing = SimSensorWriteMicros;
        break;
    }
    case CmdEnterBootloader: {
        // Set before the reply is made, this shuts out later requests only: the reply to this one
        // is normally due after 300 microseconds, long before the sensor leaves at 50000.
        leaving_ = true;
        const SimBootloaderFactory& factory = memory_->bootloaderFactory;
        ctx.Replug(factory ? factory(memory_) : std::make_unique<SimBootloader>(memory_), SimSensorLeaveMicros,
                   SimSensorAbsentMicros);
        break;
    }
    default:
        return;
    }
    Answer(request.Command(), reply, processing, ctx);
}

void SimSensor::Answer(std::uint16_t command, CommandFrame& reply, std::uint32_t processingMicros, SimContext& ctx)
{
    // Counted before the drop test, so a dropped reply uses up its number and the first reply is
    // number 1.
    std::uint32_t number = ++memory_->repliesMade;
    const SimSensorFaults& faults = memory_->faults;
    if (number == faults.dropReplyAt) return;

    // The word must be in place before sealing, and the CRC is damaged only afterwards, or sealing
    // would repair it.
    reply.SetCommand(number == faults.wrongWordAt ? command : ReplyWord(command));
    reply.Seal();
    if (number == faults.corruptCrcAt) reply.bytes[FrameCrcOffset] ^= 0xFF;

    if (faults.chatter) {
        Reading reading = Measure(ctx.NowMicros());
        std::string text = reading.sensorError ? "T=ERR" : "T=" + FixedText(reading.temperature, 2);
        ctx.Send(ScriptedDevice::TextReport(text).data());
        ctx.Send(ScriptedDevice::StatusReport().data());
    }

    std::uint32_t delay = processingMicros;
    // The sum stops at the largest value instead of wrapping: 300 plus a lateMicros of 4294967295
    // would otherwise come out as 299, earlier than a normal reply.
    if (number == faults.lateReplyAt)
        delay = faults.lateMicros > UINT32_MAX - delay ? UINT32_MAX : delay + faults.lateMicros;
    ctx.Send(reply.bytes, delay);
}
