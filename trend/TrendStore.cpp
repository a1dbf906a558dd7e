#include "trend/TrendStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "sensor/SensorExchange.h"
#include "support/Clock.h"
#include "support/CsvField.h"
#include "support/NumberText.h"
#include "support/TextEncoding.h"
#include "support/UtcText.h"

namespace {

constexpr std::uint8_t BlockTemperature = 1;
constexpr std::uint8_t BlockSensorError = 2;
constexpr std::uint8_t BlockAfterGap = 4;

// A sensor that sends no error but a temperature that is no number gives no
// temperature either: it would spoil every min/max it joined.
bool HasTemperature(const TrendReading& reading)
{
    return !reading.sensorError && std::isfinite(reading.celsius);
}

// Whether the line may not be drawn from `before` to `after`, the next reading.
bool StepBreaks(const TrendReading& before, const TrendReading& after)
{
    return after.afterGap || after.millis - before.millis > TrendStore::MaxStepMillis;
}

} // namespace

TrendStore::Block TrendStore::BlockOf(const TrendReading& reading)
{
    Block block{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), reading.microamps,
                reading.microamps, 0};
    if (HasTemperature(reading)) {
        block.minCelsius = block.maxCelsius = reading.celsius;
        block.flags |= BlockTemperature;
    }
    if (reading.sensorError) block.flags |= BlockSensorError;
    if (reading.afterGap) block.flags |= BlockAfterGap;
    return block;
}

void TrendStore::Merge(Block& into, const Block& block)
{
    into.minCelsius = std::min(into.minCelsius, block.minCelsius);
    into.maxCelsius = std::max(into.maxCelsius, block.maxCelsius);
    into.minMicroamps = std::min(into.minMicroamps, block.minMicroamps);
    into.maxMicroamps = std::max(into.maxMicroamps, block.maxMicroamps);
    into.flags |= block.flags;
}

TrendReading& TrendStore::Slot(std::size_t index)
{
    return chunks_[index >> ChunkShift][index & (ChunkSize - 1)];
}

const TrendReading& TrendStore::At(std::size_t index) const
{
    return chunks_[index >> ChunkShift][index & (ChunkSize - 1)];
}

void TrendStore::Add(std::int64_t wallMillis, const StatusReply& status, const std::string& serial)
{
    Add(CurrentClock().NowMicros(), wallMillis, status, serial);
}

void TrendStore::NoteSettings(const SettingsRecord& settings)
{
    if (stretches_.empty()) return;
    stretches_.back().settingsKnown = true;
    stretches_.back().settings = settings;
}

void TrendStore::Add(std::uint64_t monotonicMicros, std::int64_t wallMillis, const StatusReply& status,
                     const std::string& serial)
{
    if (size_ == 0) {
        lineMonotonicMicros_ = monotonicMicros;
        lineWallMillis_ = wallMillis;
    }
    const std::uint64_t since = monotonicMicros > lineMonotonicMicros_ ? monotonicMicros - lineMonotonicMicros_ : 0;
    std::int64_t millis = lineWallMillis_ + static_cast<std::int64_t>(since / 1000);
    // Two readings within a millisecond still get two times, in order.
    if (size_ > 0 && millis <= LastMillis()) millis = LastMillis() + 1;
    // The wall clock is looked at once per stretch; set meanwhile (by hand,
    // by a time service), it is looked at again.
    const bool first = stretches_.empty();
    const bool clockSet =
        !first && std::llabs(wallMillis - (millis + stretches_.back().offsetMillis)) > MaxClockJumpMillis;
    const bool unitChanged = !first && serial != stretches_.back().serial;
    if (first || clockSet || unitChanged) {
        TrendStretch stretch;
        stretch.first = size_;
        // Another unit on the same clock goes on with the same stamps.
        stretch.offsetMillis = first || clockSet ? wallMillis - millis : stretches_.back().offsetMillis;
        stretch.clockChanged = clockSet;
        stretch.unitChanged = unitChanged;
        stretch.serial = serial;
        stretches_.push_back(std::move(stretch));
    }
    if ((size_ & (ChunkSize - 1)) == 0) chunks_.push_back(std::make_shared<TrendReading[]>(ChunkSize));
    TrendReading& reading = Slot(size_++);
    reading = TrendReadingFrom(millis, status);
    reading.afterGap = gapPending_;
    gapPending_ = false;
    if ((size_ & (BlockSize - 1)) == 0) {
        const std::size_t first = size_ - BlockSize;
        Block block = BlockOf(At(first));
        for (std::size_t i = first + 1; i < size_; ++i) Merge(block, BlockOf(At(i)));
        AddBlock(0, block);
    }
}

void TrendStore::AddBlock(std::size_t level, const Block& block)
{
    if (level == levels_.size()) levels_.emplace_back();
    std::vector<Block>& blocks = levels_[level];
    blocks.push_back(block);
    if (blocks.size() % 2 == 0) {
        Block pair = blocks[blocks.size() - 2];
        Merge(pair, block);
        AddBlock(level + 1, pair);
    }
}

void TrendStore::AddGap(std::int64_t)
{
    // Only the reading after it needs to know: the plot marks the gap where
    // the readings resume and breaks its lines there.
    gapPending_ = true;
}

void TrendStore::Clear()
{
    std::vector<std::shared_ptr<TrendReading[]>>().swap(chunks_);
    std::vector<std::vector<Block>>().swap(levels_);
    std::vector<TrendStretch>().swap(stretches_);
    size_ = 0;
    gapPending_ = false;
}

std::size_t TrendStore::Size() const
{
    return size_;
}

const TrendStretch& TrendStore::StretchOf(std::size_t index) const
{
    const auto after = std::upper_bound(stretches_.begin(), stretches_.end(), index,
                                        [](std::size_t i, const TrendStretch& stretch) { return i < stretch.first; });
    return *(after - 1);
}

std::int64_t TrendStore::StampMillis(std::size_t index) const
{
    return At(index).millis + StretchOf(index).offsetMillis;
}

void TrendStore::MarkStretches(std::size_t first, std::size_t last, TrendColumn& column) const
{
    auto stretch = std::lower_bound(stretches_.begin(), stretches_.end(), first,
                                    [](const TrendStretch& s, std::size_t i) { return s.first < i; });
    for (; stretch != stretches_.end() && stretch->first < last; ++stretch) {
        column.clockChanged |= stretch->clockChanged;
        column.unitChanged |= stretch->unitChanged;
    }
}

std::int64_t TrendStore::FirstMillis() const
{
    return size_ == 0 ? 0 : At(0).millis;
}

std::int64_t TrendStore::LastMillis() const
{
    return size_ == 0 ? 0 : At(size_ - 1).millis;
}

std::size_t TrendStore::LowerBound(std::int64_t millis) const
{
    return LowerBoundFrom(0, millis);
}

std::size_t TrendStore::LowerBoundFrom(std::size_t first, std::int64_t millis) const
{
    std::size_t count = size_ - first;
    while (count > 0) {
        const std::size_t half = count / 2;
        if (At(first + half).millis < millis) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

TrendStore::Block TrendStore::Span(std::size_t first, std::size_t last) const
{
    Block span = BlockOf(At(first));
    // The whole blocks inside, and the readings at either end outside them.
    std::size_t low = (first + BlockSize - 1) >> BlockShift;
    std::size_t high = last >> BlockShift;
    if (low >= high) {
        for (std::size_t i = first + 1; i < last; ++i) Merge(span, BlockOf(At(i)));
        return span;
    }
    for (std::size_t i = first + 1; i < low << BlockShift; ++i) Merge(span, BlockOf(At(i)));
    for (std::size_t i = high << BlockShift; i < last; ++i) Merge(span, BlockOf(At(i)));
    // Up the levels, as a segment tree is read bottom-up: a block at either
    // end that its pair's parent would overshoot is taken on its own.
    for (std::size_t level = 0; low < high; ++level, low >>= 1, high >>= 1) {
        const std::vector<Block>& blocks = levels_[level];
        if (low & 1) Merge(span, blocks[low++]);
        if (high & 1) Merge(span, blocks[--high]);
    }
    return span;
}

std::vector<TrendColumn> TrendStore::Reduce(std::int64_t fromMillis, std::int64_t toMillis, int columns) const
{
    std::vector<TrendColumn> plot(columns > 0 ? static_cast<std::size_t>(columns) : 0);
    if (plot.empty() || toMillis <= fromMillis || size_ == 0) return plot;
    // Column c starts at from + span * c / columns, in whole milliseconds,
    // worked out without a product that could overflow.
    const std::uint64_t span = static_cast<std::uint64_t>(toMillis) - static_cast<std::uint64_t>(fromMillis);
    const std::uint64_t width = span / plot.size(), spare = span % plot.size();
    auto start = [&](std::size_t column) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(fromMillis) + width * column +
                                         spare * column / plot.size());
    };
    std::size_t first = LowerBound(fromMillis);
    for (std::size_t c = 0; c < plot.size() && first < size_; ++c) {
        const std::size_t last = LowerBoundFrom(first, start(c + 1));
        if (last == first) continue;
        TrendColumn& column = plot[c];
        const Block block = Span(first, last);
        column.readings = true;
        column.temperature = (block.flags & BlockTemperature) != 0;
        if (column.temperature) {
            column.minCelsius = block.minCelsius;
            column.maxCelsius = block.maxCelsius;
        }
        column.minMicroamps = block.minMicroamps;
        column.maxMicroamps = block.maxMicroamps;
        column.sensorError = (block.flags & BlockSensorError) != 0;
        column.disconnected = (block.flags & BlockAfterGap) != 0;
        MarkStretches(first, last, column);
        const TrendReading& opening = At(first);
        column.currentBreakBefore = first == 0 || StepBreaks(At(first - 1), opening);
        // A reading without a temperature at the column's start or just
        // before it lies between the previous temperature and this one.
        column.breakBefore = column.currentBreakBefore || !HasTemperature(opening) || !HasTemperature(At(first - 1));
        column.sensorErrorGoesOn = !column.currentBreakBefore && opening.sensorError && At(first - 1).sensorError;
        first = last;
    }
    return plot;
}

std::size_t TrendStore::BytesHeld() const
{
    std::size_t bytes = sizeof *this + chunks_.capacity() * sizeof chunks_[0] +
                        chunks_.size() * ChunkSize * sizeof(TrendReading) +
                        levels_.capacity() * sizeof(std::vector<Block>) + stretches_.capacity() * sizeof(TrendStretch);
    for (const std::vector<Block>& blocks : levels_) bytes += blocks.capacity() * sizeof(Block);
    return bytes;
}

TrendSnapshot TrendStore::Snapshot() const
{
    TrendSnapshot snapshot;
    snapshot.chunks_.assign(chunks_.begin(), chunks_.end());
    snapshot.stretches_ = stretches_;
    snapshot.size_ = size_;
    return snapshot;
}

const TrendReading& TrendSnapshot::At(std::size_t index) const
{
    return chunks_[index >> TrendStore::ChunkShift][index & (TrendStore::ChunkSize - 1)];
}

TrendReading TrendReadingFrom(std::int64_t millis, const StatusReply& status)
{
    TrendReading reading;
    reading.millis = millis;
    reading.celsius = status.Temperature;
    reading.microamps = status.LoopCurrent;
    reading.sensorError = status.SensorError != 0;
    return reading;
}

std::string TrendCsvHeader()
{
    return "time,temperature,unit,loop_current_mA,sensor_error,serial\r\n";
}

namespace {

// A text field as a spreadsheet takes it as text: a leading character that
// would make it a formula gets a ', a comma, quote or line end quotes.
std::string CsvText(const std::string& latin1)
{
    const std::string field = Utf8(latin1);
    return CsvField(field, LooksLikeFormula(field));
}

// A row at the end of `csv`, its serial number's field made already.
void AppendRow(std::string& csv, std::int64_t utcMillis, const TrendReading& reading, bool fahrenheit,
               const std::string& serialField)
{
    csv += UtcText(utcMillis, true);
    csv += ',';
    if (HasTemperature(reading)) {
        // As the status bar shows it: Fahrenheit from the single-precision
        // value, then printed from double.
        const double shown = fahrenheit ? StatusFahrenheit(reading.celsius) : reading.celsius;
        csv += FixedText(shown, 3);
    }
    csv += fahrenheit ? ",F," : ",C,";
    csv += FixedText(reading.microamps / 1000.0, 3);
    csv += reading.sensorError ? ",1," : ",0,";
    csv += serialField;
    csv += "\r\n";
}

} // namespace

std::string TrendCsvRow(std::int64_t utcMillis, const TrendReading& reading, bool fahrenheit, const std::string& serial)
{
    std::string row;
    AppendRow(row, utcMillis, reading, fahrenheit, CsvText(serial));
    return row;
}

std::string TrendCsv(const TrendSnapshot& snapshot, bool fahrenheit)
{
    std::string csv = TrendCsvHeader();
    // Rows run to some 50 bytes: one allocation for most exports.
    csv.reserve(csv.size() + snapshot.Size() * 52);
    const std::vector<TrendStretch>& stretches = snapshot.Stretches();
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        // A stretch's readings share its serial's field and its offset.
        const std::string serial = CsvText(stretches[s].serial);
        const std::size_t end = s + 1 < stretches.size() ? stretches[s + 1].first : snapshot.Size();
        for (std::size_t i = stretches[s].first; i < end; ++i) {
            const TrendReading& reading = snapshot.At(i);
            AppendRow(csv, reading.millis + stretches[s].offsetMillis, reading, fahrenheit, serial);
        }
    }
    return csv;
}
