// A simulated bus on virtual time, with helpers that drive one handle
// through the public HidHandle API and record its completions.
#pragma once

#include "sim/ScriptedDevice.h"
#include "sim/SimBus.h"
#include "support/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SimFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t Report = 65;

    struct Completion {
        char tag; // 'R' read, 'W' write
        std::uint32_t error;
        std::uint32_t bytes;
        std::uint64_t at; // virtual time the routine ran
        bool operator==(const Completion&) const = default;
    };
    // A report that came back: its payload's first byte and when it came.
    struct Reply {
        std::uint8_t first;
        std::uint64_t at;
        bool operator==(const Reply&) const = default;
    };

    void TearDown() override { handle_.reset(); }

    // The open handle's identity, as the transport reads it.
    void ExpectIdentity(std::uint16_t vendorId, std::uint16_t productId, const std::string& product,
                        const std::string& manufacturer, const std::string& serial)
    {
        std::uint16_t vendor = 0, productCode = 0;
        ASSERT_TRUE(handle_->GetAttributes(vendor, productCode));
        EXPECT_EQ(vendor, vendorId);
        EXPECT_EQ(productCode, productId);
        std::string text;
        ASSERT_TRUE(handle_->GetProductString(text));
        EXPECT_EQ(text, product);
        ASSERT_TRUE(handle_->GetManufacturerString(text));
        EXPECT_EQ(text, manufacturer);
        ASSERT_TRUE(handle_->GetSerialNumberString(text));
        EXPECT_EQ(text, serial);
    }

    std::string PlugScripted(const std::string& serial, ScriptedDevice::Handler handler = {},
                             std::uint32_t processingMicros = 0, const SimFaults& faults = {})
    {
        auto device = std::make_unique<ScriptedDevice>(serial);
        device->SetHandler(std::move(handler));
        device->SetProcessingMicros(processingMicros);
        return bus_.Plug(std::move(device), faults);
    }
    // Opens `path` as the fixture's handle.
    void OpenHandle(const std::string& path)
    {
        handle_.reset();
        int error = -1;
        handle_ = bus_.Open(path, error);
        ASSERT_TRUE(handle_) << "open failed with " << error;
        EXPECT_EQ(error, 0);
    }

    std::uint64_t Now() { return clock_.NowMicros(); }

    static void Record(std::uint32_t error, std::uint32_t bytes, void* context)
    {
        Tag* tag = static_cast<Tag*>(context);
        tag->test->done_.push_back({tag->name, error, bytes, CurrentClock().NowMicros()});
    }

    // A report of report ID 0 and 64 bytes of `fill`.
    bool StartWrite(std::uint8_t fill)
    {
        out_.assign(Report, fill);
        out_[0] = 0;
        return handle_->StartWrite(out_.data(), Report, Record, &writeTag_);
    }
    bool StartRead(std::uint32_t length = Report)
    {
        in_.assign(length, 0xEE);
        return handle_->StartRead(in_.data(), length, Record, &readTag_);
    }
    // Waits alertably until `count` completions have run in all, or until
    // `maxMicros` of virtual time have passed.
    void WaitFor(std::size_t count, std::uint64_t maxMicros = 1000000)
    {
        std::uint64_t end = Now() + maxMicros;
        while (done_.size() < count && Now() < end) SleepEx(10, true);
    }

    // Writes reports 1..writes one after another and keeps a 65-byte read
    // pending, until `forMicros` have passed; returns the replies. Leaves
    // nothing in flight (and no record of its cancelling).
    std::vector<Reply> Exchange(std::uint8_t writes, std::uint64_t forMicros)
    {
        std::vector<Reply> replies;
        std::uint64_t end = Now() + forMicros;
        std::uint8_t written = 0;
        bool reading = false, writing = false;
        std::size_t seen = done_.size();
        while (Now() < end) {
            if (!reading) reading = StartRead();
            if (!writing && written < writes) writing = StartWrite(++written);
            SleepEx(static_cast<std::uint32_t>((end - Now() + 999) / 1000), true);
            for (; seen < done_.size(); ++seen) {
                const Completion& c = done_[seen];
                if (c.tag == 'W') {
                    writing = false;
                } else {
                    reading = false;
                    if (c.error == 0) replies.push_back({in_[1], c.at});
                }
            }
        }
        if (reading || writing) {
            handle_->CancelIo();
            SleepEx(0, true);
            done_.resize(seen);
        }
        return replies;
    }

    // The `index` stored by ScriptedDevice::Burst in report `n` of the read buffer.
    std::uint32_t BurstIndex(std::size_t n) const
    {
        const std::uint8_t* p = in_.data() + n * Report + 1 + 60;
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }

    struct Tag {
        SimFixture* test;
        char name;
    };

    VirtualClock clock_;
    ScopedClock scoped_{clock_};
    SimBus bus_;
    std::unique_ptr<HidHandle> handle_; // after the bus: gone before it
    std::vector<Completion> done_;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
    Tag readTag_{this, 'R'};
    Tag writeTag_{this, 'W'};
};
