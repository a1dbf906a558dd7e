// The trend: every reading the connection supervision makes, kept for a day
// and more, and what a plot of it needs per pixel column: the minimum and
// maximum temperature and loop current, and whether the line must break
// there (a sensor break, a lost connection). The reduction is kept up to date
// as readings arrive, so a repaint of a whole day costs a few thousand steps
// per series, not one per reading. Qt-free: the window plots it, the
// command-line tool writes the same CSV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sensor/SensorProtocol.h"

// One reading, as the supervision got it.
struct TrendReading {
    // Its place on the trend's time line, ms: the monotonic clock, set off to
    // the wall time of the first reading. Strictly increasing; the wall time
    // it was stamped with is TrendStore::StampMillis.
    std::int64_t millis = 0;
    float celsius = 0;           // not valid when sensorError
    std::uint16_t microamps = 0; // loop current
    bool sensorError = false;    // a sensor break: no temperature
    bool afterGap = false;       // the first reading after a lost connection (the line breaks before it)
};

// What one pixel column of a plot holds.
//
// The window joins a column to the previous column that has readings (for
// the temperature line: that has a temperature), however many empty columns
// lie between, unless the column says the line breaks before it. Whether it
// breaks is decided by the step from the reading just before the column's
// first one to that first one: a lost connection (afterGap), or more than
// TrendStore::MaxStepMillis without a reading, breaks both lines; a sensor
// break on either side of the step breaks the temperature line only.
struct TrendColumn {
    bool readings = false;    // any reading falls in the column
    bool temperature = false; // any valid temperature falls in it (not every reading is a sensor break)
    float minCelsius = 0, maxCelsius = 0;
    std::uint16_t minMicroamps = 0, maxMicroamps = 0;
    // The temperature line from the previous column must not be drawn (a
    // gap, a sensor break); nor the loop current's (a gap only).
    bool breakBefore = false;
    bool currentBreakBefore = false;
    bool sensorError = false; // a sensor break falls in the column (drawn as a marker)
    // The sensor break of the reading before the column's first goes on into
    // it (both are breaks, and the line does not break between them): its
    // band covers the empty columns between as well.
    bool sensorErrorGoesOn = false;
    bool disconnected = false; // a lost connection falls in or just before the column (drawn as a marker)
    bool clockChanged = false; // the wall clock was set before a reading of the column (drawn as a marker)
    bool unitChanged = false;  // another unit made a reading of the column (drawn as a marker)
};

// Readings of one unit stamped from one look at the wall clock: each one's
// stamp is its place on the time line plus the stretch's offset.
struct TrendStretch {
    std::size_t first = 0;         // the index of its first reading
    std::int64_t offsetMillis = 0; // wall time minus time line
    bool clockChanged = false;     // it began because the wall clock was set
    bool unitChanged = false;      // it began because another unit was connected
    std::string serial;            // the unit's serial number (Latin-1)
    // What the unit's settings were while it made these readings, once read.
    bool settingsKnown = false;
    SettingsRecord settings{};
};

// What a store held at one moment, for work on another thread: the
// readings are shared with the store (kept ones never change, and the store
// neither moves nor frees a chunk another holder still has), the stretches
// copied. Cheap to take: a pointer per 4096 readings.
class TrendSnapshot {
public:
    std::size_t Size() const { return size_; }
    const TrendReading& At(std::size_t index) const;
    const std::vector<TrendStretch>& Stretches() const { return stretches_; }

private:
    friend class TrendStore;
    std::vector<std::shared_ptr<const TrendReading[]>> chunks_;
    std::vector<TrendStretch> stretches_;
    std::size_t size_ = 0;
};

class TrendStore {
public:
    // Readings further apart than this have missed ten polls of the
    // supervision: the line is not drawn across them, as across a gap.
    static constexpr std::int64_t MaxStepMillis = 2000;
    // A wall clock further than this from where the monotonic clock says it
    // should be has been set: the readings from there on get a new stretch.
    static constexpr std::int64_t MaxClockJumpMillis = 2000;

    // Adds a reading made at `monotonicMicros` (Clock::NowMicros terms,
    // never going back) when the wall clock said `wallMillis` (ms since
    // 1970-01-01 UTC). It is placed and spaced by the monotonic clock, one
    // ms after the last at least, and stamped with the wall time the
    // stretch's first reading anchors, as `hxr820b status --csv` stamps its
    // rows: setting the wall clock neither freezes nor reorders readings.
    // `serial` names the unit: another one starts a new stretch.
    void Add(std::uint64_t monotonicMicros, std::int64_t wallMillis, const StatusReply& status,
             const std::string& serial = std::string());
    // The same, made now on the program's clock (CurrentClock).
    void Add(std::int64_t wallMillis, const StatusReply& status, const std::string& serial = std::string());
    // The settings the unit of the newest reading holds: its stretch's levels.
    void NoteSettings(const SettingsRecord& settings);
    // The connection ended: the next reading starts a new stretch.
    void AddGap(std::int64_t millis);
    void Clear();

    std::size_t Size() const;
    const TrendReading& At(std::size_t index) const;
    // The wall time reading `index` is stamped with, ms since 1970 UTC.
    std::int64_t StampMillis(std::size_t index) const;
    // The stretch reading `index` belongs to, and all of them in order.
    const TrendStretch& StretchOf(std::size_t index) const;
    const std::vector<TrendStretch>& Stretches() const { return stretches_; }
    // Time line of the first and the last reading (0 when empty).
    std::int64_t FirstMillis() const;
    std::int64_t LastMillis() const;
    // The index of the first reading at or after `millis` on the time line.
    std::size_t LowerBound(std::int64_t millis) const;

    // The plot of [fromMillis, toMillis) over `columns` pixel columns, each
    // column the same span of time: min/max per column from the kept
    // reduction, in O(columns * log(readings)).
    std::vector<TrendColumn> Reduce(std::int64_t fromMillis, std::int64_t toMillis, int columns) const;

    // Bytes held, for the memory figure.
    std::size_t BytesHeld() const;

    // What it holds now, for the CSV on a worker thread while readings go
    // on arriving.
    TrendSnapshot Snapshot() const;

private:
    friend class TrendSnapshot;
    // Readings in chunks of a fixed size: the store grows without copying
    // what it holds (a vector's doubling would briefly need three times a
    // day's readings) and gives back no more than one chunk unused. Shared,
    // so that a snapshot keeps those it holds after a Clear.
    static constexpr int ChunkShift = 12;
    static constexpr std::size_t ChunkSize = std::size_t(1) << ChunkShift;
    // Min/max over aligned blocks of readings: level 0 over BlockSize
    // readings, each level above over two blocks of the one below. Only
    // whole blocks are kept; a column walks the few readings at its ends.
    static constexpr int BlockShift = 4;
    static constexpr std::size_t BlockSize = std::size_t(1) << BlockShift;
    struct Block {
        float minCelsius, maxCelsius; // over the valid temperatures only
        std::uint16_t minMicroamps, maxMicroamps;
        std::uint8_t flags; // BlockTemperature, BlockSensorError, BlockAfterGap
    };
    static Block BlockOf(const TrendReading& reading);
    static void Merge(Block& into, const Block& block);
    TrendReading& Slot(std::size_t index);
    // LowerBound among the readings from `first` on.
    std::size_t LowerBoundFrom(std::size_t first, std::int64_t millis) const;
    // Sets the column's marks of the stretches that start in readings [first, last).
    void MarkStretches(std::size_t first, std::size_t last, TrendColumn& column) const;
    void AddBlock(std::size_t level, const Block& block);
    // Min/max and flags of readings [first, last), last > first.
    Block Span(std::size_t first, std::size_t last) const;

    std::vector<std::shared_ptr<TrendReading[]>> chunks_;
    std::size_t size_ = 0;
    bool gapPending_ = false;
    std::vector<std::vector<Block>> levels_;
    std::vector<TrendStretch> stretches_;
    // Where the time line starts: the first reading's two clocks.
    std::uint64_t lineMonotonicMicros_ = 0;
    std::int64_t lineWallMillis_ = 0;
};

// A reading from a status reply, as the store keeps it (not after a gap).
TrendReading TrendReadingFrom(std::int64_t millis, const StatusReply& status);

// The CSV the trend window exports and `hxr820b status --watch --csv` prints:
// a header, then one row per reading: time (ISO 8601 UTC with milliseconds,
// "2026-12-15T12:00:00.200Z"), temperature in `fahrenheit`'s unit with three
// decimals (empty for a sensor break), the unit ("C" or "F"), loop current in
// mA with three decimals, sensor error (0 or 1), the serial number of the
// unit (UTF-8, quoted when it needs to be). Full stops whatever the locale;
// lines end in CRLF (RFC 4180).
std::string TrendCsvHeader();
// `utcMillis` is the row's time, `serial` (Latin-1) its unit's.
std::string TrendCsvRow(std::int64_t utcMillis, const TrendReading& reading, bool fahrenheit,
                        const std::string& serial);
// The header and a row per reading of `snapshot`, each stamped as its
// stretch stamps it.
std::string TrendCsv(const TrendSnapshot& snapshot, bool fahrenheit);
