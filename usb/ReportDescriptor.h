// The report layout a HID report descriptor declares: whether reports carry
// a report ID, and how many bytes each input and output report has. Enough
// to tell whether a device talks the way the transport expects (unnumbered
// reports of 64 bytes both ways), not a full HID parser: usages, logical
// ranges and units are read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The most a descriptor may have; the kernel keeps no larger one.
constexpr std::size_t ReportDescriptorLimit = 4096;

// Why a descriptor tells nothing.
enum class DescriptorProblem {
    None,    // read
    Missing, // no descriptor to read
    Empty,
    Truncated, // an item or a collection runs past the end
    Malformed, // reserved items, unbalanced collections, sizes no device has
};

struct ReportBytes {
    unsigned id = 0; // 0: unnumbered
    unsigned bytes = 0;
    bool operator==(const ReportBytes&) const = default;
};

struct ReportLayout {
    DescriptorProblem problem = DescriptorProblem::Missing;
    bool numbered = false; // any Report ID item
    // One entry per report ID that has input (output) items, ascending.
    std::vector<ReportBytes> input;
    std::vector<ReportBytes> output;

    bool Readable() const { return problem == DescriptorProblem::None; }
    // Unnumbered, one 64-byte input and one 64-byte output report.
    bool AsExpected() const;
};

// Reads `size` bytes at `data` (nullptr with size 0 is fine) and never past
// them.
ReportLayout ParseReportDescriptor(const std::uint8_t* data, std::size_t size);
