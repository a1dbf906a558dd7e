// Device reports through the reading chain: any byte counts and contents
// must be sorted or refused without fault, and only ordinary reports may
// reach a receiver.
#include <cstdint>
#include <cstring>

#include "tests/usb/FakeHid.h"
#include "usb/USBinterfaceHID.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    OneFakeDevice fake;
    UsbDevice* device = fake.device.get();
    FakeHandle* handle = fake.handle;
    if (!device || !handle) __builtin_trap();

    // Each chunk: a length byte (times 32, up to 8160 bytes) and that many
    // bytes of completed read.
    std::size_t at = 0;
    while (at < size) {
        std::size_t length = std::min<std::size_t>(std::size_t(data[at]) * 32, size - at - 1);
        handle->reads.push_back({0, std::vector<std::uint8_t>(data + at + 1, data + at + 1 + length)});
        at += 1 + length;
        while (SleepEx(1, true)) {}
        Report report;
        while (device->ReceiveReports(report.data(), 1, 0, -1)) {
            std::uint16_t kind = static_cast<std::uint16_t>(report[1] | report[2] << 8);
            if (kind == KindDeviceText || kind == KindStatusReport) __builtin_trap();
        }
        for (const std::string& line : device->TextLines())
            if (line.size() > TextLineMax) __builtin_trap();
    }
    return 0;
}
