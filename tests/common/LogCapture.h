// Captures log output for a test and restores the previous sink afterwards.
#pragma once

#include "support/Log.h"

#include <cstdint>
#include <string>
#include <vector>

class LogCapture : public LogSink {
public:
    struct Piece {
        std::uint8_t colour;
        std::string text;
    };

    LogCapture() : previous_(SetLogSink(this)) {}
    ~LogCapture() override { SetLogSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void SetColour(std::uint8_t attribute) override { colour_ = attribute; }
    void Write(const char* text, std::size_t length) override
    {
        pieces_.push_back({colour_, std::string(text, length)});
        all_.append(text, length);
    }

    // Everything written, concatenated.
    const std::string& Text() const { return all_; }
    const std::vector<Piece>& Pieces() const { return pieces_; }
    // True when some written text contains `needle`.
    bool Contains(const std::string& needle) const { return all_.find(needle) != std::string::npos; }
    // How often `needle` was written.
    int Count(const std::string& needle) const
    {
        int n = 0;
        for (std::size_t at = all_.find(needle); at != std::string::npos; at = all_.find(needle, at + 1)) ++n;
        return n;
    }
    void Clear()
    {
        pieces_.clear();
        all_.clear();
    }

private:
    LogSink* previous_;
    std::uint8_t colour_ = 0;
    std::vector<Piece> pieces_;
    std::string all_;
};
