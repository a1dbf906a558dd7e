// A sensor on the fake backend (tests/usb/FakeHid.h) that answers each
// command frame as the test's function says: a reply, at once or later on
// virtual time, or none. Enough device for the exchanges and what is built
// on them, without the simulator above them.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sensor/SensorProtocol.h"
#include "tests/usb/FakeHid.h"
#include "usb/USBinterfaceHID.h"

struct SensorAnswer {
    std::optional<CommandFrame> reply; // none: the request goes unanswered
    std::uint64_t delayMicros = 0;
};

class AnsweringSensor {
public:
    using Answerer = std::function<SensorAnswer(const CommandFrame& request)>;

    explicit AnsweringSensor(const std::string& serial = "SIM0001") : transport_(WithSensor(backend_, serial)) {}

    // From now on, on every handle opened.
    void Answer(Answerer answer) { answer_ = std::move(answer); }

    // The sensor found afresh (a new handle, as after a replug), nullptr
    // when it cannot be. Replies queued for an earlier handle go with it.
    [[nodiscard]] std::unique_ptr<UsbDevice> Find()
    {
        std::unique_ptr<UsbDevice> device = FindDevice();
        FakeHandle* handle = backend_.Handle(Path);
        if (!device || !handle) return device;
        handle->onWrite = [this, handle](const std::vector<std::uint8_t>& report) {
            CommandFrame request;
            std::memcpy(request.bytes, report.data() + 1, std::min(report.size() - 1, FrameSize));
            requests_.push_back(request);
            SensorAnswer answer = answer_ ? answer_(request) : SensorAnswer{};
            if (!answer.reply) return;
            FakeHandle::Read read =
                FakeHandle::Reports({std::vector<std::uint8_t>(answer.reply->bytes, answer.reply->bytes + FrameSize)});
            read.atMicros = transport_.Clock().NowMicros() + answer.delayMicros;
            handle->reads.push_back(std::move(read));
        };
        return device;
    }

    // Every request the sensor was sent, in order.
    const std::vector<CommandFrame>& Requests() const { return requests_; }
    TransportOn& Transport() { return transport_; }

private:
    static constexpr const char* Path = "fake-sensor";

    static FakeBackend& WithSensor(FakeBackend& backend, const std::string& serial)
    {
        FakeInterface info;
        info.path = Path;
        info.serial = serial;
        backend.interfaces = {info};
        return backend;
    }

    FakeBackend backend_;
    TransportOn transport_;
    Answerer answer_;
    std::vector<CommandFrame> requests_;
};
