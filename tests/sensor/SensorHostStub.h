// A window stand-in for protocol tests: holds the device, records what the
// protocol asks of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sensor/SensorExchange.h"
#include "usb/USBinterfaceHID.h"

// Keeps the protocol's requests in calls in the order made, so a test can compare the whole
// sequence. The unit is kept as state as well, so a later Fahrenheit() gives what ApplyUnit set.
class RecordingWindow final : public SensorHost {
public:
    std::unique_ptr<UsbDevice> device;
    bool fahrenheit = false;
    std::vector<std::string> calls;

    UsbDevice* Connection() override { return device.get(); }
    // Destroys the device, so a pointer got from Connection() dangles afterwards.
    void Disconnect() override
    {
        calls.push_back("Disconnect");
        device.reset();
    }
    bool Fahrenheit() const override { return fahrenheit; }
    void ApplyUnit(bool f) override
    {
        calls.push_back(f ? "ApplyUnit(F)" : "ApplyUnit(C)");
        fahrenheit = f;
    }
    void FillForm() override { calls.push_back("FillForm"); }
    void ShowCommunicationError() override { calls.push_back("ShowCommunicationError"); }
};
