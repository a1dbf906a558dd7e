/*
 * Walks a HID report descriptor item by item and adds up, per report ID, the bits its input,
 * output and feature items declare. Global items set the size, count and ID that later main items
 * use; Push and Pop save and restore them; collections are counted only to see that they balance.
 * The sums end as the byte lists of a ReportLayout, which AsExpected compares with the one layout
 * wanted. A failure at any point returns a fresh layout with only the problem set, so partial sums
 * never reach the caller.
 */
#include "usb/ReportDescriptor.h"

#include <map>

#include "usb/WireFormat.h"

namespace {

// Bounds the kernel's HID parser sets as well: a descriptor beyond them is
// one no device uses.
constexpr std::uint32_t MaxReportSize = 256;    // bits per field
constexpr std::uint32_t MaxReportCount = 12288; // fields per main item
constexpr std::size_t MaxPushes = 4;
constexpr std::uint64_t MaxReportBits = 16384 * 8;

constexpr std::uint8_t LongItem = 0xFE;

enum ItemType { Main = 0, Global = 1, Local = 2, Reserved = 3 };
enum MainTag { Input = 0x8, Output = 0x9, Collection = 0xA, Feature = 0xB, EndCollection = 0xC };
enum GlobalTag { ReportFieldBits = 0x7, ReportId = 0x8, ReportCount = 0x9, Push = 0xA, Pop = 0xB };

// The state main items read. ID 0 means that no Report ID item applies, and stays unambiguous
// because the parser refuses an item that sets 0.
struct Globals {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

// Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2. The map's key order makes the list
// ascending. An ID whose items add up to no bits still gets an entry, of 0 bytes.
std::vector<ReportBytes> Bytes(const std::map<unsigned, std::uint64_t>& bits)
{
    std::vector<ReportBytes> out;
    out.reserve(bits.size());
    for (const auto& [id, count] : bits) out.push_back({id, static_cast<unsigned>((count + 7) / 8)});
    return out;
}

} // namespace

bool ReportLayout::AsExpected() const
{
    const std::vector<ReportBytes> one = {{0, ReportPayloadSize}};
    // `numbered` needs its own test: a Report ID item after the last main item sets it while both
    // lists still hold only ID 0.
    return Readable() && !numbered && input == one && output == one;
}

ReportLayout ParseReportDescriptor(const std::uint8_t* data, std::size_t size)
{
    ReportLayout layout;
    auto fail = [&](DescriptorProblem problem) {
        layout = ReportLayout{};
        layout.problem = problem;
        return layout;
    };
    // Returns before `data` is touched, which is what allows nullptr here.
    if (size == 0) return fail(DescriptorProblem::Empty);
    if (size > ReportDescriptorLimit) return fail(DescriptorProblem::Malformed);

    Globals globals;
    std::vector<Globals> pushed;
    std::size_t depth = 0;
    bool anyReport = false;
    std::map<unsigned, std::uint64_t> inputBits, outputBits, featureBits;
    for (std::size_t at = 0; at < size;) {
        const std::uint8_t prefix = data[at];
        const std::size_t left = size - at - 1; // after the prefix
        // Must come before the split into length, type and tag: as a short item 0xFE would read as
        // a reserved type and be refused.
        if (prefix == LongItem) {
            // Size and tag bytes, then the data: read past, as no device
            // uses them for reports.
            if (left < 2 || left - 2 < data[at + 1]) return fail(DescriptorProblem::Truncated);
            // Prefix, size byte and tag byte, then the data: a size byte of 5 moves on by 8.
            at += 3 + data[at + 1];
            continue;
        }
        // The low two bits code lengths of 0, 1, 2 and 4 bytes; there is no 3.
        const std::size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (left < length) return fail(DescriptorProblem::Truncated);
        std::uint32_t value = 0;
        // Low byte first: 00 01 gives 256. The bytes 95 40 are one data byte, type Global, tag
        // ReportCount, value 64.
        for (std::size_t i = 0; i < length; ++i) value |= std::uint32_t(data[at + 1 + i]) << (8 * i);
        // Moved on before the switch, so each case can simply break.
        at += 1 + length;
        const unsigned tag = prefix >> 4;
        switch ((prefix >> 2) & 3) {
        case Main:
            switch (tag) {
            case Input:
            case Output:
            case Feature: {
                auto& bits = tag == Input ? inputBits : tag == Output ? outputBits : featureBits;
                std::uint64_t& sum = bits[globals.reportId];
                // 8 bits times 64 fields add 512 bits, or 64 bytes. Several items with the same ID
                // share one sum. One step adds at most 256 * 12288 bits and the limit is tested
                // after each, so the sum cannot overflow.
                sum += std::uint64_t(globals.reportSize) * globals.reportCount;
                if (sum > MaxReportBits) return fail(DescriptorProblem::Malformed);
                anyReport = true;
                break;
            }
            case Collection:
                ++depth;
                break;
            case EndCollection:
                // Keeps the unsigned depth from wrapping below zero.
                if (depth == 0) return fail(DescriptorProblem::Malformed);
                --depth;
                break;
            default:
                return fail(DescriptorProblem::Malformed);
            }
            break;
        case Global:
            switch (tag) {
            case ReportFieldBits:
                if (value > MaxReportSize) return fail(DescriptorProblem::Malformed);
                globals.reportSize = value;
                break;
            case ReportCount:
                if (value > MaxReportCount) return fail(DescriptorProblem::Malformed);
                globals.reportCount = value;
                break;
            case ReportId:
                if (value == 0 || value > 255) return fail(DescriptorProblem::Malformed);
                globals.reportId = value;
                layout.numbered = true;
                break;
            case Push:
                if (pushed.size() == MaxPushes) return fail(DescriptorProblem::Malformed);
                pushed.push_back(globals);
                break;
            case Pop:
                if (pushed.empty()) return fail(DescriptorProblem::Malformed);
                // Brings back the saved report ID too, but `numbered` stays set once any ID was
                // seen.
                globals = pushed.back();
                pushed.pop_back();
                break;
            default:
                // Usage page, logical and physical ranges, units: nothing
                // the layout depends on. Tags past Pop are reserved.
                if (tag > Pop) return fail(DescriptorProblem::Malformed);
                break;
            }
            break;
        case Local:
            // Usages, designators, strings: the kernel passes over unknown
            // ones, and so does this.
            break;
        case Reserved:
            return fail(DescriptorProblem::Malformed);
        }
    }
    // A collection still open is what a descriptor cut short looks like.
    if (depth != 0) return fail(DescriptorProblem::Truncated);
    // Feature items count here though their sums are not returned: a descriptor with only those is
    // readable and has both lists empty.
    if (!anyReport) return fail(DescriptorProblem::Malformed);
    layout.problem = DescriptorProblem::None;
    layout.input = Bytes(inputBits);
    layout.output = Bytes(outputBits);
    return layout;
}
