#include "app/TrendPlot.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>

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
const QColor EventColour(0x6A, 0x4C, 0x93); // a set clock, a change of unit

constexpr int Pad = 6;              // pixels around the parts of the plot
constexpr int TickLength = 4;       // pixels
constexpr int MarkerSize = 5;       // half the width of a marker, pixels
constexpr double MinimumSpan = 1.0; // degrees: a steady reading is not blown up to fill the plot
constexpr int LegendSample = 24;    // pixels from an entry's start to its name
constexpr int LegendGap = 18;       // pixels between entries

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

// One series as stretches of joined points: each column its min..max, joined
// to the previous column that has a value unless the column breaks the line.
// A column is entered at the point of its range nearest to where the line
// stands, then covers the range toward its nearer end first: a rising or
// falling line draws as one stroke, a noisy one as the band its extremes
// make.
struct SeriesLines {
    std::vector<QPointF> points;
    std::vector<int> starts; // where each stretch begins in `points`
    bool open = false;       // a previous column to join to

    void Add(double x, double yLow, double yHigh, bool breaks)
    {
        const double top = std::min(yLow, yHigh), bottom = std::max(yLow, yHigh);
        if (!open || breaks) starts.push_back(static_cast<int>(points.size()));
        const double enter = open && !breaks ? std::clamp(points.back().y(), top, bottom) : top;
        const bool upFirst = enter - top <= bottom - enter;
        for (double y : {enter, upFirst ? top : bottom, upFirst ? bottom : top})
            if (points.size() == static_cast<std::size_t>(starts.back()) || points.back() != QPointF(x, y))
                points.emplace_back(x, y);
        open = true;
    }
    void Draw(QPainter& painter) const
    {
        std::vector<QLineF> lines;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const int end = i + 1 < starts.size() ? starts[i + 1] : static_cast<int>(points.size());
            // A lone reading: a dot, so that it shows at all.
            if (end - starts[i] == 1) painter.drawPoint(points[starts[i]]);
            for (int j = starts[i] + 1; j < end; ++j) lines.emplace_back(points[j - 1], points[j]);
        }
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
};

// What a screen reader gets of the plot: a chart, named as the window's
// language names it, whose description is the newest reading, worked out
// only when asked (not for each of five readings a second).
class TrendPlotAccessible : public QAccessibleWidget {
public:
    explicit TrendPlotAccessible(TrendPlot* plot) : QAccessibleWidget(plot, QAccessible::Chart) {}
    QString text(QAccessible::Text text) const override
    {
        if (text == QAccessible::Description) return static_cast<const TrendPlot*>(widget())->AccessibleDescription();
        return QAccessibleWidget::text(text);
    }
};

QAccessibleInterface* TrendPlotAccessibleFor(const QString& className, QObject* object)
{
    auto* plot = className == QLatin1String("TrendPlot") ? qobject_cast<TrendPlot*>(object) : nullptr;
    return plot ? new TrendPlotAccessible(plot) : nullptr;
}

} // namespace

QString LocalZoneName(std::int64_t utcMillis)
{
    return QDateTime::fromMSecsSinceEpoch(utcMillis).timeZoneAbbreviation();
}

QString TrendImageTitle(const QStringList& serials, std::int64_t fromUtcMillis, std::int64_t toUtcMillis)
{
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(fromUtcMillis);
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(toUtcMillis);
    const QString fromZone = from.timeZoneAbbreviation(), toZone = to.timeZoneAbbreviation();
    QString times = from.toString("yyyy-MM-dd HH:mm:ss");
    // Across a change to or from summer time each time names its zone.
    if (fromZone != toZone) times += " " + fromZone;
    times += QString::fromUtf8(" \u2013 ") + to.toString(from.date() == to.date() ? "HH:mm:ss" : "yyyy-MM-dd HH:mm:ss");
    times += " " + toZone;
    return serials.isEmpty() ? times : serials.join(", ") + "  " + times;
}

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
        plot.levels.push_back({LoopLowMilliamps, true, "4 mA"});
        plot.levels.push_back({LoopHighMilliamps, true, "20 mA"});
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

// A value axis: its range and the step of its ticks.
struct TrendPlot::Axis {
    double low = 0, high = 1, step = 1;
    int decimals = 0;
    double Y(const QRect& plot, double value) const
    {
        return plot.bottom() + 1 - (value - low) / (high - low) * plot.height();
    }
    // Calls `tick` for each tick's value, from the bottom up.
    template <typename Tick>
    void Ticks(Tick tick) const
    {
        for (double value = low; value <= high + step / 2; value += step) tick(value);
    }
};

// What one repaint works with: where the parts go, the time shown and its
// columns, and the axes.
struct TrendPlot::Frame {
    QRect plot; // inside the axes
    int lineHeight = 0;
    TimeRange range;
    const std::vector<TrendColumn>* columns = nullptr; // the cache's, or none
    Axis temperature;
    Axis current;
    std::int64_t timeStep = 60000;
    // Added to the time line, the wall time the axis shows: that of the
    // newest reading in view, so that a set clock shows its time at once.
    std::int64_t wallOffset = 0;

    bool Any() const { return range.to > range.from; }
    double TimeX(std::int64_t millis) const
    {
        return plot.left() + static_cast<double>(millis - range.from) /
                                 std::max<std::int64_t>(range.to - range.from, 1) * plot.width();
    }
    double ColumnX(std::size_t column) const { return plot.left() + static_cast<double>(column) + 0.5; }
};

TrendPlot::TrendPlot(const TrendStore& store, QWidget* parent) : QWidget(parent), store_(store)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(480, 260);
    meaning_ = TrendMeaningOf(settings_, fahrenheit_, language_);
    static const bool accessible = [] {
        QAccessible::installFactory(TrendPlotAccessibleFor);
        return true;
    }();
    (void)accessible;
    setAccessibleName(Text(TrendWindowText::PlotName));
}

TrendPlot::~TrendPlot() = default;

void TrendPlot::SetLanguage(int language)
{
    if (language == language_) return;
    language_ = language;
    stretchMeanings_.clear();
    meaning_ = TrendMeaningOf(settings_, fahrenheit_, language_);
    setAccessibleName(Text(TrendWindowText::PlotName));
    update();
}

void TrendPlot::SetFahrenheit(bool fahrenheit)
{
    if (fahrenheit == fahrenheit_) return;
    fahrenheit_ = fahrenheit;
    stretchMeanings_.clear();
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

QRect TrendPlot::PlotArea() const
{
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    // Room for the widest labels the axes can have, whatever the data: the
    // plot does not jump about as the values change.
    const int left = Pad + line + Pad + metrics.horizontalAdvance("-888.88") + TickLength + 2;
    const int right = Pad + line + Pad + metrics.horizontalAdvance("88.8") + TickLength + 2;
    // Under the legend's last row, with room for the markers on the top edge.
    const int top = LegendPlaces(Legend(), left, width() - Pad).back().y() + line + Pad + MarkerSize * 2;
    const int bottom = TickLength + 2 + line + Pad + line + Pad;
    return rect().adjusted(left, top, -right, -bottom);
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

TrendPlot::Axis TrendPlot::TemperatureAxis(const std::vector<TrendColumn>& columns, int ticks) const
{
    // The readings shown, and a level of the settings where it does not
    // squeeze them to a flat line.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const TrendColumn& column : columns) {
        if (!column.temperature) continue;
        low = std::min(low, Shown(column.minCelsius));
        high = std::max(high, Shown(column.maxCelsius));
    }
    std::vector<double> levels;
    for (const TrendLevel& level : meaning_.levels)
        if (!level.current) levels.push_back(level.value);
    if (low > high) {
        // No temperature in view: the levels, or a room's range.
        low = fahrenheit_ ? 32 : 0;
        high = fahrenheit_ ? 104 : 40;
        if (!levels.empty())
            std::tie(low, high) = std::pair(*std::min_element(levels.begin(), levels.end()),
                                            *std::max_element(levels.begin(), levels.end()));
    } else {
        const double middle = (low + high) / 2;
        std::sort(levels.begin(), levels.end(),
                  [middle](double a, double b) { return std::abs(a - middle) < std::abs(b - middle); });
        const double allowed = 4 * std::max(high - low, 2 * MinimumSpan);
        for (double level : levels)
            if (std::max(high, level) - std::min(low, level) <= allowed) {
                low = std::min(low, level);
                high = std::max(high, level);
            }
    }
    if (high - low < MinimumSpan) {
        const double middle = (low + high) / 2;
        low = middle - MinimumSpan / 2;
        high = middle + MinimumSpan / 2;
    }
    const double margin = (high - low) * 0.08;
    Axis axis;
    axis.step = NiceStep(high - low + 2 * margin, ticks);
    axis.low = std::floor((low - margin) / axis.step) * axis.step;
    axis.high = std::ceil((high + margin) / axis.step) * axis.step;
    axis.decimals = DecimalsFor(axis.step);
    return axis;
}

TrendPlot::Axis TrendPlot::CurrentAxis(const std::vector<TrendColumn>& columns, int ticks) const
{
    // 0 to 24 mA holds every level a 4-20 mA loop uses (the fault currents
    // included); more only when something is above.
    double high = 24;
    for (const TrendColumn& column : columns)
        if (column.readings) high = std::max(high, column.maxMicroamps / 1000.0);
    for (const TrendLevel& level : meaning_.levels)
        if (level.current) high = std::max(high, level.value);
    Axis axis;
    axis.step = 4;
    while (std::ceil(high / axis.step) > ticks) axis.step *= 2;
    axis.high = std::ceil(high / axis.step) * axis.step;
    return axis;
}

TrendPlot::Frame TrendPlot::MakeFrame() const
{
    Frame frame;
    const QFontMetrics metrics(font());
    frame.lineHeight = metrics.height();
    frame.plot = PlotArea();
    frame.range = Range();
    static const std::vector<TrendColumn> none;
    frame.columns = frame.Any() ? &Columns(frame.range, frame.plot.width()) : &none;
    frame.wallOffset = WallOffset(frame.range);
    const int ticks = std::max(2, frame.plot.height() / (2 * frame.lineHeight + 8));
    frame.temperature = TemperatureAxis(*frame.columns, ticks);
    frame.current = CurrentAxis(*frame.columns, std::max(2, frame.plot.height() / (frame.lineHeight + 4)));
    // Round clock times, far enough apart for their labels.
    const double span = static_cast<double>(std::max<std::int64_t>(frame.range.to - frame.range.from, 1));
    const int labelWidth = metrics.horizontalAdvance("88:88:88") + 24;
    frame.timeStep = TimeSteps[std::size(TimeSteps) - 1];
    for (std::int64_t step : TimeSteps)
        if (step / span * frame.plot.width() >= labelWidth) {
            frame.timeStep = step;
            break;
        }
    return frame;
}

std::int64_t TrendPlot::WallOffset(const TimeRange& range) const
{
    const std::size_t end = store_.LowerBound(range.to);
    return end > 0 ? store_.StretchOf(end - 1).offsetMillis : 0;
}

std::vector<std::int64_t> TrendPlot::TimeTicks(const Frame& frame) const
{
    std::vector<std::int64_t> ticks;
    if (!frame.Any()) return ticks;
    // On the local clock: a tick every ten minutes falls on ten past, not
    // on ten past in UTC.
    const std::int64_t offset =
        QDateTime::fromMSecsSinceEpoch(frame.range.from + frame.wallOffset).offsetFromUtc() * 1000LL + frame.wallOffset;
    const std::int64_t step = frame.timeStep;
    for (std::int64_t tick = (frame.range.from + offset + step - 1) / step * step - offset; tick < frame.range.to;
         tick += step)
        ticks.push_back(tick);
    return ticks;
}

const TrendReading* TrendPlot::ReadingAt(const QRect& plot, const TimeRange& range, std::int64_t& at,
                                         std::size_t* found) const
{
    if (pointerX_ < plot.left() || pointerX_ > plot.right() || range.to <= range.from || store_.Size() == 0)
        return nullptr;
    const double perPixel = static_cast<double>(range.to - range.from) / plot.width();
    at = range.from + static_cast<std::int64_t>((pointerX_ - plot.left() + 0.5) * perPixel);
    // The reading nearest the pointer, if one is near enough to stand for it.
    std::size_t index = store_.LowerBound(at);
    if (index == store_.Size() || (index > 0 && at - store_.At(index - 1).millis < store_.At(index).millis - at))
        --index;
    const TrendReading& reading = store_.At(index);
    const std::int64_t near = std::max<std::int64_t>(static_cast<std::int64_t>(perPixel * 2), 1000);
    if (std::llabs(reading.millis - at) > near || reading.millis < range.from || reading.millis >= range.to)
        return nullptr;
    if (found) *found = index;
    return &reading;
}

QString TrendPlot::ReadoutText() const
{
    std::int64_t at = 0;
    std::size_t index = 0;
    const TrendReading* reading = ReadingAt(PlotArea(), Range(), at, &index);
    if (!reading) {
        if (at == 0) return {};
        // As the time axis shows it there.
        return QDateTime::fromMSecsSinceEpoch(at + WallOffset(Range())).toString("HH:mm:ss") + "\n" +
               Text(TrendWindowText::NoReadingHere);
    }
    const ReadingTexts texts = TextsOf(index, TrendWindowText::SensorBreak);
    QString first = texts.time;
    if (!texts.serial.isEmpty()) first += "  " + texts.serial;
    return first + "\n" + texts.temperature + "\n" + texts.current;
}

TrendPlot::ReadingTexts TrendPlot::TextsOf(std::size_t index, TrendWindowText sensorBreak) const
{
    // The time the reading was stamped with, as its CSV row has it, and the
    // unit that made it.
    const TrendReading& reading = store_.At(index);
    const TrendStretch& stretch = store_.StretchOf(index);
    return {QDateTime::fromMSecsSinceEpoch(reading.millis + stretch.offsetMillis).toString("HH:mm:ss"),
            QString::fromLatin1(stretch.serial.c_str()),
            reading.sensorError ? Text(sensorBreak) : Number(Shown(reading.celsius), 3) + " " + UnitText(),
            Number(reading.microamps / 1000.0, 3) + " mA"};
}

QString TrendPlot::AccessibleDescription() const
{
    if (store_.Size() == 0) return Text(TrendWindowText::NoReadings);
    const ReadingTexts texts = TextsOf(store_.Size() - 1, TrendWindowText::SensorBreakWord);
    QStringList parts{texts.time};
    if (!texts.serial.isEmpty()) parts << texts.serial;
    parts << texts.temperature << texts.current;
    return Text(TrendWindowText::LatestReading) + ": " + parts.join(", ");
}

QString TrendPlot::TimeAxisName() const
{
    const TimeRange range = Range();
    return TimeName(range, WallOffset(range));
}

QString TrendPlot::TimeName(const TimeRange& range, std::int64_t wallOffset) const
{
    // The zone of the clock the ticks show, both when the view crosses a
    // change to or from summer time; then the date or dates shown.
    QString name = Text(TrendWindowText::Time);
    if (range.to <= range.from) return name;
    const std::int64_t first = range.from + wallOffset, last = range.to - 1 + wallOffset;
    const QString firstZone = LocalZoneName(first), lastZone = LocalZoneName(last);
    if (!lastZone.isEmpty()) name += " (" + (firstZone == lastZone ? lastZone : firstZone + "/" + lastZone) + ")";
    const QString firstDate = QDateTime::fromMSecsSinceEpoch(first).toString("yyyy-MM-dd");
    const QString lastDate = QDateTime::fromMSecsSinceEpoch(last).toString("yyyy-MM-dd");
    return name + "  " + firstDate + (firstDate == lastDate ? QString() : QString::fromUtf8(" \u2013 ") + lastDate);
}

QString TrendPlot::ImageTitle() const
{
    const TimeRange range = Range();
    if (range.to <= range.from || store_.Size() == 0) return Text(TrendWindowText::Caption);
    // The units whose readings are in view, in their order, each once.
    QStringList serials;
    const std::size_t first = store_.LowerBound(range.from), end = store_.LowerBound(range.to);
    const std::vector<TrendStretch>& stretches = store_.Stretches();
    for (std::size_t s = 0; s < stretches.size() && stretches[s].first < end; ++s) {
        const bool inView = s + 1 == stretches.size() || stretches[s + 1].first > first;
        const QString serial = QString::fromLatin1(stretches[s].serial.c_str());
        if (inView && !serial.isEmpty() && !serials.contains(serial)) serials << serial;
    }
    const std::int64_t offset = WallOffset(range);
    return TrendImageTitle(serials, range.from + offset, range.to - 1 + offset);
}

QImage TrendPlot::Picture() const
{
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int title = metrics.height() + 2 * Pad;
    const qreal ratio = devicePixelRatioF();
    // The plot painted as on the screen, then placed under the title.
    QImage plot((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    plot.setDevicePixelRatio(ratio);
    {
        QPainter painter(&plot);
        painter.setFont(font());
        Paint(painter, true);
    }
    QImage image((QSizeF(width(), height() + title) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, width(), title), Qt::white);
    // Over the plot's left edge, as the legend is.
    const int left = PlotArea().left(), room = width() - left - Pad;
    painter.setFont(bold);
    painter.setPen(TextColour);
    painter.drawText(QRect(left, Pad, room, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(ImageTitle(), Qt::ElideRight, room));
    painter.drawImage(QPoint(0, title), plot);
    painter.end();
    return image;
}

void TrendPlot::NoteNewReading()
{
    // A screen reader asks for the new description when it wants it.
    if (!QAccessible::isActive()) return;
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

void TrendPlot::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const int shown = PlotArea().contains(at) ? at.x() : -1;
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
    Paint(painter, false);
}

void TrendPlot::Paint(QPainter& painter, bool forFile) const
{
    painter.fillRect(rect(), Qt::white);
    const Frame frame = MakeFrame();
    if (frame.plot.width() < 10 || frame.plot.height() < 10) return;
    DrawGrid(painter, frame);
    DrawGapsAndBreaks(painter, frame);
    DrawEvents(painter, frame);
    painter.setRenderHint(QPainter::Antialiasing, true);
    DrawLevels(painter, frame);
    DrawSeries(painter, frame);
    DrawLevelNames(painter, frame);
    painter.setRenderHint(QPainter::Antialiasing, false);
    DrawAxes(painter, frame);
    DrawLegend(painter, frame);
    DrawNotes(painter, frame, !forFile);
    DrawReadout(painter, frame);
}

void TrendPlot::DrawGrid(QPainter& painter, const Frame& frame) const
{
    const QRect& plot = frame.plot;
    painter.setPen(QPen(GridColour, 1));
    frame.temperature.Ticks([&](double value) {
        const double y = std::round(frame.temperature.Y(plot, value)) + 0.5;
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right() + 1, y));
    });
    for (std::int64_t tick : TimeTicks(frame)) {
        const double x = std::round(frame.TimeX(tick)) + 0.5;
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom() + 1));
    }
}

void TrendPlot::DrawGapsAndBreaks(QPainter& painter, const Frame& frame) const
{
    const QRect& plot = frame.plot;
    const std::vector<TrendColumn>& columns = *frame.columns;
    // A band over each stretch without readings inside a line's break and
    // over each sensor break, and a marker where each begins.
    struct Marker {
        double x;
        bool disconnected;
    };
    std::vector<Marker> markers;
    int previous = -1; // the last column with readings
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const TrendColumn& column = columns[c];
        if (!column.readings) continue;
        if (column.currentBreakBefore && previous >= 0) {
            const double from = frame.ColumnX(static_cast<std::size_t>(previous)) + 1;
            painter.fillRect(QRectF(from, plot.top(), frame.ColumnX(c) - from, plot.height()), GapBand);
        }
        if (column.disconnected) markers.push_back({frame.ColumnX(c), true});
        if (column.sensorError) {
            // From the previous column on when the break goes on from there:
            // at a short span only every few columns hold a reading.
            const double from = !column.sensorErrorGoesOn ? plot.left() + static_cast<double>(c)
                                : previous >= 0           ? plot.left() + previous + 1.0
                                                          : plot.left();
            painter.fillRect(QRectF(from, plot.top(), plot.left() + c + 1.0 - from, plot.height()), BreakBand);
            if (previous < 0 || !columns[previous].sensorError) markers.push_back({frame.ColumnX(c), false});
        }
        previous = static_cast<int>(c);
    }
    // No sensor now: the readings end in a gap.
    const std::int64_t last = store_.LastMillis();
    if (!connected_ && store_.Size() > 0 && last >= frame.range.from && last < frame.range.to)
        markers.push_back({std::min(frame.TimeX(last) + 1, plot.right() + 0.5), true});
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const Marker& marker : markers)
        DrawMarker(painter, QPointF(marker.x, plot.top() - 1), marker.disconnected ? GapMarker : BreakMarker);
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void TrendPlot::DrawEvents(QPainter& painter, const Frame& frame) const
{
    // Where the readings' stamps or their unit change: a dotted line down
    // the plot and its name at the bottom (the new unit's serial number), on
    // the side of the readings it begins.
    const QRect& plot = frame.plot;
    const QFontMetrics metrics(font());
    const std::vector<TrendColumn>& columns = *frame.columns;
    int nameRight = std::numeric_limits<int>::min(); // names do not overlap: a later one moves up
    int row = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!columns[c].clockChanged && !columns[c].unitChanged) continue;
        const double x = frame.ColumnX(c) - 0.5;
        painter.setPen(QPen(EventColour, 1, Qt::DotLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom() + 1));
        QStringList names;
        if (columns[c].clockChanged) names << Text(TrendWindowText::ClockChanged);
        if (columns[c].unitChanged) names << UnitChangeText(c, frame);
        const QString name = names.join(", ");
        const int width = metrics.horizontalAdvance(name) + 8;
        const int left = std::min(static_cast<int>(x) + 3, plot.right() - width);
        row = left < nameRight ? row + 1 : 0;
        nameRight = left + width;
        const QRect box(left, plot.bottom() - (row + 1) * (frame.lineHeight + 4), width, frame.lineHeight + 2);
        painter.fillRect(box, QColor(255, 255, 255, 220));
        painter.setPen(EventColour);
        painter.drawText(box, Qt::AlignCenter, name);
        painter.setRenderHint(QPainter::Antialiasing, true);
        DrawMarker(painter, QPointF(x, plot.top() - 1), EventColour);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
}

std::vector<TrendPlot::LevelSpan> TrendPlot::LevelSpans() const
{
    return LevelSpans(MakeFrame());
}

std::vector<TrendPlot::LevelSpan> TrendPlot::LevelSpans(const Frame& frame) const
{
    const QRect& plot = frame.plot;
    const double left = plot.left(), right = plot.right() + 1;
    const std::vector<TrendStretch>& stretches = store_.Stretches();
    if (stretches.empty() || !frame.Any()) return {{left, right, &meaning_}};
    if (stretchMeanings_.size() != stretches.size()) stretchMeanings_.resize(stretches.size());
    std::vector<LevelSpan> spans;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const bool newest = s + 1 == stretches.size();
        const double from = s == 0 ? left : std::max(left, frame.TimeX(store_.At(stretches[s].first).millis));
        const double to = newest ? right : std::min(right, frame.TimeX(store_.At(stretches[s + 1].first).millis));
        if (to <= from) continue;
        const TrendMeaning* meaning = &meaning_;
        if (!newest) {
            if (!stretches[s].settingsKnown) continue;
            std::unique_ptr<TrendMeaning>& kept = stretchMeanings_[s];
            if (!kept)
                kept = std::make_unique<TrendMeaning>(TrendMeaningOf(stretches[s].settings, fahrenheit_, language_));
            meaning = kept.get();
        }
        spans.push_back({from, to, meaning});
    }
    return spans;
}

void TrendPlot::DrawLevels(QPainter& painter, const Frame& frame) const
{
    const QRect& plot = frame.plot;
    for (const LevelSpan& span : LevelSpans(frame)) {
        for (const TrendLevel& level : span.meaning->levels) {
            const double y = (level.current ? frame.current : frame.temperature).Y(plot, level.value);
            if (y < plot.top() || y > plot.bottom() + 1) continue;
            painter.setPen(QPen(level.current ? CurrentLevelColour : TemperatureLevelColour, 1.3, Qt::DashLine));
            painter.drawLine(QPointF(span.left, y), QPointF(span.right, y));
        }
    }
}

void TrendPlot::DrawLevelNames(QPainter& painter, const Frame& frame) const
{
    // Each level named at its line, over the readings so that the name can
    // be read: the temperature's at the left end, the current's at the
    // right, so that the two never sit on each other. A level off the axis
    // is named at the edge, with an arrow toward it.
    const QRect& plot = frame.plot;
    const QFontMetrics metrics(font());
    for (const LevelSpan& span : LevelSpans(frame)) {
        for (const TrendLevel& level : span.meaning->levels) {
            const double y = (level.current ? frame.current : frame.temperature).Y(plot, level.value);
            const int edge = y < plot.top() ? 1 : y > plot.bottom() + 1 ? -1 : 0; // above, inside, below
            QString text = level.label;
            if (!level.current)
                text += "  " + Number(level.value, 1) + " " + UnitText();
            else if (!level.label.endsWith("mA"))
                text += "  " + Number(level.value, 3) + " mA";
            const int arrow = edge != 0 ? 10 : 0;
            const int width = metrics.horizontalAdvance(text) + 6 + arrow;
            // A stretch too narrow for the name shows its lines only.
            if (span.right - span.left < width + 8) continue;
            const double x = level.current ? span.right - 1 - width - 4 : span.left + 4;
            const double top = edge == 1    ? plot.top() + 2
                               : edge == -1 ? plot.bottom() - metrics.height() - 1
                                            : y - metrics.height() - 1;
            const QRectF box(x, top, width, metrics.height());
            const QColor colour = level.current ? CurrentColour : TemperatureColour;
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 190));
            painter.drawRect(box);
            if (edge != 0) {
                const double middle = box.center().y(), tip = middle - 4 * edge;
                const QPointF points[] = {QPointF(x + 4, tip), QPointF(x + 1, middle + 4 * edge),
                                          QPointF(x + 7, middle + 4 * edge)};
                painter.setBrush(colour);
                painter.drawPolygon(points, 3);
            }
            painter.setBrush(Qt::NoBrush);
            painter.setPen(colour);
            painter.drawText(box.adjusted(arrow, 0, 0, 0), Qt::AlignCenter, text);
        }
    }
}

void TrendPlot::DrawSeries(QPainter& painter, const Frame& frame) const
{
    const QRect& plot = frame.plot;
    const std::vector<TrendColumn>& columns = *frame.columns;
    SeriesLines current, temperature;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const TrendColumn& column = columns[c];
        if (!column.readings) continue;
        const double x = frame.ColumnX(c);
        current.Add(x, frame.current.Y(plot, column.minMicroamps / 1000.0),
                    frame.current.Y(plot, column.maxMicroamps / 1000.0), column.currentBreakBefore);
        if (column.temperature)
            temperature.Add(x, frame.temperature.Y(plot, Shown(column.minCelsius)),
                            frame.temperature.Y(plot, Shown(column.maxCelsius)), column.breakBefore);
        else
            temperature.open = false;
    }
    // Square caps and separate segments: round caps and joins would cost
    // the stroker curves at every bend, many times the rest of the repaint.
    painter.setPen(QPen(CurrentColour, 1.4, Qt::SolidLine, Qt::SquareCap));
    current.Draw(painter);
    painter.setPen(QPen(TemperatureColour, 1.8, Qt::SolidLine, Qt::SquareCap));
    temperature.Draw(painter);
    if (meaning_.switchMode)
        for (int c : SwitchChangeColumns(columns))
            DrawSwitchMark(painter, QPointF(frame.ColumnX(c), frame.current.Y(plot, LoopMiddleMilliamps)));
}

void TrendPlot::DrawAxes(QPainter& painter, const Frame& frame) const
{
    const QRect& plot = frame.plot;
    const int line = frame.lineHeight;
    const QFontMetrics metrics(font());
    painter.setPen(QPen(FrameColour, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);
    painter.setPen(TextColour);
    frame.temperature.Ticks([&](double value) {
        const int y = static_cast<int>(std::round(frame.temperature.Y(plot, value)));
        painter.drawLine(plot.left() - TickLength, y, plot.left(), y);
        painter.drawText(QRect(0, y - line / 2, plot.left() - TickLength - 3, line), Qt::AlignRight | Qt::AlignVCenter,
                         Number(value, frame.temperature.decimals));
    });
    frame.current.Ticks([&](double value) {
        const int y = static_cast<int>(std::round(frame.current.Y(plot, value)));
        painter.drawLine(plot.right() + 1, y, plot.right() + 1 + TickLength, y);
        painter.drawText(QRect(plot.right() + TickLength + 4, y - line / 2, width(), line),
                         Qt::AlignLeft | Qt::AlignVCenter, Number(value, 0));
    });
    const char* format = frame.timeStep >= 86400000 ? "MM-dd" : frame.timeStep < 60000 ? "HH:mm:ss" : "HH:mm";
    for (std::int64_t tick : TimeTicks(frame)) {
        const int x = static_cast<int>(std::round(frame.TimeX(tick)));
        painter.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 1 + TickLength);
        const QString text = QDateTime::fromMSecsSinceEpoch(tick + frame.wallOffset).toString(format);
        const int width = metrics.horizontalAdvance(text);
        painter.drawText(QRect(x - width / 2 - 2, plot.bottom() + TickLength + 3, width + 4, line), Qt::AlignCenter,
                         text);
    }

    // The axes' names: the side ones turned, in their series' colours;
    // under the time axis the date or dates shown.
    auto turned = [&](const QString& text, const QColor& colour, int x, int angle) {
        painter.save();
        painter.translate(x, plot.center().y());
        painter.rotate(angle);
        painter.setPen(colour);
        painter.drawText(QRect(-plot.height() / 2, -line / 2, plot.height(), line), Qt::AlignCenter, text);
        painter.restore();
    };
    turned(TemperatureName(), TemperatureColour, Pad + line / 2, -90);
    turned(CurrentName(), CurrentColour, width() - Pad - line / 2, 90);
    painter.setPen(TextColour);
    painter.drawText(QRect(plot.left(), plot.bottom() + TickLength + 3 + line + Pad / 2, plot.width(), line),
                     Qt::AlignCenter, TimeName(frame.range, frame.wallOffset));
}

QString TrendPlot::UnitChangeText(std::size_t column, const Frame& frame) const
{
    // The last unit that begins in the column: the one whose readings follow.
    // The column's end as the store's reduction works it out.
    const auto span = static_cast<std::uint64_t>(frame.range.to - frame.range.from);
    const auto columns = static_cast<std::uint64_t>(frame.plot.width()), next = column + 1;
    const auto to =
        frame.range.from + static_cast<std::int64_t>(span / columns * next + span % columns * next / columns);
    const std::size_t end = store_.LowerBound(to);
    const std::string& serial = end > 0 ? store_.StretchOf(end - 1).serial : std::string();
    return Text(TrendWindowText::UnitChanged) + " " + QString::fromLatin1(serial.c_str());
}

QString TrendPlot::TemperatureName() const
{
    return Text(TrendWindowText::Temperature) + " [" + UnitText() + "]";
}

QString TrendPlot::CurrentName() const
{
    return Text(TrendWindowText::LoopCurrent) + " [mA]";
}

std::vector<TrendPlot::LegendEntry> TrendPlot::Legend() const
{
    std::vector<LegendEntry> legend = {{LegendEntry::Temperature, TemperatureName()},
                                       {LegendEntry::Current, CurrentName()}};
    if (!meaning_.levels.empty()) legend.push_back({LegendEntry::Levels, Text(TrendWindowText::Settings)});
    if (meaning_.switchMode) legend.push_back({LegendEntry::SwitchChange, Text(TrendWindowText::SwitchChange)});
    legend.push_back({LegendEntry::SensorBreak, Text(TrendWindowText::SensorBreak)});
    legend.push_back({LegendEntry::Disconnected, Text(TrendWindowText::Disconnected)});
    return legend;
}

std::vector<QPoint> TrendPlot::LegendPlaces(const std::vector<LegendEntry>& legend, int left, int right) const
{
    // Each entry its sample, then its name; on as many rows as the width
    // needs.
    const QFontMetrics metrics(font());
    std::vector<QPoint> places;
    QPoint at(left, Pad);
    for (const LegendEntry& entry : legend) {
        const int width = LegendSample + metrics.horizontalAdvance(entry.text);
        if (at.x() > left && at.x() + width > right) at = QPoint(left, at.y() + metrics.height() + 2);
        places.push_back(at);
        at.rx() += width + LegendGap;
    }
    return places;
}

void TrendPlot::DrawLegend(QPainter& painter, const Frame& frame) const
{
    const std::vector<LegendEntry> legend = Legend();
    const std::vector<QPoint> places = LegendPlaces(legend, frame.plot.left(), width() - Pad);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < legend.size(); ++i) {
        // The line's middle on a whole pixel, plus half of one: the division is whole on purpose.
        // NOLINTNEXTLINE(bugprone-integer-division)
        const double x = places[i].x(), middle = places[i].y() + frame.lineHeight / 2 + 0.5;
        auto line = [&](const QColor& colour, double thickness, Qt::PenStyle style, double dy) {
            painter.setPen(QPen(colour, thickness, style, Qt::FlatCap));
            painter.drawLine(QPointF(x, middle + dy), QPointF(x + 18, middle + dy));
        };
        auto band = [&](const QColor& fill, const QColor& marker) {
            painter.fillRect(QRectF(x + 3, middle - 6.5, 12, 13), fill);
            DrawMarker(painter, QPointF(x + 9, middle + 3.5), marker);
        };
        switch (legend[i].kind) {
        case LegendEntry::Temperature:
            line(TemperatureColour, 1.8, Qt::SolidLine, 0);
            break;
        case LegendEntry::Current:
            line(CurrentColour, 1.4, Qt::SolidLine, 0);
            break;
        case LegendEntry::Levels:
            line(TemperatureLevelColour, 1.3, Qt::DashLine, -2);
            line(CurrentLevelColour, 1.3, Qt::DashLine, 2);
            break;
        case LegendEntry::SwitchChange:
            DrawSwitchMark(painter, QPointF(x + 9, middle));
            break;
        case LegendEntry::SensorBreak:
            band(BreakBand, BreakMarker);
            break;
        case LegendEntry::Disconnected:
            band(GapBand, GapMarker);
            break;
        }
        painter.setPen(TextColour);
        painter.setBrush(Qt::NoBrush);
        painter.drawText(QRectF(x + LegendSample, places[i].y(), width(), frame.lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, legend[i].text);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void TrendPlot::DrawNotes(QPainter& painter, const Frame& frame, bool pauseNote) const
{
    const QFontMetrics metrics(font());
    painter.setPen(TextColour);
    if (store_.Size() == 0) painter.drawText(frame.plot, Qt::AlignCenter, Text(TrendWindowText::NoReadings));
    if (!paused_ || !pauseNote) return;
    const QString note = Text(TrendWindowText::Paused);
    const int width = metrics.horizontalAdvance(note) + 10;
    const QRect box(frame.plot.right() - width - 6, frame.plot.top() + 6, width, frame.lineHeight + 4);
    painter.fillRect(box, QColor(0xFF, 0xF4, 0xD6));
    painter.setPen(QColor(0xB8, 0x9A, 0x4A));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setPen(TextColour);
    painter.drawText(box, Qt::AlignCenter, note);
}

void TrendPlot::DrawReadout(QPainter& painter, const Frame& frame) const
{
    const QString readout = ReadoutText();
    if (readout.isEmpty()) return;
    const QRect& plot = frame.plot;
    const QFontMetrics metrics(font());
    painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
    painter.drawLine(pointerX_, plot.top(), pointerX_, plot.bottom());

    // The reading's points on the two lines.
    std::int64_t at = 0;
    if (const TrendReading* reading = ReadingAt(plot, frame.range, at)) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        const double x = frame.TimeX(reading->millis);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(CurrentColour);
        painter.drawEllipse(QPointF(x, frame.current.Y(plot, reading->microamps / 1000.0)), 4.0, 4.0);
        if (!reading->sensorError) {
            painter.setBrush(TemperatureColour);
            painter.drawEllipse(QPointF(x, frame.temperature.Y(plot, Shown(reading->celsius))), 4.0, 4.0);
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
    }

    // The values in a box beside the line, on the side with room.
    const QStringList lines = readout.split('\n');
    int boxWidth = 0;
    for (const QString& line : lines) boxWidth = std::max(boxWidth, metrics.horizontalAdvance(line));
    boxWidth += 14;
    const int boxHeight = static_cast<int>(lines.size()) * frame.lineHeight + 8;
    const int x = pointerX_ + 8 + boxWidth > plot.right() ? pointerX_ - 8 - boxWidth : pointerX_ + 8;
    const QRect box(x, plot.top() + 8 + (paused_ ? frame.lineHeight + 8 : 0), boxWidth, boxHeight);
    painter.fillRect(box, QColor(255, 255, 255, 235));
    painter.setPen(FrameColour);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    const QColor colours[] = {TextColour, TemperatureColour, CurrentColour};
    for (int i = 0; i < lines.size(); ++i) {
        painter.setPen(lines.size() == 3 ? colours[i] : TextColour);
        painter.drawText(QRect(box.left() + 7, box.top() + 4 + i * frame.lineHeight, boxWidth, frame.lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
}
