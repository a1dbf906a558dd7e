// Sensor replies: arbitrary reports around an arbitrary 64-byte reply, through
// the exchange and the record and status decoding. Nothing may crash or read
// past a field; the pane texts stay within their fields.
#include <cstdint>
#include <cstring>

#include "sensor/SensorExchange.h"
#include "tests/usb/FakeHid.h"

namespace {

class FuzzWindow final : public SensorHost {
public:
    explicit FuzzWindow(std::unique_ptr<UsbDevice>& device) : device_(device) {}
    UsbDevice* Connection() override { return device_.get(); }
    void Disconnect() override { device_.reset(); }
    bool Fahrenheit() const override { return fahrenheit_; }
    void ApplyUnit(bool fahrenheit) override { fahrenheit_ = fahrenheit; }
    void FillForm() override {}
    void ShowCommunicationError() override {}

private:
    std::unique_ptr<UsbDevice>& device_;
    bool fahrenheit_ = false;
};

void CheckTexts(const StatusReply& status)
{
    for (bool fahrenheit : {false, true}) {
        StatusTexts texts = StatusPaneTexts(status, fahrenheit);
        if (texts.identity.size() != 13 || texts.firmware.size() > 5 + FirmwareTextSize) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    // The decoding alone, on the first 64 bytes as a reply frame.
    CommandFrame raw;
    std::memcpy(raw.bytes, data + 1, std::min<std::size_t>(size - 1, FrameSize));
    CheckTexts(StatusFrom(raw));

    // The exchange: the rest comes in as reports of 64 bytes each.
    OneFakeDevice fake;
    FakeHandle::Read reports;
    for (std::size_t at = 1; at < size; at += 64) {
        reports.data.push_back(0);
        std::uint8_t payload[64] = {};
        std::memcpy(payload, data + at, std::min<std::size_t>(64, size - at));
        reports.data.insert(reports.data.end(), payload, payload + 64);
    }
    fake.handle->reads.push_back(reports);
    FuzzWindow window(fake.device);
    SettingsRecord settings{};
    CalibrationRecord calibration{};
    StatusReply status{};
    switch (data[0] % 5) {
    case 0:
        if (GetStatus(window, status)) CheckTexts(status);
        break;
    case 1:
        GetSettings(window, settings);
        break;
    case 2:
        static_cast<void>(GetCalibration(window, calibration)); // any verdict will do
        break;
    case 3:
        SetSettings(window, settings);
        break;
    default:
        SetCalibration(window, calibration);
        break;
    }
    return 0;
}
