// The trend window with the simulated sensor on virtual time: its button,
// the readings the supervision keeps for it, language and unit, pause, the
// levels the settings give, the plot's bands, its time zone and what a
// screen reader gets of it, and the CSV and PNG exports.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "app/HXR820BGuiDlg.h"
#include "app/TrendPlot.h"
#include "app/TrendWindow.h"
#include "common/DecimalCommaLocale.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "sim/SimSensor.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/usb/FakeHid.h"

namespace {

// 2026-12-15 12:00:00 UTC, where the virtual clock starts its run.
constexpr std::int64_t StartMillis = 1797336000000;

QString L1(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

// Europe/Copenhagen's rule as POSIX writes it: the test needs no zone file.
constexpr char Copenhagen[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// The test process's local time zone set to `zone` for the life of the
// object, and back afterwards.
class LocalZone {
public:
    explicit LocalZone(const char* zone)
    {
        const char* previous = std::getenv("TZ");
        hadOne_ = previous != nullptr;
        if (hadOne_) previous_ = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone()
    {
        if (hadOne_)
            ::setenv("TZ", previous_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    bool hadOne_ = false;
    std::string previous_;
};

// `count` readings 200 ms apart from `utcMillis` on, on both clocks.
void AddReadings(
    TrendStore& store, std::int64_t utcMillis, int count, const std::string& serial = "K0001",
    const std::function<bool(int)>& broken = [](int) { return false; })
{
    for (int i = 0; i < count; ++i) {
        StatusReply status{};
        status.SensorError = broken(i) ? 1 : 0;
        status.Temperature = status.SensorError ? 850.0f : 21.5f;
        status.LoopCurrent = status.SensorError ? 3600 : 8000;
        const std::int64_t at = utcMillis + i * 200;
        store.Add(static_cast<std::uint64_t>(at) * 1000, at, status, serial);
    }
}

// How many pixels of `image` have `colour`.
int PixelsOf(const QImage& image, const QColor& colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == colour ? 1 : 0;
    return count;
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class Trend : public testing::Test {
protected:
    Trend() : transport(bus)
    {
        auto model = std::make_unique<SimSensor>("SIM0001");
        memory = model->Memory();
        // A steady reading: 21.5 °C gives 7.440 mA over the default span 0..100 °C.
        memory->fixedRawTemperature = 21.5f;
        path = bus.Plug(std::move(model));
        window = std::make_unique<CHXR820BGuiDlg>(false, "", true);
        window->trendClock = [this] {
            return StartMillis + wallSetBy + static_cast<std::int64_t>(transport.Clock().NowMicros() / 1000);
        };
    }

    // The supervision's next tick, 200 ms on.
    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            SleepMs(CHXR820BGuiDlg::SupervisionPeriodMs);
            window->OnTimer(CHXR820BGuiDlg::SupervisionTimerId);
        }
    }
    TrendWindow* Open()
    {
        static_cast<QPushButton*>(window->Control(IdTrend))->click();
        QApplication::processEvents();
        return window->OpenTrendWindow();
    }
    void SelectLanguage(int language)
    {
        static_cast<QComboBox*>(window->Control(IdLanguageBox))->setCurrentIndex(language);
    }
    // The pointer over the plot at `x` pixels into its plot area.
    static void PointAt(TrendPlot* plot, int x)
    {
        const QPointF at(plot->PlotArea().left() + x, plot->PlotArea().center().y());
        QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(plot, &move);
    }
    // The pointer over the newest reading of a view that follows them.
    static void PointAtNewest(TrendPlot* plot) { PointAt(plot, plot->PlotArea().width() - 1); }
    // The file chosen and the button clicked; a CSV is then on its way.
    std::string StartExport(QPushButton* button, const std::string& name)
    {
        std::string file = files.Path() + "/" + name;
        prompts.ChooseFile(QString::fromStdString(file));
        button->click();
        return file;
    }
    // The window's events until the CSV on its way is written.
    void WaitForExport()
    {
        TrendWindow* trend = window->OpenTrendWindow();
        while (trend && trend->Exporting()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    std::string Export(QPushButton* button, const std::string& name)
    {
        std::string file = StartExport(button, name);
        WaitForExport();
        return file;
    }
    // The CSV of every reading kept, row by row as `status --csv` prints them.
    std::string CsvOfEveryReading(bool fahrenheit = false) const
    {
        const TrendStore& store = window->Trend();
        std::string csv = TrendCsvHeader();
        for (std::size_t i = 0; i < store.Size(); ++i)
            csv += TrendCsvRow(store.StampMillis(i), store.At(i), fahrenheit, store.StretchOf(i).serial);
        return csv;
    }

    TempDir files;
    ScriptedPrompts prompts;
    SimBus bus;
    TransportOn transport;
    LogCapture log;
    std::shared_ptr<SimSensorMemory> memory;
    std::string path;
    std::unique_ptr<CHXR820BGuiDlg> window;
    std::int64_t wallSetBy = 0; // how far the wall clock has been set from the virtual clock, ms
};

TEST_F(Trend, TheButtonOpensOneWindowAndRaisesItAfterwards)
{
    auto* button = static_cast<QPushButton*>(window->Control(IdTrend));
    // Whenever the window takes input: no sensor, a sensor, none again.
    EXPECT_TRUE(button->isEnabled());
    Tick();
    ASSERT_TRUE(window->m_connection);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(window->OpenTrendWindow(), nullptr);

    TrendWindow* trend = Open();
    ASSERT_TRUE(trend);
    EXPECT_TRUE(trend->isVisible());
    EXPECT_TRUE(trend->isWindow());
    EXPECT_FALSE(trend->isModal());
    EXPECT_NE(trend->minimumSize(), trend->maximumSize()) << "resizable";
    EXPECT_EQ(trend->windowTitle(), "HXR820B Trend");
    EXPECT_EQ(Open(), trend);
    EXPECT_EQ(window->findChildren<TrendWindow*>().size(), 1);

    bus.Unplug(path);
    Tick();
    EXPECT_FALSE(window->m_connection);
    EXPECT_TRUE(button->isEnabled());

    // Closed, it is gone; the button makes a new one.
    trend->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->OpenTrendWindow(), nullptr);
    EXPECT_TRUE(window->isHidden()) << "the main window stays as it was";
    ASSERT_TRUE(Open());
    EXPECT_EQ(window->findChildren<TrendWindow*>().size(), 1);
}

TEST_F(Trend, EveryStatusExchangeIsOneReadingAndADisconnectionAGap)
{
    Tick(); // connects: a status and the settings
    Tick(9);
    const TrendStore& store = window->Trend();
    ASSERT_EQ(store.Size(), 10u);
    // No exchange of its own: one status reply per reading, and the settings.
    EXPECT_EQ(memory->repliesMade, 11u);
    for (std::size_t i = 0; i < store.Size(); ++i) {
        SCOPED_TRACE(i);
        const TrendReading& reading = store.At(i);
        EXPECT_FLOAT_EQ(reading.celsius, 21.5f);
        EXPECT_EQ(reading.microamps, 7440);
        EXPECT_FALSE(reading.sensorError);
        EXPECT_FALSE(reading.afterGap);
        // A supervision period apart, and the few milliseconds an exchange takes.
        if (i > 0) {
            EXPECT_NEAR(reading.millis - store.At(i - 1).millis, 205, 5);
        }
    }

    // The same with the window open, and a sensor break on the way.
    Open();
    memory->faults.sensorBreak = true;
    Tick();
    EXPECT_EQ(store.Size(), 11u);
    EXPECT_EQ(memory->repliesMade, 12u);
    EXPECT_TRUE(store.At(10).sensorError);

    // Unplugged: the failed exchange ends the connection, no reading; plugged
    // in again, the next reading starts after a gap.
    memory->faults.sensorBreak = false;
    bus.Unplug(path);
    Tick(3);
    EXPECT_EQ(store.Size(), 11u);
    path = bus.Plug(std::make_unique<SimSensor>(memory));
    Tick(2);
    ASSERT_EQ(store.Size(), 13u);
    EXPECT_TRUE(store.At(11).afterGap);
    EXPECT_FALSE(store.At(12).afterGap);
    EXPECT_GE(store.At(11).millis - store.At(10).millis, 800);
}

TEST_F(Trend, ASetWallClockNeitherFreezesNorReordersTheReadings)
{
    TrendWindow* trend = Open();
    trend->SpanBox()->setCurrentIndex(TrendWindow::Everything);
    Tick(10);
    const TrendStore& store = window->Trend();
    // Set by more than 2 s either way: a new stretch stamped from the clock
    // as it is now; by less, the same stretch goes on.
    const struct {
        std::int64_t setBy;
        bool newStretch;
    } cases[] = {{-60000, true}, {3000, true}, {-1500, false}, {1500, false}};
    std::size_t stretches = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setBy);
        const std::size_t before = store.Size();
        wallSetBy += c.setBy;
        Tick(10);
        ASSERT_EQ(store.Size(), before + 10);
        stretches += c.newStretch ? 1 : 0;
        EXPECT_EQ(store.Stretches().size(), stretches);
        // On the time line a supervision period apart as ever; the stamp
        // jumps with the clock, or not at all.
        EXPECT_NEAR(store.At(before).millis - store.At(before - 1).millis, 205, 5);
        EXPECT_NEAR(store.StampMillis(before) - store.StampMillis(before - 1), 205 + (c.newStretch ? c.setBy : 0), 5);
        for (std::size_t i = before + 1; i < store.Size(); ++i)
            EXPECT_NEAR(store.StampMillis(i) - store.StampMillis(i - 1), 205, 5) << i;
    }
    // The plot goes on moving and marks both sets of the clock.
    TrendPlot* plot = trend->Plot();
    EXPECT_EQ(plot->Range().to, store.LastMillis() + 1);
    const std::vector<TrendColumn> columns = store.Reduce(plot->Range().from, plot->Range().to, 500);
    EXPECT_EQ(std::count_if(columns.begin(), columns.end(), [](const TrendColumn& c) { return c.clockChanged; }), 2);

    // The CSV's times rise within each stretch and go back with the clock.
    const std::string csv = FileContents(Export(trend->CsvButton(), "set.csv"));
    std::vector<std::string> times;
    for (std::size_t at = csv.find("\r\n") + 2; at < csv.size(); at = csv.find("\r\n", at) + 2)
        times.push_back(csv.substr(at, 24));
    ASSERT_EQ(times.size(), 50u);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] > times[i - 1], i != 10) << i << " " << times[i - 1] << " " << times[i];
    // 60 s back from a reading two seconds and a bit after the start.
    EXPECT_EQ(times[9].substr(0, 20), "2026-12-15T12:00:03.");
    EXPECT_EQ(times[10].substr(0, 20), "2026-12-15T11:59:03.");
}

// Another unit plugged in where the first one was: the readings say which
// unit made them, in the CSV, the read-out and a marker with its serial.
TEST_F(Trend, AnotherUnitIsNamedWhereItsReadingsBegin)
{
    TrendWindow* trend = Open();
    trend->SpanBox()->setCurrentIndex(TrendWindow::OneMinute);
    Tick(5);
    bus.Unplug(path);
    Tick(2);
    auto second = std::make_unique<SimSensor>("K0002");
    second->Memory()->fixedRawTemperature = 30.0f;
    second->Memory()->settings.Tt2 = 5000; // 50.0 degrees where the first has 100.0
    second->Memory()->settings.Seal();
    path = bus.Plug(std::move(second));
    Tick(5);
    const TrendStore& store = window->Trend();
    ASSERT_EQ(store.Size(), 10u);
    ASSERT_EQ(store.Stretches().size(), 2u);
    EXPECT_EQ(store.Stretches()[1].first, 5u);
    EXPECT_TRUE(store.Stretches()[1].unitChanged);
    EXPECT_FALSE(store.Stretches()[1].clockChanged);

    const std::string csv = FileContents(Export(trend->CsvButton(), "two.csv"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 11);
    const std::size_t firstOfSecond = csv.find(",K0002\r\n");
    EXPECT_EQ(std::count(csv.begin(), csv.begin() + firstOfSecond, '\n'), 6) << "the header and five rows of SIM0001";
    EXPECT_EQ(csv.find(",SIM0001\r\n", firstOfSecond), std::string::npos);
    // Two units in it: the name leaves the serial out.
    EXPECT_TRUE(prompts.FileRequests().back().proposedName.startsWith("trend-20261215-"))
        << prompts.FileRequests().back().proposedName.toStdString();

    TrendPlot* plot = trend->Plot();
    const std::vector<TrendColumn> columns = store.Reduce(plot->Range().from, plot->Range().to, 500);
    EXPECT_EQ(std::count_if(columns.begin(), columns.end(), [](const TrendColumn& c) { return c.unitChanged; }), 1);
    PointAtNewest(plot);
    EXPECT_TRUE(plot->ReadoutText().section('\n', 0, 0).endsWith("  K0002")) << plot->ReadoutText().toStdString();

    // Each unit's levels over its own readings, meeting where K0002's begin.
    auto tt2 = [](const TrendPlot::LevelSpan& span) {
        for (const TrendLevel& level : span.meaning->levels)
            if (level.label == "Tt2") return level.value;
        return -1.0;
    };
    const std::vector<TrendPlot::LevelSpan> spans = plot->LevelSpans();
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].left, plot->PlotArea().left());
    EXPECT_DOUBLE_EQ(tt2(spans[0]), 100.0);
    EXPECT_DOUBLE_EQ(tt2(spans[1]), 50.0);
    EXPECT_EQ(spans[0].right, spans[1].left);
    EXPECT_EQ(spans[1].right, plot->PlotArea().right() + 1);
    const double perPixel = static_cast<double>(plot->Range().to - plot->Range().from) / plot->PlotArea().width();
    EXPECT_NEAR(spans[1].left, plot->PlotArea().left() + (store.At(5).millis - plot->Range().from) / perPixel, 1);
}

TEST(TrendExport, TheProposedNameCarriesTheUnitWhenThereIsOne)
{
    const struct {
        std::vector<std::string> serials; // of the readings
        const char* starts;
        const char* ends;
    } cases[] = {
        {{}, "trend.csv", "trend.csv"},
        {{"K0001", "K0001"}, "K0001-trend-20", ".csv"},
        {{"K/1 x"}, "K_1_x-trend-20", ".csv"}, // nothing a file system refuses
        {{"K0001", "K0002", "K0001"}, "trend-20", ".csv"},
    };
    for (const auto& c : cases) {
        TrendStore store;
        for (std::size_t i = 0; i < c.serials.size(); ++i)
            store.Add(1000000 + i * 200000, StartMillis + static_cast<std::int64_t>(i) * 200, StatusReply{},
                      c.serials[i]);
        const QString name = TrendWindow::ProposedName(store, "csv");
        EXPECT_TRUE(name.startsWith(c.starts) && name.endsWith(c.ends)) << name.toStdString();
        if (!c.serials.empty()) {
            EXPECT_EQ(name.size(), std::strlen(c.starts) + 13 + 4) << name.toStdString();
        }
    }
}

TEST_F(Trend, TheWindowShowsTheHistoryAndRepaintsOncePerReadingOnlyWhenSeen)
{
    Tick(20);
    TrendWindow* trend = Open();
    TrendPlot* plot = trend->Plot();
    EXPECT_EQ(plot->Range().to, window->Trend().LastMillis() + 1);
    EXPECT_EQ(plot->Range().to - plot->Range().from, 10 * 60 * 1000);

    PaintCounter counter(plot);
    QApplication::processEvents();
    counter.paints = 0;
    const struct {
        const char* state;
        std::function<void()> enter;
        int ticks;
        bool painted;
    } steps[] = {
        {"shown", [] {}, 5, true},
        {"paused", [&] { trend->PauseButton()->click(); }, 5, false},
        {"resumed", [&] { trend->PauseButton()->click(); }, 5, true},
        {"hidden", [&] { trend->hide(); }, 5, false},
        {"nothing happens", [] {}, 0, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.state);
        step.enter();
        QApplication::processEvents();
        counter.paints = 0;
        for (int i = 0; i < step.ticks; ++i) {
            Tick();
            QApplication::processEvents();
        }
        if (step.painted) {
            EXPECT_GE(counter.paints, 1);
            EXPECT_LE(counter.paints, step.ticks);
        } else {
            EXPECT_EQ(counter.paints, 0);
        }
    }
}

TEST_F(Trend, PauseKeepsTheViewWhileReadingsArriveAndResumeJumpsToNow)
{
    Tick(10);
    TrendWindow* trend = Open();
    TrendPlot* plot = trend->Plot();
    trend->PauseButton()->click();
    EXPECT_TRUE(plot->Paused());
    EXPECT_EQ(trend->PauseButton()->text(), L1("Forts\xE6t"));
    const TrendPlot::TimeRange held = plot->Range();
    PointAt(plot, plot->PlotArea().width() - 1);
    const QString readout = plot->ReadoutText();

    Tick(50);
    EXPECT_EQ(window->Trend().Size(), 60u);
    EXPECT_EQ(plot->Range(), held);
    EXPECT_EQ(plot->ReadoutText(), readout);
    // Another time window keeps the view's end.
    trend->SpanBox()->setCurrentIndex(TrendWindow::OneMinute);
    EXPECT_EQ(plot->Range().to, held.to);
    EXPECT_EQ(plot->Range().to - plot->Range().from, 60 * 1000);

    trend->PauseButton()->click();
    EXPECT_FALSE(plot->Paused());
    EXPECT_EQ(trend->PauseButton()->text(), "Pause");
    EXPECT_EQ(plot->Range().to, window->Trend().LastMillis() + 1);
}

TEST_F(Trend, TimeWindowsAndTheReadoutUnderThePointer)
{
    Tick(400); // 80 s
    TrendWindow* trend = Open();
    TrendPlot* plot = trend->Plot();
    const TrendStore& store = window->Trend();
    const struct {
        TrendWindow::Span span;
        std::int64_t from;
    } cases[] = {
        {TrendWindow::OneMinute, store.LastMillis() + 1 - 60000},
        {TrendWindow::TenMinutes, store.LastMillis() + 1 - 600000},
        {TrendWindow::OneHour, store.LastMillis() + 1 - 3600000},
        {TrendWindow::Everything, store.FirstMillis()},
    };
    for (const auto& c : cases) {
        trend->SpanBox()->setCurrentIndex(c.span);
        EXPECT_EQ(plot->Range().from, c.from) << c.span;
        EXPECT_EQ(plot->Range().to, store.LastMillis() + 1) << c.span;
    }

    // The newest reading at the right edge; nothing before the first one.
    trend->SpanBox()->setCurrentIndex(TrendWindow::TenMinutes);
    EXPECT_EQ(plot->ReadoutText(), "");
    PointAtNewest(plot);
    const QString newest = QDateTime::fromMSecsSinceEpoch(store.LastMillis()).toString("HH:mm:ss");
    EXPECT_EQ(plot->ReadoutText(), newest + L1("  SIM0001\n21.500 \xB0"
                                               "C\n7.440 mA"));
    PointAt(plot, 10);
    EXPECT_TRUE(plot->ReadoutText().endsWith("\nIngen m\u00E5ling")) << plot->ReadoutText().toStdString();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(plot, &leave);
    EXPECT_EQ(plot->ReadoutText(), "");
}

TEST_F(Trend, TheWindowFollowsTheLanguageAndTheUnitAtOnce)
{
    Tick(5);
    TrendWindow* trend = Open();
    PointAtNewest(trend->Plot());
    const struct {
        int language;
        const char* spans[4];
        const char* pause;
        const char* csv;
        const char* png;
    } languages[] = {
        {LanguageEnglish,
         {"1 minute", "10 minutes", "1 hour", "Everything"},
         "Pause",
         "Export CSV...",
         "Save image..."},
        {LanguageDanish, {"1 minut", "10 minutter", "1 time", "Alt"}, "Pause", "Eksport\xE9r CSV...", "Gem billede..."},
    };
    for (const auto& c : languages) {
        SCOPED_TRACE(c.language);
        SelectLanguage(c.language);
        EXPECT_EQ(trend->windowTitle(), "HXR820B Trend");
        for (int i = 0; i < 4; ++i) EXPECT_EQ(trend->SpanBox()->itemText(i), L1(c.spans[i]));
        EXPECT_EQ(trend->PauseButton()->text(), L1(c.pause));
        EXPECT_EQ(trend->CsvButton()->text(), L1(c.csv));
        EXPECT_EQ(trend->PngButton()->text(), L1(c.png));
    }
    trend->PauseButton()->click();
    SelectLanguage(LanguageEnglish);
    EXPECT_EQ(trend->PauseButton()->text(), "Resume");

    // The unit buttons of the main window: the plot and its read-out at once,
    // while paused too.
    const struct {
        int id;
        const char* temperature;
    } units[] = {{IdFahrenheit, "70.700 \xB0"
                                "F"},
                 {IdCelsius, "21.500 \xB0"
                             "C"}};
    for (const auto& unit : units) {
        static_cast<QRadioButton*>(window->Control(unit.id))->click();
        EXPECT_EQ(trend->Plot()->ReadoutText().section('\n', 1, 1), L1(unit.temperature));
    }
}

TEST_F(Trend, TheLevelsAreWhatTheSettingsMeanInTheUnitShown)
{
    SettingsRecord settings{};
    settings.Tt1 = 1000;
    settings.Tt2 = 3000;
    settings.St = 2500;
    settings.Ht = 150;
    settings.ConstantCurrent = 12345;
    struct Level {
        const char* label;
        double value;
        bool current;
    };
    const struct {
        std::uint8_t mode;
        bool fahrenheit;
        std::vector<Level> levels;
        bool switchMode;
    } cases[] = {
        {ModeTransmitter,
         false,
         {{"4 mA", 4, true}, {"20 mA", 20, true}, {"Tt1", 10, false}, {"Tt2", 30, false}},
         false},
        {ModeTransmitter,
         true,
         {{"4 mA", 4, true}, {"20 mA", 20, true}, {"Tt1", 50, false}, {"Tt2", 86, false}},
         false},
        {ModeSwitch, false, {{"St", 25, false}, {"St - Ht", 23.5, false}}, true},
        {ModeSwitch, true, {{"St", 77, false}, {"St - Ht", 74.3, false}}, true},
        {ModeConstantCurrent, false, {{"Konstant str\xF8m", 12.345, true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << (c.fahrenheit ? " F" : " C"));
        settings.Mode = c.mode;
        const TrendMeaning meaning = TrendMeaningOf(settings, c.fahrenheit, LanguageDanish);
        EXPECT_EQ(meaning.switchMode, c.switchMode);
        ASSERT_EQ(meaning.levels.size(), c.levels.size());
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            EXPECT_EQ(meaning.levels[i].label, L1(c.levels[i].label));
            EXPECT_NEAR(meaning.levels[i].value, c.levels[i].value, 1e-9);
            EXPECT_EQ(meaning.levels[i].current, c.levels[i].current);
        }
    }
    // An empty transmitter span has no temperatures to mark, the output's
    // levels still.
    settings.Mode = ModeTransmitter;
    settings.Tt2 = settings.Tt1;
    EXPECT_EQ(TrendMeaningOf(settings, false, LanguageEnglish).levels.size(), 2u);
}

TEST_F(Trend, CsvExportWritesEveryReadingInTheUnitShown)
{
    Tick(30);
    memory->faults.sensorBreak = true;
    Tick(2);
    TrendWindow* trend = Open();
    const TrendStore& store = window->Trend();
    ASSERT_EQ(store.Size(), 32u);
    DecimalCommaLocale danishNumbers; // the rows keep their full stops
    const struct {
        int unit;
        bool fahrenheit;
        const char* row; // the first reading's values
    } cases[] = {{IdCelsius, false, ",21.500,C,7.440,0,SIM0001\r\n"},
                 {IdFahrenheit, true, ",70.700,F,7.440,0,SIM0001\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        static_cast<QRadioButton*>(window->Control(c.unit))->click();
        const std::string file = Export(trend->CsvButton(), c.fahrenheit ? "f.csv" : "c.csv");
        const std::string expected = CsvOfEveryReading(c.fahrenheit);
        const std::string written = FileContents(file);
        EXPECT_EQ(written, expected);
        // The first reading, a second and a bit after the clock's start.
        const std::string first = written.substr(TrendCsvHeader().size(), 24 + std::strlen(c.row));
        EXPECT_EQ(first.substr(0, 20), "2026-12-15T12:00:01.");
        EXPECT_EQ(first.substr(24), c.row);
        EXPECT_NE(written.find(c.fahrenheit ? ",F,3.600,1,SIM0001\r\n" : ",C,3.600,1,SIM0001\r\n"), std::string::npos);
    }
    const FileDialogRequest& request = prompts.FileRequests().back();
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.title, L1("Eksport\xE9r trend som CSV"));
    EXPECT_EQ(request.defaultExtension, "csv");
    EXPECT_TRUE(request.proposedName.startsWith("SIM0001-trend-20261215-")) << request.proposedName.toStdString();
    EXPECT_TRUE(request.proposedName.endsWith(".csv"));
    EXPECT_TRUE(prompts.Boxes().empty());

    // Cancelled: nothing; a file that cannot be written: said so.
    prompts.CancelFile();
    trend->CsvButton()->click();
    const std::string refused = Export(trend->CsvButton(), "no-such-folder/trend.csv");
    ASSERT_EQ(prompts.Boxes().size(), 1u);
    EXPECT_EQ(prompts.Boxes()[0].text, QString::fromStdString("Der opstod en fejl, filen blev ikke gemt!\n" + refused +
                                                              ": No such file or directory"));
}

TEST_F(Trend, PngExportWritesThePlotAsShown)
{
    Tick(30);
    TrendWindow* trend = Open();
    const std::string file = Export(trend->PngButton(), "trend.png");
    EXPECT_EQ(FileContents(file).substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    QImage image(QString::fromStdString(file));
    ASSERT_FALSE(image.isNull());
    // The plot under a title line.
    const QSize plot = trend->Plot()->size() * trend->Plot()->devicePixelRatioF();
    EXPECT_EQ(image.width(), plot.width());
    EXPECT_GT(image.height(), plot.height());
    EXPECT_LT(image.height(), plot.height() + 60);
    EXPECT_EQ(prompts.FileRequests().back().defaultExtension, "png");
    EXPECT_TRUE(prompts.Boxes().empty());
}

// Paused or not, the image is the plot as drawn with the read-out at the
// pointer, but never the note that the view is paused: that is for the
// screen. Over it a title names the unit and the times shown.
TEST_F(Trend, TheSavedImageHasATitleAndNoPauseNote)
{
    LocalZone zone(Copenhagen);
    Tick(30);
    TrendWindow* trend = Open();
    TrendPlot* plot = trend->Plot();
    PointAtNewest(plot);
    ASSERT_FALSE(plot->ReadoutText().isEmpty());
    // 12:00 UTC is 13:00 in Copenhagen; the ten minutes up to the newest reading.
    EXPECT_TRUE(plot->ImageTitle().contains(
        QRegularExpression(QString::fromUtf8("^SIM0001  2026-12-15 12:50:0\\d \u2013 13:00:0\\d CET$"))))
        << plot->ImageTitle().toStdString();
    const QColor note(0xFF, 0xF4, 0xD6);
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "following");
        if (plot->Paused() != paused) trend->PauseButton()->click();
        const QImage shown = plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(PixelsOf(shown, note) > 0, paused) << "the screen shows the note while paused";

        const QImage saved =
            QImage(QString::fromStdString(Export(trend->PngButton(), "p.png"))).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(saved.width(), shown.width());
        const int title = saved.height() - shown.height();
        ASSERT_GT(title, 0);
        EXPECT_LT(PixelsOf(saved.copy(0, 0, saved.width(), title), Qt::white), saved.width() * title)
            << "the title is written";
        const QImage below = saved.copy(0, title, shown.width(), shown.height());
        EXPECT_EQ(PixelsOf(below, note), 0);
        // Everything else as on the screen: what differs is the note's box,
        // in the plot's top right corner.
        QRect differs;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (below.pixel(x, y) != shown.pixel(x, y)) differs |= QRect(x, y, 1, 1);
        if (!paused) {
            EXPECT_TRUE(differs.isNull());
        } else {
            const QRect area = plot->PlotArea();
            EXPECT_GT(differs.left(), area.center().x());
            EXPECT_LE(differs.right(), area.right());
            EXPECT_GE(differs.top(), area.top());
            EXPECT_LT(differs.bottom(), area.top() + 3 * plot->fontMetrics().height());
        }
    }
}

// A user who chose the file has it, made from what was kept then, while the
// window goes on answering its events (readings arrive meanwhile).
TEST_F(Trend, TheCsvIsMadeOnAWorkerWhileTheWindowGoesOn)
{
    Tick(60000); // 200 minutes
    TrendWindow* trend = Open();
    const TrendStore& store = window->Trend();
    const std::string kept = CsvOfEveryReading();
    const std::size_t readings = store.Size();
    int ticksMeanwhile = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!trend->Exporting()) return;
        ++ticksMeanwhile;
        Tick();
    });

    const std::string file = StartExport(trend->CsvButton(), "long.csv");
    EXPECT_TRUE(trend->Exporting());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file))) << "the click came back before the file was made";
    EXPECT_FALSE(trend->CsvButton()->isEnabled());
    EXPECT_EQ(trend->cursor().shape(), Qt::BusyCursor);
    timer.start();
    WaitForExport();
    timer.stop();

    // The main window's own timer may have added one or two as well.
    EXPECT_GE(ticksMeanwhile, 1);
    EXPECT_GE(store.Size(), readings + ticksMeanwhile);
    EXPECT_EQ(FileContents(file), kept);
    EXPECT_TRUE(trend->CsvButton()->isEnabled());
    EXPECT_EQ(trend->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(prompts.Boxes().empty());
}

// Closed while its CSV is being made, the window waits for it and writes it:
// the user chose the file. Nothing is left running after it.
TEST_F(Trend, ClosingDuringAnExportWaitsForTheFile)
{
    const struct {
        const char* what;
        std::function<void()> close;
    } cases[] = {
        {"the trend window closed", [&] { window->OpenTrendWindow()->close(); }},
        {"the main window closed", [&] { window->reject(); }},
        {"the main window destroyed", [&] { window.reset(); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tick(2000);
        window->show();
        QPointer<TrendWindow> trend = Open();
        ASSERT_TRUE(trend);
        const std::string kept = CsvOfEveryReading();
        const std::string file = StartExport(trend->CsvButton(), "closed" + std::to_string(++n) + ".csv");
        ASSERT_TRUE(trend->Exporting());
        c.close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(trend);
        EXPECT_EQ(FileContents(file), kept);
    }
    EXPECT_TRUE(prompts.Boxes().empty());
}

// A screen reader gets the plot as a chart with a name and, as its
// description, the newest reading, in the window's language and unit, with
// full stops whatever the locale.
TEST_F(Trend, ThePlotTellsAScreenReaderTheLatestReading)
{
    {
        TrendStore none;
        TrendPlot empty(none);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&empty)->text(QAccessible::Description),
                  L1("Ingen m\xE5linger endnu"));
    }
    HXR_DECIMAL_COMMA_LOCALE(danishNumbers);
    Tick(5);
    TrendWindow* trend = Open();
    QAccessibleInterface* plot = QAccessible::queryAccessibleInterface(trend->Plot());
    ASSERT_TRUE(plot);
    EXPECT_EQ(plot->role(), QAccessible::Chart);
    const TrendStore& store = window->Trend();
    auto newest = [&] {
        return QDateTime::fromMSecsSinceEpoch(store.StampMillis(store.Size() - 1)).toString("HH:mm:ss");
    };
    const struct {
        int language;
        int unit;
        bool sensorBreak;
        const char* name;
        const char* before; // the time
        const char* after;  // the time
    } cases[] = {
        {LanguageDanish, IdCelsius, false, "Temperatur og sl\xF8jfestr\xF8m", "Seneste m\xE5ling: ",
         ", SIM0001, 21.500 \xB0"
         "C, 7.440 mA"},
        {LanguageEnglish, IdCelsius, false, "Temperature and loop current", "Latest reading: ",
         ", SIM0001, 21.500 \xB0"
         "C, 7.440 mA"},
        {LanguageEnglish, IdFahrenheit, false, "Temperature and loop current", "Latest reading: ",
         ", SIM0001, 70.700 \xB0"
         "F, 7.440 mA"},
        {LanguageEnglish, IdCelsius, true, "Temperature and loop current",
         "Latest reading: ", ", SIM0001, sensor break, 3.600 mA"},
        {LanguageDanish, IdCelsius, true, "Temperatur og sl\xF8jfestr\xF8m",
         "Seneste m\xE5ling: ", ", SIM0001, sensorbrud, 3.600 mA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        SelectLanguage(c.language);
        static_cast<QRadioButton*>(window->Control(c.unit))->click();
        memory->faults.sensorBreak = c.sensorBreak;
        // Each case a reading later: the description follows the readings.
        Tick();
        EXPECT_EQ(plot->text(QAccessible::Name), L1(c.name));
        EXPECT_EQ(plot->text(QAccessible::Description), L1(c.before) + newest() + L1(c.after));
    }
}

// At a short span a reading falls in only every few pixel columns; a sensor
// break is still one band, without stripes, at every span.
TEST(TrendPlotPicture, ASensorBreakIsOneSolidBandAtEverySpan)
{
    // Two minutes of readings; a sensor break from 80 s to 100 s.
    TrendStore store;
    AddReadings(store, StartMillis, 601, "K0001", [](int i) { return i >= 400 && i <= 500; });
    TrendPlot plot(store);
    plot.resize(900, 500);
    const QColor band(0xF6, 0xDC, 0xDC);
    const struct {
        const char* what;
        std::int64_t span;
    } spans[] = {{"1 minute", 60000}, {"10 minutes", 600000}, {"1 hour", 3600000}, {"everything", 0}};
    for (const auto& c : spans) {
        SCOPED_TRACE(c.what);
        plot.SetSpan(c.span);
        QImage image(plot.size(), QImage::Format_RGB32);
        plot.render(&image);
        const QRect area = plot.PlotArea();
        const TrendPlot::TimeRange range = plot.Range();
        auto column = [&](std::int64_t millis) {
            return static_cast<int>(std::floor(area.left() + static_cast<double>(millis - range.from) /
                                                                 (range.to - range.from) * area.width()));
        };
        // Inside the break's first and last readings, a pixel from either.
        const int first = column(StartMillis + 400 * 200) + 1, last = column(StartMillis + 500 * 200) - 1;
        ASSERT_LT(first, last);
        // Rows clear of the lines and levels: the current's 20 mA and 4 mA
        // at a sixth from the top and bottom, its 8 mA at two thirds down,
        // the temperature in the middle.
        for (double down : {0.3, 0.4, 0.6}) {
            const int y = area.top() + static_cast<int>(area.height() * down);
            std::string row;
            for (int x = first; x <= last; ++x) row += image.pixelColor(x, y) == band ? '#' : '.';
            EXPECT_EQ(row, std::string(last - first + 1, '#')) << "at " << down << " down";
            EXPECT_NE(image.pixelColor(first - 4, y), band) << "before the break";
            EXPECT_NE(image.pixelColor(last + 4, y), band) << "after the break";
        }
    }
}

// The time axis names the zone of the local times it shows, as the system
// names it, and both zones across a change to summer time.
TEST(TrendTimeZone, TheTimeAxisNamesTheZoneOfTheReadingsInView)
{
    const struct {
        const char* zone;
        std::int64_t start; // of two minutes of readings, UTC
        std::int64_t span;
        int language;
        const char* name;
    } cases[] = {
        {Copenhagen, 1797336000000, 600000, LanguageDanish, "Tid (CET)  2026-12-15"},    // 12:00 UTC
        {Copenhagen, 1797336000000, 600000, LanguageEnglish, "Time (CET)  2026-12-15"},  //
        {Copenhagen, 1782907200000, 600000, LanguageDanish, "Tid (CEST)  2026-07-01"},   // 12:00 UTC
        {Copenhagen, 1782907200000, 600000, LanguageEnglish, "Time (CEST)  2026-07-01"}, //
        // 00:59 to 01:01 UTC, 2027-03-28: 01:59 CET to 03:01 CEST.
        {Copenhagen, 1806195540000, 0, LanguageEnglish, "Time (CET/CEST)  2027-03-28"},
        // 23:59 UTC on: across midnight in London, not in Copenhagen.
        {Copenhagen, 1797379140000, 0, LanguageEnglish, "Time (CET)  2026-12-16"},
        {"GMT0BST,M3.5.0/1,M10.5.0", 1797379140000, 0, LanguageEnglish,
         "Time (GMT)  2026-12-15 \xE2\x80\x93 2026-12-16"},
        {"UTC0", 1797336000000, 600000, LanguageDanish, "Tid (UTC)  2026-12-15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalZone zone(c.zone);
        TrendStore store;
        AddReadings(store, c.start, 601);
        TrendPlot plot(store);
        plot.SetLanguage(c.language);
        plot.SetSpan(c.span);
        EXPECT_EQ(plot.TimeAxisName(), QString::fromUtf8(c.name));
    }
}

// The saved image's title: the units, the times shown and their zone.
TEST(TrendTimeZone, TheImageTitleNamesTheUnitsTheTimesAndTheZone)
{
    LocalZone zone(Copenhagen);
    const struct {
        QStringList serials;
        std::int64_t from, to; // UTC
        const char* title;
    } cases[] = {
        {{"K0001"}, 1797332400000, 1797333000000, "K0001  2026-12-15 12:00:00 \xE2\x80\x93 12:10:00 CET"},
        {{"K0001", "K0002"},
         1797332400000,
         1797333000000,
         "K0001, K0002  2026-12-15 12:00:00 \xE2\x80\x93 12:10:00 CET"},
        {{}, 1797332400000, 1797333000000, "2026-12-15 12:00:00 \xE2\x80\x93 12:10:00 CET"},
        // Across midnight: both dates.
        {{"K0001"}, 1797375300000, 1797375900000, "K0001  2026-12-15 23:55:00 \xE2\x80\x93 2026-12-16 00:05:00 CET"},
        {{"K0001"}, 1782900000000, 1782900600000, "K0001  2026-07-01 12:00:00 \xE2\x80\x93 12:10:00 CEST"},
        // Across the change to summer time: both zones.
        {{"K0001"}, 1806195300000, 1806195900000, "K0001  2027-03-28 01:55:00 CET \xE2\x80\x93 03:05:00 CEST"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrendImageTitle(c.serials, c.from, c.to), QString::fromUtf8(c.title));
    }

    // The plot's: the units whose readings are in view, each once.
    TrendStore store;
    AddReadings(store, 1797332400000, 600, "K0001"); // 12:00:00 to 12:01:59.8 CET
    AddReadings(store, 1797332520000, 300, "K0002"); // on to 12:02:59.8
    AddReadings(store, 1797332580000, 300, "K0001"); // on to 12:03:59.8
    TrendPlot plot(store);
    plot.SetSpan(0);
    EXPECT_EQ(plot.ImageTitle(), QString::fromUtf8("K0001, K0002  2026-12-15 12:00:00 \xE2\x80\x93 12:03:59 CET"));
    plot.SetSpan(30000);
    EXPECT_EQ(plot.ImageTitle(), QString::fromUtf8("K0001  2026-12-15 12:03:29 \xE2\x80\x93 12:03:59 CET"));
    TrendStore none;
    EXPECT_EQ(TrendPlot(none).ImageTitle(), "HXR820B Trend");
}

TEST_F(Trend, TheWindowClosesWithTheMainWindow)
{
    window->show();
    Tick(5);
    Open();
    QPointer<TrendWindow> trend = window->OpenTrendWindow();
    ASSERT_TRUE(trend && trend->isVisible());
    window->reject();
    EXPECT_FALSE(trend && trend->isVisible());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(trend);
    EXPECT_EQ(window->OpenTrendWindow(), nullptr);

    // Opened again and the main window destroyed with it open.
    window->show();
    Open();
    trend = window->OpenTrendWindow();
    ASSERT_TRUE(trend);
    window.reset();
    EXPECT_FALSE(trend);
}

// The main window as the trend window sees it, and no more: the window runs
// on this without a main window.
class HostOfTrend : public TrendHost {
public:
    QWidget* OwnerWidget() override { return nullptr; }
    const TrendStore& Trend() const override { return store; }
    int Language() const override { return language; }
    bool Fahrenheit() const override { return fahrenheit; }
    const SettingsRecord& Settings() const override { return settings; }
    bool Connected() const override { return true; }
    bool ChooseFile(const FileDialogRequest& request, std::string&, QWidget* parent) override
    {
        requests.push_back(request);
        parents.push_back(parent);
        return false; // cancelled
    }

    TrendStore store;
    int language = LanguageDanish;
    bool fahrenheit = false;
    SettingsRecord settings{};
    std::vector<FileDialogRequest> requests;
    std::vector<QWidget*> parents;
};

TEST(TrendWindowOnItsHost, TheHostsLanguageUnitAndFileDialogReachTheWindow)
{
    HostOfTrend host;
    AddReadings(host.store, StartMillis, 5); // K0001: 21.5 °C, 8 mA
    TrendWindow trend(host);
    QAccessibleInterface* plot = QAccessible::queryAccessibleInterface(trend.Plot());
    ASSERT_TRUE(plot);
    const struct {
        int language;
        bool fahrenheit;
        const char* span; // the second of the box
        const char* csv;
        const char* plotName;
        const char* reading; // the end of the plot's description
        const char* csvTitle;
    } cases[] = {
        // As made: the host's language and unit at once.
        {LanguageDanish, false, "10 minutter", "Eksport\xE9r CSV...", "Temperatur og sl\xF8jfestr\xF8m",
         ", K0001, 21.500 \xB0"
         "C, 8.000 mA",
         "Eksport\xE9r trend som CSV"},
        // Then as the host changes and tells the window.
        {LanguageEnglish, false, "10 minutes", "Export CSV...", "Temperature and loop current",
         ", K0001, 21.500 \xB0"
         "C, 8.000 mA",
         "Export trend as CSV"},
        {LanguageEnglish, true, "10 minutes", "Export CSV...", "Temperature and loop current",
         ", K0001, 70.700 \xB0"
         "F, 8.000 mA",
         "Export trend as CSV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reading);
        if (c.language != host.language || c.fahrenheit != host.fahrenheit) {
            host.language = c.language;
            host.fahrenheit = c.fahrenheit;
            trend.ApplyLanguage();
            trend.ApplyUnit();
        }
        EXPECT_EQ(trend.windowTitle(), "HXR820B Trend");
        EXPECT_EQ(trend.SpanBox()->itemText(TrendWindow::TenMinutes), L1(c.span));
        EXPECT_EQ(trend.CsvButton()->text(), L1(c.csv));
        EXPECT_EQ(plot->text(QAccessible::Name), L1(c.plotName));
        EXPECT_TRUE(plot->text(QAccessible::Description).endsWith(L1(c.reading)))
            << plot->text(QAccessible::Description).toStdString();
        // The export asks the host for its file, over the trend window.
        trend.CsvButton()->click();
        ASSERT_FALSE(host.requests.empty());
        EXPECT_EQ(host.requests.back().title, L1(c.csvTitle));
        EXPECT_TRUE(host.requests.back().proposedName.startsWith("K0001-trend-"))
            << host.requests.back().proposedName.toStdString();
        EXPECT_EQ(host.parents.back(), &trend);
        EXPECT_FALSE(trend.Exporting());
    }
}

} // namespace
