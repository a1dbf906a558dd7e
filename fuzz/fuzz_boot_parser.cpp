// The bootloader link's reply parser over arbitrary input streams: packets
// found must fit their buffer; nothing may crash or hang.
#include <cstdint>

#include "firmware/AvrTargetController.h"
#include "tests/usb/FakeHid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FakeBackend backend;
    FakeInterface info = OneFakeDevice::Named("boot");
    backend.interfaces = {info};
    TransportOn transport(backend);
    AvrTargetController link;
    if (!link.Connect()) __builtin_trap();
    FakeHandle* handle = backend.Handle("boot");
    FakeHandle::Read read;
    for (std::size_t at = 0; at < size; at += 64) {
        read.data.push_back(0);
        for (std::size_t i = 0; i < 64; ++i) read.data.push_back(at + i < size ? data[at + i] : 0);
    }
    handle->reads.push_back(read);
    BootPacket packet;
    for (int calls = 0; calls < 200; ++calls) {
        int result = link.ReceivePacket(packet, 5);
        if (result == LinkTimeout) break;
        if (packet.length > BootMaxData) __builtin_trap();
    }
    link.Close();
    return 0;
}
