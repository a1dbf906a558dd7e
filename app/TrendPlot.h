// The trend's plot: temperature (left axis, in the unit the window shows) and
// loop current (right axis, mA) against local time, drawn with QPainter from
// the store's min/max per pixel column, so a day of readings costs no more
// than a minute. The sensor's settings show as dashed levels, sensor breaks
// and lost connections as gaps with markers, and the pointer gets a read-out.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "form/FormTexts.h"
#include "sensor/CurrentLoop.h"
#include "sensor/SensorProtocol.h"
#include "trend/SwitchChanges.h"
#include "trend/TrendStore.h"

// A level the sensor's settings give, drawn as a dashed line.
struct TrendLevel {
    double value = 0;     // in the temperature unit shown, or mA
    bool current = false; // on the loop current's axis
    QString label;        // "Tt1", "20 mA", "St - Ht", ...
};

// What the settings mean for the plot, as the configuration report reads
// them (its ReportMeaning), in the unit shown.
struct TrendMeaning {
    std::vector<TrendLevel> levels;
    bool switchMode = false; // the output's changes of state are marked
};
TrendMeaning TrendMeaningOf(const SettingsRecord& settings, bool fahrenheit, int language);

// The abbreviation of the local time zone at `utcMillis` ("CET", "CEST"),
// as the system names it.
QString LocalZoneName(std::int64_t utcMillis);
// The title line of a saved image: the units' serial numbers, then the times
// shown, local, with the zone: "K0001  2026-12-15 12:00:00 - 12:10:00 CET"
// (an en dash between the times); the date once when both times share it,
// the zone once when they share it.
QString TrendImageTitle(const QStringList& serials, std::int64_t fromUtcMillis, std::int64_t toUtcMillis);

class TrendPlot : public QWidget {
    Q_OBJECT
public:
    explicit TrendPlot(const TrendStore& store, QWidget* parent = nullptr);
    ~TrendPlot() override;

    void SetLanguage(int language);
    void SetFahrenheit(bool fahrenheit);
    // The record the sensor holds (with the window's mode): its levels.
    void SetSettings(const SettingsRecord& settings);
    // Without a connection the end of the readings is marked as a gap.
    void SetConnected(bool connected);

    // The last `spanMillis` up to the newest reading; 0 for everything.
    void SetSpan(std::int64_t spanMillis);
    std::int64_t Span() const { return span_; }
    // Paused, the view stays at the times it showed; readings go on
    // arriving. Resumed, it follows the newest reading again.
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }

    struct TimeRange {
        std::int64_t from = 0, to = 0; // [from, to), ms on the store's time line
        bool operator==(const TimeRange&) const = default;
    };
    // What is drawn now (empty while there are no readings).
    TimeRange Range() const;
    // The area inside the axes, in the widget's pixels.
    QRect PlotArea() const;
    // The read-out as drawn at the pointer (its lines joined by '\n');
    // empty when the pointer is not over the plot.
    QString ReadoutText() const;
    // The time axis's name: "Tid (CET)  2026-12-15" and the like.
    QString TimeAxisName() const;
    // What a screen reader says of the plot: the newest reading (time,
    // unit, temperature or sensor break, current), worked out when asked.
    QString AccessibleDescription() const;

    // The plot as "Save image..." writes it: as drawn, but without the
    // note that the view is paused, under a title line (ImageTitle).
    QImage Picture() const;
    // The serial numbers of the readings shown and the times of the view;
    // the window's caption when there are no readings.
    QString ImageTitle() const;
    // A reading arrived: a screen reader that listens is told that the
    // description changed.
    void NoteNewReading();

    // The levels drawn over a stretch of the plot, [left, right) in the
    // widget's pixels: those of the unit that made its readings, with the
    // settings it held then; the newest stretch's as the main window shows
    // them now. Left to right; none for a unit whose settings were not read.
    struct LevelSpan {
        double left = 0, right = 0;
        const TrendMeaning* meaning = nullptr;
    };
    std::vector<LevelSpan> LevelSpans() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Axis;
    struct Frame;
    Frame MakeFrame() const;
    // Added to the time line, the wall time the axis shows for `range`: that
    // of the newest reading in view, so that a set clock shows at once.
    std::int64_t WallOffset(const TimeRange& range) const;
    // The whole plot; a picture for a file leaves out the pause note.
    void Paint(QPainter& painter, bool forFile) const;
    const std::vector<TrendColumn>& Columns(const TimeRange& range, int width) const;
    Axis TemperatureAxis(const std::vector<TrendColumn>& columns, int ticks) const;
    Axis CurrentAxis(const std::vector<TrendColumn>& columns, int ticks) const;
    std::vector<std::int64_t> TimeTicks(const Frame& frame) const;
    // The time axis's name for `range` on the clock of `wallOffset`.
    QString TimeName(const TimeRange& range, std::int64_t wallOffset) const;
    // The reading the read-out shows, nullptr when none is near the pointer;
    // `at` is the pointer's time, left alone when it is not over the plot.
    // `found`, if given, gets its index.
    [[nodiscard]] const TrendReading* ReadingAt(const QRect& plot, const TimeRange& range, std::int64_t& at,
                                                std::size_t* found = nullptr) const;

    struct LegendEntry {
        enum Kind { Temperature, Current, Levels, SwitchChange, SensorBreak, Disconnected } kind;
        QString text;
    };
    std::vector<LegendEntry> Legend() const;
    // Where each entry of the legend starts, its rows between `left` and
    // `right`.
    std::vector<QPoint> LegendPlaces(const std::vector<LegendEntry>& legend, int left, int right) const;

    // The repaint's steps, from the back to the front.
    void DrawGrid(QPainter& painter, const Frame& frame) const;
    void DrawGapsAndBreaks(QPainter& painter, const Frame& frame) const;
    void DrawEvents(QPainter& painter, const Frame& frame) const;
    std::vector<LevelSpan> LevelSpans(const Frame& frame) const;
    void DrawLevels(QPainter& painter, const Frame& frame) const;
    void DrawLevelNames(QPainter& painter, const Frame& frame) const;
    void DrawSeries(QPainter& painter, const Frame& frame) const;
    void DrawAxes(QPainter& painter, const Frame& frame) const;
    void DrawLegend(QPainter& painter, const Frame& frame) const;
    void DrawNotes(QPainter& painter, const Frame& frame, bool pauseNote) const;
    void DrawReadout(QPainter& painter, const Frame& frame) const;

    // Reading `index` as the read-out shows it: its stamp's time, its unit's
    // serial, its temperature (`sensorBreak` for none), its current.
    struct ReadingTexts {
        QString time, serial, temperature, current;
    };
    ReadingTexts TextsOf(std::size_t index, TrendWindowText sensorBreak) const;

    double Shown(float celsius) const;
    QString Text(TrendWindowText text) const;
    QString UnitText() const;
    QString TemperatureName() const;
    QString UnitChangeText(std::size_t column, const Frame& frame) const;
    QString CurrentName() const;

    const TrendStore& store_;
    int language_ = 0;
    bool fahrenheit_ = false;
    bool connected_ = true;
    SettingsRecord settings_{};
    TrendMeaning meaning_;
    std::int64_t span_ = 10 * 60 * 1000;
    bool paused_ = false;
    TimeRange frozen_;  // the range while paused
    int pointerX_ = -1; // -1: the pointer is not over the plot

    // The meaning of each stretch's settings, worked out when first drawn
    // (for the unit and language shown).
    mutable std::vector<std::unique_ptr<TrendMeaning>> stretchMeanings_;

    // The last reduction, kept for repaints that change nothing but the
    // read-out.
    mutable struct {
        TimeRange range;
        int width = -1;
        std::size_t size = 0;
        std::vector<TrendColumn> columns;
    } cache_;
};
