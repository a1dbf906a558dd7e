#include "app/TrendPlot.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "form/FormTexts.h"
#include "report/ReportContent.h"
#include "sensor/SensorExchange.h"
#include "support/NumberText.h"

namespace {

// Calm colours a screen and a printout both show well: the two series apart
// at a glance, the rest in greys.
const QColor TemperatureColour(0xB2, 0x4A, 0x34);
const QColor CurrentColour(0x2B, 0x65, 0x9B);
const QColor TemperatureLevelColour(0xD4, 0x8A, 0x78);
const QColor CurrentLevelColour(0x78, 0xA0, 0xC8);
const QColor TextColour(0x33, 0x33, 0x33);
const QColor FrameColour(0x9A, 0x9A, 0x9A);
const QColor GridColour(0xE6, 0xE6, 0xE6);
const QColor BreakBand(0xF6, 0xDC, 0xDC);
const QColor BreakMarker(0xC0, 0x39, 0x2B);
const QColor GapBand(0xEC, 0xEC, 0xEC);
const QColor GapMarker(0x70, 0x70, 0x70);

constexpr int Pad = 6;              // pixels around the parts of the plot
constexpr int TickLength = 4;       // pixels
constexpr int MarkerSize = 5;       // half the width of a marker, pixels
constexpr double MinimumSpan = 1.0; // degrees: a steady reading is not blown up to fill the plot

QString Number(double value, int decimals)
{
    return QString::fromStdString(FixedText(value, decimals));
}

// A step of 1, 2 or 5 times a power of ten giving at most `most` steps over
// `span`.
double NiceStep(double span, int most)
{
    const double raw = span / std::max(most, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0})
        if (factor * power >= raw) return factor * power;
    return 10.0 * power;
}

int DecimalsFor(double step)
{
    return step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

// Steps of the time axis, ms: each a round number on a clock.
constexpr std::int64_t TimeSteps[] = {
    1000,   2000,   5000,    10000,   15000,   30000,    60000,    120000,   300000,
    600000, 900000, 1800000, 3600000, 7200000, 10800000, 21600000, 43200000, 86400000,
};

// A marker on the plot's top edge: a triangle pointing down.
void DrawMarker(QPainter& painter, QPointF tip, const QColor& colour)
{
    const QPointF points[] = {tip, tip + QPointF(-MarkerSize, -MarkerSize * 1.6),
                              tip + QPointF(MarkerSize, -MarkerSize * 1.6)};
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(colour);
    painter.drawPolygon(points, 3);
}

// A point where the switch changed state.
void DrawSwitchMark(QPainter& painter, QPointF centre)
{
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(CurrentColour);
    painter.drawEllipse(centre, 4.0, 4.0);
}

// Lines for one series: each column its min..max, joined to the previous
// column that has a value unless the column breaks the line.
struct SeriesLines {
    std::vector<QLineF> lines;
    bool open = false; // a previous column to join to
    double x = 0, top = 0, bottom = 0;

    void Add(double columnX, double yLow, double yHigh, bool breaks)
    {
        const double high = std::min(yLow, yHigh), low = std::max(yLow, yHigh);
        if (open && !breaks) {
            // From the end of the previous column nearest to this one to the
            // end of this one nearest to it: a continuous band.
            const double from = std::clamp((high + low) / 2, top, bottom);
            lines.emplace_back(x, from, columnX, std::clamp(from, high, low));
        }
        lines.emplace_back(columnX, high, columnX, low + 0.01);
        open = true;
        x = columnX;
        top = high;
        bottom = low;
    }
};

} // namespace

TrendMeaning TrendMeaningOf(const SettingsRecord& settings, bool fahrenheit, int language)
{
    // The report reads the record in its own unit; the plot shows the
    // window's.
    ReportSource source;
    source.settings = settings;
    if (fahrenheit)
        source.settings.Flags |= FlagFahrenheit;
    else
        source.settings.Flags &= static_cast<std::uint16_t>(~FlagFahrenheit);
    const ReportMeaning meaning = BuildReport(source, ReportStamp{}, language).meaning;

    TrendMeaning plot;
    switch (meaning.mode) {
    case ModeTransmitter:
        plot.levels.push_back({4.0, true, "4 mA"});
        plot.levels.push_back({20.0, true, "20 mA"});
        if (meaning.validSpan) {
            plot.levels.push_back({meaning.low, false, "Tt1"});
            plot.levels.push_back({meaning.high, false, "Tt2"});
        }
        break;
    case ModeSwitch:
        plot.switchMode = true;
        plot.levels.push_back({meaning.high, false, "St"});
        if (meaning.validSpan) plot.levels.push_back({meaning.low, false, "St - Ht"});
        break;
    case ModeConstantCurrent:
        plot.levels.push_back({meaning.constantMilliamps, true,
                               QString::fromLatin1(TrendWindowTextFor(TrendWindowText::ConstantCurrent, language))});
        break;
    default:
        break;
    }
    return plot;
}

std::vector<int> SwitchChangeColumns(const std::vector<TrendColumn>& columns)
{
    std::vector<int> changes;
    int side = 0; // of the column before: -1 below the middle, 1 above, 0 not known
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const TrendColumn& column = columns[c];
        if (!column.readings) continue;
        if (column.currentBreakBefore || column.sensorError) {
            side = 0;
            continue;
        }
        const bool below = column.minMicroamps < SwitchMiddleMicroamps;
        const bool above = column.maxMicroamps >= SwitchMiddleMicroamps;
        if ((below && above) || (side == 1 && below) || (side == -1 && above)) changes.push_back(static_cast<int>(c));
        // Both sides in one column: which one it ends on is not known.
        side = below && above ? 0 : below ? -1 : 1;
    }
    return changes;
}

// Where the parts go, in the widget's pixels.
struct TrendPlot::Layout {
    QRect plot;
    int legendTop = 0;
    int lineHeight = 0;
};

// A value axis: its range and ticks.
struct TrendPlot::Axis {
    double low = 0, high = 1, step = 1;
    int decimals = 0;
    double Y(const QRect& plot, double value) const
    {
        return plot.bottom() + 1 - (value - low) / (high - low) * plot.height();
    }
};

TrendPlot::TrendPlot(const TrendStore& store, QWidget* parent) : QWidget(parent), store_(store)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(480, 260);
    meaning_ = TrendMeaningOf(settings_, fahrenheit_, language_);
}

void TrendPlot::SetLanguage(int language)
{
    if (language == language_) return;
    language_ = language;
    meaning_ = TrendMeaningOf(settings_, fahrenheit_, language_);
    update();
}

void TrendPlot::SetFahrenheit(bool fahrenheit)
{
    if (fahrenheit == fahrenheit_) return;
    fahrenheit_ = fahrenheit;
    meaning_ = TrendMeaningOf(settings_, fahrenheit_, language_);
    update();
}

void TrendPlot::SetSettings(const SettingsRecord& settings)
{
    if (std::memcmp(&settings, &settings_, sizeof settings) == 0) return;
    settings_ = settings;
    meaning_ = TrendMeaningOf(settings_, fahrenheit_, language_);
    update();
}

void TrendPlot::SetConnected(bool connected)
{
    if (connected == connected_) return;
    connected_ = connected;
    update();
}

void TrendPlot::SetSpan(std::int64_t spanMillis)
{
    if (paused_) {
        // The view keeps its end and shows the new span up to it.
        const TimeRange now = Range();
        frozen_.to = now.to;
        frozen_.from = spanMillis > 0 ? now.to - spanMillis : std::min(store_.FirstMillis(), now.to - 1);
    }
    span_ = spanMillis;
    update();
}

void TrendPlot::SetPaused(bool paused)
{
    if (paused == paused_) return;
    if (paused) frozen_ = Range();
    paused_ = paused;
    update();
}

TrendPlot::TimeRange TrendPlot::Range() const
{
    if (paused_) return frozen_;
    if (store_.Size() == 0) return {};
    // The newest reading just inside the right edge.
    const std::int64_t to = store_.LastMillis() + 1;
    if (span_ > 0) return {to - span_, to};
    // Everything: at least a minute, so that a few readings are not spread
    // across the whole width.
    return {std::min(store_.FirstMillis(), to - 60000), to};
}

QString TrendPlot::Text(TrendWindowText text) const
{
    return QString::fromLatin1(TrendWindowTextFor(text, language_));
}

QString TrendPlot::UnitText() const
{
    return QString::fromLatin1(fahrenheit_ ? "\xB0"
                                             "F"
                                           : "\xB0"
                                             "C");
}

double TrendPlot::Shown(float celsius) const
{
    return fahrenheit_ ? StatusFahrenheit(celsius) : celsius;
}

TrendPlot::Layout TrendPlot::LayoutFor(const QRect& whole) const
{
    const QFontMetrics metrics(font());
    Layout layout;
    layout.lineHeight = metrics.height();
    // Room for the widest labels the axes can have, whatever the data: the
    // plot does not jump about as the values change.
    const int left = Pad + layout.lineHeight + Pad + metrics.horizontalAdvance("-888.88") + TickLength + 2;
    const int right = Pad + layout.lineHeight + Pad + metrics.horizontalAdvance("88.8") + TickLength + 2;
    const int top = Pad + layout.lineHeight + Pad + MarkerSize * 2;
    const int bottom = TickLength + 2 + layout.lineHeight + Pad + layout.lineHeight + Pad;
    layout.legendTop = whole.top() + Pad;
    layout.plot = whole.adjusted(left, top, -right, -bottom);
    return layout;
}

QRect TrendPlot::PlotArea() const
{
    return LayoutFor(rect()).plot;
}

const std::vector<TrendColumn>& TrendPlot::Columns(const TimeRange& range, int width) const
{
    if (cache_.range != range || cache_.width != width || cache_.size != store_.Size()) {
        cache_.columns = store_.Reduce(range.from, range.to, width);
        cache_.range = range;
        cache_.width = width;
        cache_.size = store_.Size();
    }
    return cache_.columns;
}

QString TrendPlot::ReadoutText() const
{
    const TimeRange range = Range();
    const QRect plot = PlotArea();
    if (pointerX_ < plot.left() || pointerX_ > plot.right() || range.to <= range.from || store_.Size() == 0) return {};
    const double perPixel = static_cast<double>(range.to - range.from) / plot.width();
    const auto at = range.from + static_cast<std::int64_t>((pointerX_ - plot.left() + 0.5) * perPixel);
    // The reading nearest the pointer, if one is near enough to stand for it.
    std::size_t index = store_.LowerBound(at);
    if (index == store_.Size() || (index > 0 && at - store_.At(index - 1).utcMillis < store_.At(index).utcMillis - at))
        index = index == 0 ? 0 : index - 1;
    const TrendReading& reading = store_.At(index);
    const std::int64_t near = std::max<std::int64_t>(static_cast<std::int64_t>(perPixel * 2), 1000);
    const QString time = QDateTime::fromMSecsSinceEpoch(at).toString("HH:mm:ss");
    if (std::llabs(reading.utcMillis - at) > near || reading.utcMillis < range.from || reading.utcMillis >= range.to)
        return time + "\n" + Text(TrendWindowText::NoReadingHere);
    const QString temperature =
        reading.sensorError ? Text(TrendWindowText::SensorBreak) : Number(Shown(reading.celsius), 3) + " " + UnitText();
    return QDateTime::fromMSecsSinceEpoch(reading.utcMillis).toString("HH:mm:ss") + "\n" + temperature + "\n" +
           Number(reading.microamps / 1000.0, 3) + " mA";
}

void TrendPlot::mouseMoveEvent(QMouseEvent* event)
{
    const int x = static_cast<int>(event->position().x());
    const QRect plot = PlotArea();
    const int shown = plot.contains(QPoint(x, static_cast<int>(event->position().y()))) ? x : -1;
    if (shown == pointerX_) return;
    pointerX_ = shown;
    update();
}

void TrendPlot::leaveEvent(QEvent*)
{
    if (pointerX_ < 0) return;
    pointerX_ = -1;
    update();
}

void TrendPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const Layout layout = LayoutFor(rect());
    const QRect plot = layout.plot;
    if (plot.width() < 10 || plot.height() < 10) return;
    const QFontMetrics metrics(font());
    const TimeRange range = Range();
    const bool any = range.to > range.from;
    static const std::vector<TrendColumn> none;
    const std::vector<TrendColumn>& columns = any ? Columns(range, plot.width()) : none;
    auto columnX = [&](std::size_t c) { return plot.left() + static_cast<double>(c) + 0.5; };

    // The temperature axis: the readings shown, and a level of the settings
    // where it does not squeeze them to a flat line.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const TrendColumn& column : columns) {
        if (!column.temperature) continue;
        low = std::min(low, Shown(column.minCelsius));
        high = std::max(high, Shown(column.maxCelsius));
    }
    std::vector<const TrendLevel*> temperatureLevels;
    for (const TrendLevel& level : meaning_.levels)
        if (!level.current) temperatureLevels.push_back(&level);
    if (low > high) {
        // No temperature in view: the levels, or a room's range.
        low = fahrenheit_ ? 32 : 0;
        high = fahrenheit_ ? 104 : 40;
        if (!temperatureLevels.empty()) {
            low = high = temperatureLevels.front()->value;
            for (const TrendLevel* level : temperatureLevels) {
                low = std::min(low, level->value);
                high = std::max(high, level->value);
            }
        }
    } else {
        const double middle = (low + high) / 2;
        std::sort(temperatureLevels.begin(), temperatureLevels.end(),
                  [middle](auto* a, auto* b) { return std::abs(a->value - middle) < std::abs(b->value - middle); });
        const double allowed = 4 * std::max(high - low, 2 * MinimumSpan);
        for (const TrendLevel* level : temperatureLevels)
            if (std::max(high, level->value) - std::min(low, level->value) <= allowed) {
                low = std::min(low, level->value);
                high = std::max(high, level->value);
            }
    }
    if (high - low < MinimumSpan) {
        const double middle = (low + high) / 2;
        low = middle - MinimumSpan / 2;
        high = middle + MinimumSpan / 2;
    }
    const double margin = (high - low) * 0.08;
    Axis temperature;
    temperature.step = NiceStep(high - low + 2 * margin, std::max(2, plot.height() / (2 * layout.lineHeight + 8)));
    temperature.low = std::floor((low - margin) / temperature.step) * temperature.step;
    temperature.high = std::ceil((high + margin) / temperature.step) * temperature.step;
    temperature.decimals = DecimalsFor(temperature.step);

    // The loop current: 0 to 24 mA holds every level a 4-20 mA loop uses
    // (the fault currents included); more only when something is above.
    double currentHigh = 24;
    for (const TrendColumn& column : columns)
        if (column.readings) currentHigh = std::max(currentHigh, column.maxMicroamps / 1000.0);
    for (const TrendLevel& level : meaning_.levels)
        if (level.current) currentHigh = std::max(currentHigh, level.value);
    Axis current;
    current.step = 4;
    current.high = std::ceil(currentHigh / current.step) * current.step;
    while ((current.high / current.step) * (layout.lineHeight + 4) > plot.height() && current.step < current.high)
        current.step *= 2;
    current.high = std::ceil(currentHigh / current.step) * current.step;

    // The time axis: round clock times in local time.
    const std::int64_t spanMillis = std::max<std::int64_t>(range.to - range.from, 1);
    const int labelWidth = metrics.horizontalAdvance("88:88:88") + 24;
    std::int64_t timeStep = TimeSteps[std::size(TimeSteps) - 1];
    for (std::int64_t step : TimeSteps)
        if (static_cast<double>(step) / spanMillis * plot.width() >= labelWidth) {
            timeStep = step;
            break;
        }
    auto timeX = [&](std::int64_t millis) {
        return plot.left() + static_cast<double>(millis - range.from) / spanMillis * plot.width();
    };

    // The grid.
    painter.setPen(QPen(GridColour, 1));
    for (double value = temperature.low; value <= temperature.high + temperature.step / 2; value += temperature.step) {
        const double y = std::round(temperature.Y(plot, value)) + 0.5;
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right() + 1, y));
    }
    std::vector<std::int64_t> timeTicks;
    if (any) {
        const std::int64_t offset = QDateTime::fromMSecsSinceEpoch(range.from).offsetFromUtc() * 1000LL;
        std::int64_t tick = (range.from + offset + timeStep - 1) / timeStep * timeStep - offset;
        for (; tick < range.to; tick += timeStep) {
            timeTicks.push_back(tick);
            const double x = std::round(timeX(tick)) + 0.5;
            painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom() + 1));
        }
    }

    // Gaps and sensor breaks, under the lines.
    int previousWithReadings = -1;
    struct Marker {
        double x;
        bool disconnected;
    };
    std::vector<Marker> markers;
    bool inBreak = false;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const TrendColumn& column = columns[c];
        if (!column.readings) continue;
        if (column.currentBreakBefore && previousWithReadings >= 0) {
            const double from = columnX(static_cast<std::size_t>(previousWithReadings)) + 1;
            painter.fillRect(QRectF(from, plot.top(), columnX(c) - from, plot.height()), GapBand);
        }
        if (column.disconnected) markers.push_back({columnX(c), true});
        if (column.sensorError) {
            painter.fillRect(QRectF(plot.left() + static_cast<double>(c), plot.top(), 1, plot.height()), BreakBand);
            if (!inBreak) markers.push_back({columnX(c), false});
        }
        inBreak = column.sensorError;
        previousWithReadings = static_cast<int>(c);
    }
    // No sensor now: the readings end in a gap.
    if (!connected_ && store_.Size() > 0 && store_.LastMillis() >= range.from && store_.LastMillis() < range.to)
        markers.push_back({std::min(timeX(store_.LastMillis()) + 1, plot.right() + 0.5), true});

    painter.setRenderHint(QPainter::Antialiasing, true);
    // The settings' levels.
    struct LevelLabel {
        const TrendLevel* level;
        double y;
        int edge; // -1 below the plot, 0 inside, 1 above
    };
    std::vector<LevelLabel> levelLabels;
    for (const TrendLevel& level : meaning_.levels) {
        const Axis& axis = level.current ? current : temperature;
        const double y = axis.Y(plot, level.value);
        const int edge = y < plot.top() ? 1 : y > plot.bottom() + 1 ? -1 : 0;
        levelLabels.push_back({&level, y, edge});
        if (edge != 0) continue;
        QPen pen(level.current ? CurrentLevelColour : TemperatureLevelColour, 1.3, Qt::DashLine);
        painter.setPen(pen);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right() + 1, y));
    }

    // The two series, the temperature on top.
    SeriesLines currentLines, temperatureLines;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const TrendColumn& column = columns[c];
        if (!column.readings) continue;
        const double x = columnX(c);
        currentLines.Add(x, current.Y(plot, column.minMicroamps / 1000.0),
                         current.Y(plot, column.maxMicroamps / 1000.0), column.currentBreakBefore);
        if (column.temperature)
            temperatureLines.Add(x, temperature.Y(plot, Shown(column.minCelsius)),
                                 temperature.Y(plot, Shown(column.maxCelsius)), column.breakBefore);
        else
            temperatureLines.open = false;
    }
    painter.setPen(QPen(CurrentColour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLines(currentLines.lines.data(), static_cast<int>(currentLines.lines.size()));
    painter.setPen(QPen(TemperatureColour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLines(temperatureLines.lines.data(), static_cast<int>(temperatureLines.lines.size()));
    if (meaning_.switchMode)
        for (int c : SwitchChangeColumns(columns))
            DrawSwitchMark(painter, QPointF(columnX(c), current.Y(plot, SwitchMiddleMicroamps / 1000.0)));
    for (const Marker& marker : markers)
        DrawMarker(painter, QPointF(marker.x, plot.top() - 1), marker.disconnected ? GapMarker : BreakMarker);

    // The levels' names: the temperature's at the left end, the current's
    // at the right, so that the two never sit on each other. A level off
    // the axis is named at the edge with an arrow toward it.
    for (const LevelLabel& label : levelLabels) {
        const TrendLevel& level = *label.level;
        QString text = level.label;
        if (!level.current)
            text += "  " + Number(level.value, 1) + " " + UnitText();
        else if (!level.label.endsWith("mA"))
            text += "  " + Number(level.value, 3) + " mA";
        const int width = metrics.horizontalAdvance(text) + 6;
        const double x = level.current ? plot.right() - width - 4 : plot.left() + 4;
        double y = label.y - metrics.height() - 1;
        if (label.edge == 1) y = plot.top() + 2;
        if (label.edge == -1) y = plot.bottom() - metrics.height() - 1;
        const QRectF box(x, y, width, metrics.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 215));
        painter.drawRect(box);
        const QColor colour = level.current ? CurrentColour : TemperatureColour;
        painter.setPen(colour);
        if (label.edge != 0) {
            // The arrow, then the name beside it.
            const double middle = box.center().y();
            const double tip = label.edge == 1 ? middle - 4 : middle + 4;
            const QPointF arrow[] = {QPointF(x + 4, tip), QPointF(x + 1, middle - (tip - middle)),
                                     QPointF(x + 7, middle - (tip - middle))};
            painter.setBrush(colour);
            painter.drawPolygon(arrow, 3);
            painter.setBrush(Qt::NoBrush);
            painter.drawText(box.adjusted(10, 0, 10, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        } else {
            painter.drawText(box, Qt::AlignCenter, text);
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, false);

    // The frame and the axes' ticks and labels.
    painter.setPen(QPen(FrameColour, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot.adjusted(0, 0, 0, 0));
    painter.setPen(TextColour);
    for (double value = temperature.low; value <= temperature.high + temperature.step / 2; value += temperature.step) {
        const int y = static_cast<int>(std::round(temperature.Y(plot, value)));
        painter.drawLine(plot.left() - TickLength, y, plot.left(), y);
        const QRect box(0, y - layout.lineHeight / 2, plot.left() - TickLength - 3, layout.lineHeight);
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, Number(value, temperature.decimals));
    }
    for (double value = 0; value <= current.high + current.step / 2; value += current.step) {
        const int y = static_cast<int>(std::round(current.Y(plot, value)));
        painter.drawLine(plot.right() + 1, y, plot.right() + 1 + TickLength, y);
        const QRect box(plot.right() + TickLength + 4, y - layout.lineHeight / 2, width(), layout.lineHeight);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, Number(value, 0));
    }
    const bool seconds = timeStep < 60000;
    const bool days = timeStep >= 86400000;
    for (std::int64_t tick : timeTicks) {
        const int x = static_cast<int>(std::round(timeX(tick)));
        painter.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 1 + TickLength);
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(tick);
        const QString text = time.toString(days ? "MM-dd" : seconds ? "HH:mm:ss" : "HH:mm");
        const int width = metrics.horizontalAdvance(text);
        painter.drawText(QRect(x - width / 2 - 2, plot.bottom() + TickLength + 3, width + 4, layout.lineHeight),
                         Qt::AlignCenter, text);
    }

    // The axes' names: the left and right ones turned, in their series'
    // colours; under the time axis the date (or dates) shown.
    auto turned = [&](const QString& text, const QColor& colour, int x, bool clockwise) {
        painter.save();
        painter.translate(x, plot.center().y());
        painter.rotate(clockwise ? 90 : -90);
        painter.setPen(colour);
        painter.drawText(QRect(-plot.height() / 2, -layout.lineHeight / 2, plot.height(), layout.lineHeight),
                         Qt::AlignCenter, text);
        painter.restore();
    };
    const QString temperatureName = Text(TrendWindowText::Temperature) + " [" + UnitText() + "]";
    const QString currentName = Text(TrendWindowText::LoopCurrent) + " [mA]";
    turned(temperatureName, TemperatureColour, Pad + layout.lineHeight / 2, false);
    turned(currentName, CurrentColour, width() - Pad - layout.lineHeight / 2, true);
    QString timeName = Text(TrendWindowText::Time);
    if (any) {
        const QString first = QDateTime::fromMSecsSinceEpoch(range.from).toString("yyyy-MM-dd");
        const QString last = QDateTime::fromMSecsSinceEpoch(range.to - 1).toString("yyyy-MM-dd");
        timeName += "  " + first + (first == last ? QString() : " \u2013 " + last);
    }
    painter.setPen(TextColour);
    painter.drawText(QRect(plot.left(), plot.bottom() + TickLength + 3 + layout.lineHeight + Pad / 2, plot.width(),
                           layout.lineHeight),
                     Qt::AlignCenter, timeName);

    // The legend along the top.
    {
        painter.setRenderHint(QPainter::Antialiasing, true);
        int x = plot.left();
        const int y = layout.legendTop;
        const int middle = y + layout.lineHeight / 2;
        auto entry = [&](const QString& text, auto&& swatch) {
            swatch(x, middle);
            x += 24;
            painter.setPen(TextColour);
            painter.setBrush(Qt::NoBrush);
            const int width = metrics.horizontalAdvance(text);
            painter.drawText(QRect(x, y, width + 2, layout.lineHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
            x += width + 18;
        };
        auto line = [&](const QColor& colour, double thickness, Qt::PenStyle style) {
            return [&painter, colour, thickness, style](int at, int centre) {
                painter.setPen(QPen(colour, thickness, style, Qt::FlatCap));
                painter.drawLine(QPointF(at, centre + 0.5), QPointF(at + 18, centre + 0.5));
            };
        };
        entry(temperatureName, line(TemperatureColour, 1.8, Qt::SolidLine));
        entry(currentName, line(CurrentColour, 1.4, Qt::SolidLine));
        if (!meaning_.levels.empty())
            entry(Text(TrendWindowText::Settings), [&](int at, int centre) {
                painter.setPen(QPen(TemperatureLevelColour, 1.3, Qt::DashLine, Qt::FlatCap));
                painter.drawLine(QPointF(at, centre - 1.5), QPointF(at + 18, centre - 1.5));
                painter.setPen(QPen(CurrentLevelColour, 1.3, Qt::DashLine, Qt::FlatCap));
                painter.drawLine(QPointF(at, centre + 2.5), QPointF(at + 18, centre + 2.5));
            });
        if (meaning_.switchMode)
            entry(Text(TrendWindowText::SwitchChange),
                  [&](int at, int centre) { DrawSwitchMark(painter, QPointF(at + 9, centre + 0.5)); });
        entry(Text(TrendWindowText::SensorBreak), [&](int at, int centre) {
            painter.fillRect(QRectF(at + 3, centre - 6, 12, 13), BreakBand);
            DrawMarker(painter, QPointF(at + 9, centre + 4), BreakMarker);
        });
        entry(Text(TrendWindowText::Disconnected), [&](int at, int centre) {
            painter.fillRect(QRectF(at + 3, centre - 6, 12, 13), GapBand);
            DrawMarker(painter, QPointF(at + 9, centre + 4), GapMarker);
        });
        painter.setRenderHint(QPainter::Antialiasing, false);
    }

    painter.setPen(TextColour);
    if (store_.Size() == 0) painter.drawText(plot, Qt::AlignCenter, Text(TrendWindowText::NoReadings));
    if (paused_) {
        const QString note = Text(TrendWindowText::Paused);
        const QRect box(plot.right() - metrics.horizontalAdvance(note) - 16, plot.top() + 6,
                        metrics.horizontalAdvance(note) + 10, layout.lineHeight + 4);
        painter.fillRect(box, QColor(0xFF, 0xF4, 0xD6));
        painter.setPen(QColor(0xB8, 0x9A, 0x4A));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.setPen(TextColour);
        painter.drawText(box, Qt::AlignCenter, note);
    }

    // The read-out: a line at the pointer and what the nearest reading was.
    const QString readout = ReadoutText();
    if (!readout.isEmpty()) {
        painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 1, Qt::SolidLine));
        painter.drawLine(pointerX_, plot.top(), pointerX_, plot.bottom());
        const QStringList lines = readout.split('\n');
        int boxWidth = 0;
        for (const QString& line : lines) boxWidth = std::max(boxWidth, metrics.horizontalAdvance(line));
        boxWidth += 14;
        const int boxHeight = static_cast<int>(lines.size()) * layout.lineHeight + 8;
        int x = pointerX_ + 8;
        if (x + boxWidth > plot.right()) x = pointerX_ - 8 - boxWidth;
        const QRect box(x, plot.top() + 8 + (paused_ ? layout.lineHeight + 8 : 0), boxWidth, boxHeight);
        painter.fillRect(box, QColor(255, 255, 255, 235));
        painter.setPen(FrameColour);
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        const QColor colours[] = {TextColour, TemperatureColour, CurrentColour};
        for (int i = 0; i < lines.size(); ++i) {
            painter.setPen(lines.size() == 3 ? colours[i] : TextColour);
            painter.drawText(QRect(box.left() + 7, box.top() + 4 + i * layout.lineHeight, boxWidth, layout.lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
        }
    }
}
