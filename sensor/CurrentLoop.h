// The 4-20 mA current loop the sensor drives: its levels, and how a
// transmitter maps its temperature span onto it. Qt-free, for every layer
// that draws, simulates or describes the output.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t LoopLowMicroamps = 4000;   // a transmitter at Tt1, a switch off
inline constexpr std::uint16_t LoopHighMicroamps = 20000; // a transmitter at Tt2, a switch on
// The middle between off and on: a switch changes state where its current
// crosses it.
inline constexpr std::uint16_t LoopMiddleMicroamps = (LoopLowMicroamps + LoopHighMicroamps) / 2;

inline constexpr double LoopLowMilliamps = LoopLowMicroamps / 1000.0;
inline constexpr double LoopHighMilliamps = LoopHighMicroamps / 1000.0;
inline constexpr double LoopMiddleMilliamps = LoopMiddleMicroamps / 1000.0;

// The current in mA a transmitter drives at `fraction` of its span (0 at
// Tt1, 1 at Tt2), not held to the output's limits.
constexpr double LoopMilliampsAt(double fraction)
{
    return LoopLowMilliamps + (LoopHighMilliamps - LoopLowMilliamps) * fraction;
}

// The fraction of the span at which a transmitter drives `milliamps`.
constexpr double LoopFractionAt(double milliamps)
{
    return (milliamps - LoopLowMilliamps) / (LoopHighMilliamps - LoopLowMilliamps);
}
