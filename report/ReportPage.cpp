#include "report/ReportPage.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPen>
#include <QPolygonF>
#include <QRectF>

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "sensor/CurrentLoop.h"
#include "support/Log.h"

namespace {

const QColor Outline(0x2B, 0x3A, 0x4A);
const QColor Mercury(0xD8, 0x38, 0x2E);
const QColor Signal(0x1E, 0x88, 0xE5);
const QColor BannerLeft(0x15, 0x2C, 0x45);
const QColor BannerRight(0x1F, 0x6A, 0x86);

struct MarkColours {
    QColor outline;
    QColor glass;
    QColor mercury;
    QColor signal;
};

// The thermometer stands in the left part of `box`, its signal arcs rise to
// its upper right. Coordinates are fractions of the box, so the mark draws
// alike from 16 pixels up.
void DrawMark(QPainter& painter, const QRectF& box, const MarkColours& colours)
{
    const qreal s = std::min(box.width(), box.height());
    const QPointF origin(box.center().x() - s / 2, box.center().y() - s / 2);
    auto at = [&](qreal x, qreal y) { return origin + QPointF(x * s, y * s); };

    const qreal line = std::max<qreal>(1.0, s / 16);
    const qreal tubeWidth = s * 0.22;
    const qreal bulbRadius = s * 0.17;
    const QPointF bulbCentre = at(0.30, 0.78);

    QPainterPath glass;
    glass.addRoundedRect(QRectF(at(0.30 - 0.11, 0.08), QSizeF(tubeWidth, s * 0.66)), tubeWidth / 2, tubeWidth / 2);
    glass.addEllipse(bulbCentre, bulbRadius, bulbRadius);
    glass = glass.simplified();
    painter.setPen(QPen(colours.outline, line));
    painter.setBrush(colours.glass);
    painter.drawPath(glass);

    // Mercury: the bulb and a column up to two thirds of the tube.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.mercury);
    const qreal inner = bulbRadius - line * 1.2;
    painter.drawEllipse(bulbCentre, inner, inner);
    const qreal columnWidth = std::max<qreal>(line, tubeWidth - line * 2.6);
    painter.drawRect(QRectF(QPointF(bulbCentre.x() - columnWidth / 2, at(0, 0.36).y()),
                            QPointF(bulbCentre.x() + columnWidth / 2, bulbCentre.y())));

    // Signal: two arcs and a dot, centred on the tube's top right.
    const QPointF source = at(0.56, 0.44);
    painter.setBrush(colours.signal);
    painter.drawEllipse(source, s * 0.06, s * 0.06);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colours.signal, std::max<qreal>(1.0, s * 0.075), Qt::SolidLine, Qt::RoundCap));
    for (qreal radius : {s * 0.20, s * 0.36}) {
        painter.drawArc(QRectF(source.x() - radius, source.y() - radius, radius * 2, radius * 2), -10 * 16, 80 * 16);
    }
}

// Colours and type of the page: the banner's blue for headings, a quiet
// grey for labels and rules.
const QColor Ink(0x1C, 0x24, 0x2C);
const QColor Accent(0x15, 0x2C, 0x45);
const QColor AccentLight(0x1F, 0x6A, 0x86);
const QColor Muted(0x5A, 0x64, 0x70);
const QColor Rule(0xC9, 0xD3, 0xDC);
const QColor Hairline(0xE3, 0xE8, 0xED);
const QColor Panel(0xF2, 0xF5, 0xF8);
const char* const Family = "Liberation Sans";

QString Q(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Lays the page out in points from the top left corner of the sheet, scaled
// by `fit` so that a shorter sheet (Letter) still holds it all. A dry run
// only measures.
class Page {
public:
    Page(QPainter& painter, QPaintDevice& device, QPointF origin, qreal fit, bool dry)
        : painter_(painter), device_(device), origin_(origin), fit_(fit), dry_(dry),
          scale_(device.logicalDpiY() / 72.0 * fit)
    {}

    bool Dry() const { return dry_; }
    // The same page, measuring only.
    Page Measuring() const { return Page(painter_, device_, origin_, fit_, true); }
    QPainter& Painter() { return painter_; }
    qreal P(qreal points) const { return points * scale_; }
    QPointF At(qreal x, qreal y) const { return origin_ + QPointF(P(x), P(y)); }
    QRectF Box(qreal x, qreal y, qreal w, qreal h) const { return QRectF(At(x, y), QSizeF(P(w), P(h))); }

    QFont Font(qreal points, bool bold = false) const
    {
        QFont font(QString::fromLatin1(Family));
        font.setPointSizeF(points * fit_);
        font.setBold(bold);
        font.setHintingPreference(QFont::PreferNoHinting);
        return font;
    }

    // Draws `text` in the box (x, y, w, unbounded height) and returns the
    // height it took, in points. Wrapped text stays inside the box: a word
    // longer than a line (a long serial, a name in wide letters) is set
    // smaller, down to Smallest of the size, and broken anywhere when even
    // that is too wide.
    qreal Text(qreal x, qreal y, qreal w, const QString& text, QFont font, const QColor& colour,
               int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap)
    {
        const QRectF box = Box(x, y, w, 10000);
        QRectF used = QFontMetricsF(font, &device_).boundingRect(box, flags, text);
        if (flags & Qt::TextWordWrap) {
            constexpr qreal Smallest = 0.75;
            const qreal size = font.pointSizeF();
            // Glyphs do not scale quite in proportion: a few steps settle it.
            for (int step = 0; step < 4 && used.width() > box.width(); ++step) {
                font.setPointSizeF(std::max(size * Smallest, font.pointSizeF() * box.width() / used.width() * 0.99));
                used = QFontMetricsF(font, &device_).boundingRect(box, flags, text);
                if (font.pointSizeF() <= size * Smallest) break;
            }
            if (used.width() > box.width()) {
                flags = (flags & ~Qt::TextWordWrap) | Qt::TextWrapAnywhere;
                used = QFontMetricsF(font, &device_).boundingRect(box, flags, text);
            }
        }
        if (!dry_) {
            painter_.setFont(font);
            painter_.setPen(colour);
            painter_.drawText(box, flags, text);
        }
        return used.height() / scale_;
    }

    // The width `text` takes, in points.
    qreal Width(const QString& text, const QFont& font) const
    {
        return QFontMetricsF(font, &device_).horizontalAdvance(text) / scale_;
    }

    void Line(qreal x1, qreal y1, qreal x2, qreal y2, const QColor& colour, qreal width,
              Qt::PenStyle style = Qt::SolidLine)
    {
        if (dry_) return;
        QPen pen(colour, P(width), style, Qt::FlatCap);
        painter_.setPen(pen);
        painter_.drawLine(At(x1, y1), At(x2, y2));
    }

    void Fill(qreal x, qreal y, qreal w, qreal h, const QColor& colour)
    {
        if (!dry_) painter_.fillRect(Box(x, y, w, h), colour);
    }

private:
    QPainter& painter_;
    QPaintDevice& device_;
    QPointF origin_;
    qreal fit_;
    bool dry_;
    qreal scale_;
};

constexpr qreal RowHeight = 15;
constexpr qreal SectionGap = 14;

// `text` with a no-break space before each unit, so that a line never
// ends between a number and its unit.
QString KeptWithUnits(QString text)
{
    for (const char* unit : {" °C", " °F", " mA"}) {
        const QString spaced = QString::fromUtf8(unit);
        text.replace(spaced, QChar(0x00A0) + spaced.mid(1));
    }
    return text;
}

// A heading over a rule; returns the height to the rule.
qreal DrawHeading(Page& page, qreal x, qreal y, qreal w, const std::string& heading)
{
    const qreal height = page.Text(x, y, w, Q(heading), page.Font(10.5, true), Accent) + 2;
    page.Line(x, y + height, x + w, y + height, AccentLight, 0.9);
    return height;
}

// A section: its heading, then label and value per row. Returns the height
// it took.
qreal DrawSection(Page& page, qreal x, qreal y, qreal w, const ReportSection& section, qreal labelShare = 0.46)
{
    qreal top = y;
    y += DrawHeading(page, x, y, w, section.heading) + 4;
    const qreal labelWidth = w * labelShare;
    for (const ReportRow& row : section.rows) {
        const qreal labelHeight = page.Text(x, y + 1.5, labelWidth - 6, Q(row.label), page.Font(8.5), Muted);
        const qreal valueHeight =
            page.Text(x + labelWidth, y + 1, w - labelWidth, Q(row.value), page.Font(9.5, true), Ink);
        const qreal height = std::max({RowHeight, labelHeight + 4, valueHeight + 3});
        y += height;
        page.Line(x, y - 1.5, x + w, y - 1.5, Hairline, 0.5);
    }
    return y - top;
}

// The header's facts in a light panel, two to a line: label over value.
qreal DrawFacts(Page& page, qreal x, qreal y, qreal w, const ReportSection& facts)
{
    if (!page.Dry()) {
        // The panel goes under the text: measured first.
        Page measure = page.Measuring();
        page.Fill(x, y, w, DrawFacts(measure, x, y, w, facts), Panel);
    }
    const qreal padding = 8;
    const qreal cell = (w - 2 * padding) / 2;
    qreal height = padding;
    for (std::size_t i = 0; i < facts.rows.size(); i += 2) {
        qreal line = 0;
        for (std::size_t j = i; j < std::min(i + 2, facts.rows.size()); ++j) {
            const qreal cx = x + padding + cell * static_cast<qreal>(j - i);
            const ReportRow& row = facts.rows[j];
            const qreal label = page.Text(cx, y + height, cell - 8, Q(row.label), page.Font(7.5), Muted);
            const qreal value = page.Text(cx, y + height + label, cell - 8, Q(row.value), page.Font(10, true), Ink);
            line = std::max(line, label + value);
        }
        height += line + 5;
    }
    return height + padding - 5;
}

// A small chart of what the output does against temperature.
void DrawChart(Page& page, qreal x, qreal y, qreal w, qreal h, const ReportMeaning& meaning)
{
    if (page.Dry()) return;
    const bool transmitter = meaning.mode == ModeTransmitter && meaning.validSpan;
    const bool switching = meaning.mode == ModeSwitch;
    const bool constant = meaning.mode == ModeConstantCurrent;
    if (!transmitter && !switching && !constant) return;

    const QFont tick = page.Font(7);
    const qreal left = x + 46;
    const qreal right = x + w - 6;
    const qreal top = y + 6;
    const qreal bottom = y + h - 24;
    page.Fill(left, top, right - left, bottom - top, Panel);

    // Temperatures across, with room on both sides of the points of interest.
    double low = meaning.low;
    double high = meaning.high;
    if (constant) {
        low = 0;
        high = 100;
    }
    double span = high - low;
    if (span <= 0) span = 1;
    const double from = low - span * 0.35;
    const double to = high + span * 0.35;
    auto xOf = [&](double t) { return left + (t - from) / (to - from) * (right - left); };

    // Current (mA) or switch state up the side.
    double yFrom = 0;
    double yTo = 24;
    if (switching) {
        yFrom = -0.4;
        yTo = 1.4;
    }
    auto yOf = [&](double v) { return bottom - (v - yFrom) / (yTo - yFrom) * (bottom - top); };

    QPainter& painter = page.Painter();
    painter.setRenderHint(QPainter::Antialiasing);
    auto yTick = [&](double v, const QString& label) {
        page.Line(left, yOf(v), right, yOf(v), Rule, 0.4);
        page.Text(x, yOf(v) - 4.5, 43, label, tick, Muted, Qt::AlignRight | Qt::AlignTop);
    };
    auto xTick = [&](double t, const QString& label) {
        page.Line(xOf(t), top, xOf(t), bottom, Rule, 0.4, Qt::DashLine);
        page.Text(xOf(t) - 40, bottom + 3, 80, label, tick, Muted, Qt::AlignHCenter | Qt::AlignTop);
    };
    const QString unit = Q(meaning.unit);

    QPen curve(Mercury, page.P(1.6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (transmitter) {
        for (double mA : {LoopLowMilliamps, LoopMiddleMilliamps, LoopHighMilliamps})
            yTick(mA, QString::number(mA, 'f', 0) + " mA");
        xTick(low, Q(meaning.lowText));
        xTick(high, Q(meaning.highText));
        // Beyond the range the current goes on past 4 and 20 mA to the
        // output's limits: shown dashed, as far as the chart reaches.
        auto currentAt = [&](double t) { return LoopMilliampsAt((t - low) / span); };
        auto clampT = [&](double mA) { return low + LoopFractionAt(mA) * span; };
        const double dashFrom = std::max(from, clampT(yFrom + 1.5));
        const double dashTo = std::min(to, clampT(yTo - 1.5));
        painter.setPen(QPen(Mercury, page.P(1.0), Qt::DashLine, Qt::FlatCap));
        painter.drawLine(page.At(xOf(dashFrom), yOf(currentAt(dashFrom))), page.At(xOf(low), yOf(4)));
        painter.drawLine(page.At(xOf(high), yOf(20)), page.At(xOf(dashTo), yOf(currentAt(dashTo))));
        painter.setPen(curve);
        painter.drawLine(page.At(xOf(low), yOf(4)), page.At(xOf(high), yOf(20)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(Accent);
        for (int percent : {0, 25, 50, 75, 100}) {
            const double t = low + span * percent / 100.0;
            painter.drawEllipse(page.At(xOf(t), yOf(currentAt(t))), page.P(2.2), page.P(2.2));
        }
    } else if (switching) {
        // The output's state: on and off levels swap when it is inverted.
        const double on = meaning.inverted ? 0 : 1;
        const double off = 1 - on;
        yTick(1, Q(meaning.onLabel));
        yTick(0, Q(meaning.offLabel));
        xTick(low, Q(meaning.lowText));
        xTick(high, Q(meaning.highText));
        painter.setPen(curve);
        painter.setBrush(Qt::NoBrush);
        // Rising: off until St, then on; falling: on until St - Ht, then off.
        QPolygonF rising;
        rising << page.At(xOf(from), yOf(off)) << page.At(xOf(high), yOf(off)) << page.At(xOf(high), yOf(on))
               << page.At(xOf(to), yOf(on));
        QPolygonF falling;
        falling << page.At(xOf(to), yOf(on)) << page.At(xOf(low), yOf(on)) << page.At(xOf(low), yOf(off))
                << page.At(xOf(from), yOf(off));
        painter.drawPolyline(rising);
        painter.drawPolyline(falling);
        // Arrows on the two steps: up (or down) at St, back at St - Ht.
        auto arrow = [&](double t, double fromLevel, double toLevel) {
            const qreal xs = xOf(t);
            const qreal ym = (yOf(fromLevel) + yOf(toLevel)) / 2;
            const qreal dir = yOf(toLevel) < yOf(fromLevel) ? -1 : 1;
            QPolygonF head;
            head << page.At(xs, ym + dir * 4) << page.At(xs - 3.2, ym - dir * 2) << page.At(xs + 3.2, ym - dir * 2);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Mercury);
            painter.drawPolygon(head);
        };
        arrow(high, off, on);
        arrow(low, on, off);
    } else {
        const double mA = meaning.constantMilliamps;
        for (double tick : {LoopLowMilliamps, LoopMiddleMilliamps, LoopHighMilliamps})
            yTick(tick, QString::number(tick, 'f', 0) + " mA");
        painter.setPen(curve);
        const double level = std::clamp(mA, yFrom, yTo);
        painter.drawLine(page.At(left, yOf(level)), page.At(right, yOf(level)));
        page.Text(left, yOf(level) - 12, right - left - 4, QString::number(mA, 'f', 3) + " mA", page.Font(7.5, true),
                  Mercury, Qt::AlignRight | Qt::AlignTop);
    }
    page.Text(left, bottom + 12, right - left, Q(meaning.axisLabel) + " (" + unit + ")", tick, Muted,
              Qt::AlignHCenter | Qt::AlignTop);
    painter.setRenderHint(QPainter::Antialiasing, false);
}

// The meaning: the words on the left with the transmitter's table under
// them, the chart on the right.
qreal DrawMeaning(Page& page, qreal x, qreal y, qreal w, const ReportMeaning& meaning)
{
    const qreal top = y;
    y += DrawHeading(page, x, y, w, meaning.heading) + 6;
    const qreal gap = 18;
    const qreal textWidth = (w - gap) * 0.52;
    const qreal chartX = x + textWidth + gap;
    const qreal chartWidth = w - textWidth - gap;
    qreal left = y;
    for (const std::string& sentence : meaning.sentences)
        left += page.Text(x, left, textWidth, KeptWithUnits(Q(sentence)), page.Font(9), Ink) + 4;
    if (!meaning.points.empty()) {
        left += 2;
        const qreal columns[] = {x, x + textWidth * 0.26, x + textWidth * 0.66};
        const qreal widths[] = {textWidth * 0.26, textWidth * 0.40, textWidth * 0.34};
        page.Fill(x, left, textWidth, 14, Panel);
        const QString heads[] = {Q(meaning.pointHeading), Q(meaning.temperatureHeading), Q(meaning.currentHeading)};
        for (int c = 0; c < 3; ++c)
            page.Text(columns[c] + 4, left + 3, widths[c] - 8, heads[c], page.Font(8, true), Muted,
                      (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop);
        left += 14;
        for (const ReportPoint& point : meaning.points) {
            const QString cells[] = {Q(point.label), Q(point.temperature), Q(point.current)};
            for (int c = 0; c < 3; ++c)
                page.Text(columns[c] + 4, left + 2.5, widths[c] - 8, cells[c], page.Font(9, c > 0), Ink,
                          (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop);
            left += 14;
            page.Line(x, left, x + textWidth, left, Hairline, 0.5);
        }
    }
    const qreal chartHeight = 128;
    DrawChart(page, chartX, y, chartWidth, chartHeight, meaning);
    return std::max(left, y + chartHeight) - top;
}

qreal DrawSignature(Page& page, qreal x, qreal y, qreal w, const ConfigurationReport& report)
{
    const qreal top = y;
    y += DrawHeading(page, x, y, w, report.signatureHeading) + 34;
    const qreal gap = 24;
    const qreal widths[] = {(w - gap) * 0.64, (w - gap) * 0.36};
    qreal lineX = x;
    qreal below = 0;
    for (std::size_t i = 0; i < report.signatureLines.size() && i < 2; ++i) {
        page.Line(lineX, y, lineX + widths[i], y, Ink, 0.7);
        below = std::max(below, page.Text(lineX, y + 3, widths[i], Q(report.signatureLines[i]), page.Font(8), Muted));
        lineX += widths[i] + gap;
    }
    return y + 3 + below - top;
}

// The whole page in points on a sheet `sheet` (points); returns the height
// the content took from the top margin to the end of the signature.
qreal DrawPage(Page& page, const QSizeF& sheet, const ConfigurationReport& report)
{
    const qreal margin = 42;
    const qreal w = sheet.width() - 2 * margin;
    qreal y = 36;

    if (!page.Dry()) DrawBanner(page.Painter(), page.Box(margin, y, w, 50));
    y += 50 + 14;
    y += page.Text(margin, y, w, Q(report.title), page.Font(20, true), Accent);
    y += 1;
    y += page.Text(margin, y, w, Q(report.subtitle), page.Font(10.5), Muted);
    y += 10;
    y += DrawFacts(page, margin, y, w, report.header);
    y += SectionGap + 4;

    const qreal gap = 24;
    const qreal column = (w - gap) / 2;
    qreal left = y;
    left += DrawSection(page, margin, left, column, report.unit) + SectionGap;
    left += DrawSection(page, margin, left, column, report.reading) + SectionGap;
    left += DrawSection(page, margin, left, column, report.calibration);
    const qreal right = y + DrawSection(page, margin + column + gap, y, column, report.settings, 0.55);
    y = std::max(left, right) + SectionGap + 4;

    y += DrawMeaning(page, margin, y, w, report.meaning) + SectionGap + 4;
    y += DrawSignature(page, margin, y, w, report);

    // The footer sits on the sheet's bottom margin whatever is above it.
    const qreal footerY = sheet.height() - 30;
    page.Line(margin, footerY, margin + w, footerY, Rule, 0.6);
    page.Text(margin, footerY + 4, w, Q(report.footer), page.Font(7.5), Muted);
    return y;
}

// The Qt application a PDF needs (fonts): the process's own, or one on the
// offscreen platform for as long as it is needed. Qt's own messages go to
// the log meanwhile, not to the terminal the tool writes to.
class GuiScope {
public:
    GuiScope()
    {
        if (QGuiApplication::instance()) return;
        // Qt takes the C library's locale from the environment; the tool
        // goes on in the one it had.
        if (const char* locale = setlocale(LC_ALL, nullptr)) locale_ = locale;
        previousHandler_ = qInstallMessageHandler(&GuiScope::ToLog);
        app_.emplace(argc_, argv_);
    }
    ~GuiScope()
    {
        if (!app_) return;
        app_.reset();
        qInstallMessageHandler(previousHandler_);
        if (!locale_.empty()) setlocale(LC_ALL, locale_.c_str());
    }
    GuiScope(const GuiScope&) = delete;
    GuiScope& operator=(const GuiScope&) = delete;

private:
    static void ToLog(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        LOG_W("Qt: %s\n", message.toLocal8Bit().constData());
    }
    char name_[8] = "hxr820b";
    char option_[10] = "-platform";
    char platform_[10] = "offscreen";
    char* argv_[4] = {name_, option_, platform_, nullptr};
    int argc_ = 3;
    QtMessageHandler previousHandler_ = nullptr;
    std::string locale_;
    std::optional<QGuiApplication> app_;
};

// `text` as a PDF string: UTF-16 with its byte order mark, in hex, so that
// any character (and any bracket or backslash) stands as it is.
QByteArray PdfString(const std::string& utf8)
{
    QByteArray hex = "<FEFF";
    for (QChar unit : Q(utf8)) hex += QByteArray::number(unit.unicode(), 16).rightJustified(4, '0');
    return hex.toUpper() + ">";
}

// The number after `name` and white space in `dictionary` ("/Size 30"), or -1.
long long PdfNumberAfter(const QByteArray& dictionary, const char* name)
{
    const qsizetype at = dictionary.indexOf(name);
    if (at < 0) return -1;
    qsizetype from = at + static_cast<qsizetype>(std::strlen(name));
    while (from < dictionary.size() && std::strchr(" \r\n", dictionary[from]) && dictionary[from] != '\0') ++from;
    qsizetype to = from;
    while (to < dictionary.size() && dictionary[to] >= '0' && dictionary[to] <= '9') ++to;
    bool ok = false;
    const long long value = dictionary.mid(from, to - from).toLongLong(&ok);
    return ok ? value : -1;
}

// Gives the document its title, author, subject and creator: Qt's writer
// sets only a title and a creator, so the information is replaced by an
// update appended to the file, as PDF allows (the rest stays byte for
// byte). False, with the document untouched, when its end is not laid out
// as expected.
bool AddDocumentInfo(QByteArray& pdf, const ConfigurationReport& report)
{
    const qsizetype trailerAt = pdf.lastIndexOf("trailer");
    const qsizetype startAt = pdf.lastIndexOf("startxref");
    if (trailerAt < 0 || startAt < trailerAt) return false;
    const QByteArray trailer = pdf.mid(trailerAt, startAt - trailerAt);
    const long long size = PdfNumberAfter(trailer, "/Size");
    const long long root = PdfNumberAfter(trailer, "/Root");
    const long long info = PdfNumberAfter(trailer, "/Info");
    const long long previous = PdfNumberAfter(pdf.mid(startAt), "startxref");
    if (size <= 0 || root <= 0 || info <= 0 || info >= size || previous <= 0) return false;
    if (!pdf.endsWith('\n')) pdf += '\n';

    const qsizetype objectAt = pdf.size();
    QByteArray object = QByteArray::number(info) + " 0 obj\n<<\n";
    auto entry = [&object](const char* name, const std::string& value) {
        if (!value.empty()) object += QByteArray("/") + name + " " + PdfString(value) + "\n";
    };
    entry("Title", report.documentTitle);
    entry("Author", report.documentAuthor);
    entry("Subject", report.documentSubject);
    entry("Creator", report.documentCreator);
    entry("Producer", std::string("Qt ") + qVersion());
    object += "/CreationDate (" + QByteArray::fromStdString(StampPdfDate(report.stamp)) + ")\n>>\nendobj\n";
    pdf += object;

    const qsizetype xrefAt = pdf.size();
    pdf += "xref\n" + QByteArray::number(info) + " 1\n" + QByteArray::number(objectAt).rightJustified(10, '0') +
           " 00000 n \n";
    pdf += "trailer\n<<\n/Size " + QByteArray::number(size) + "\n/Info " + QByteArray::number(info) + " 0 R\n/Root " +
           QByteArray::number(root) + " 0 R\n/Prev " + QByteArray::number(previous) + "\n>>\nstartxref\n" +
           QByteArray::number(xrefAt) + "\n%%EOF\n";
    return true;
}

} // namespace

void DrawProductMark(QPainter& painter, const QRectF& box)
{
    DrawMark(painter, box, {Outline, Qt::white, Mercury, Signal});
}

void DrawBanner(QPainter& painter, const QRectF& area)
{
    if (area.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(area.topLeft());
    const qreal width = area.width();
    const qreal h = area.height();
    QLinearGradient gradient(QPointF(0, 0), QPointF(width, 0));
    gradient.setColorAt(0, BannerLeft);
    gradient.setColorAt(1, BannerRight);
    painter.fillRect(QRectF(0, 0, width, h), gradient);

    const qreal margin = h * 0.2;

    // The mark at the right end, light on the dark ground.
    const qreal markSize = h * 0.8;
    const QRectF markBox(width - margin - markSize, (h - markSize) / 2, markSize, markSize);
    if (markBox.left() > width / 2) {
        DrawMark(painter, markBox,
                 {QColor(255, 255, 255, 220), QColor(255, 255, 255, 40), Mercury, QColor(0x9F, 0xD4, 0xF5)});
    }

    // The name on the left, as high as half the banner, shrunk when the
    // banner is narrow.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    font.setPixelSize(std::max(1, static_cast<int>(h * 0.5)));
    const QString name = QStringLiteral("HXR820B");
    const qreal room = (markBox.left() > width / 2 ? markBox.left() : width) - 2 * margin;
    const qreal nameWidth = QFontMetricsF(font).horizontalAdvance(name);
    if (nameWidth > room && room > 0)
        font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * room / nameWidth)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(margin, 0, width - margin, h), Qt::AlignLeft | Qt::AlignVCenter, name);

    // A thin rule under the whole banner closes it off against the form.
    const qreal rule = std::max<qreal>(1, h / 40);
    painter.fillRect(QRectF(0, h - rule, width, rule), QColor(0x9F, 0xD4, 0xF5));
    painter.restore();
}

Paper PaperFromMillimetres(int width, int height)
{
    auto near = [](int value, int wanted) { return std::abs(value - wanted) <= 2; };
    return near(width, 216) && near(height, 279) ? Paper::Letter : Paper::A4;
}

Paper LocalePaper()
{
    locale_t locale = newlocale(LC_PAPER_MASK, "", static_cast<locale_t>(nullptr));
    if (!locale) return Paper::A4;
    // Word items come back in the pointer's bits, not behind it.
    auto word = [locale](nl_item item) {
        return static_cast<int>(reinterpret_cast<std::uintptr_t>(nl_langinfo_l(item, locale)) & 0xFFFFFFFFu);
    };
    const Paper paper = PaperFromMillimetres(word(_NL_PAPER_WIDTH), word(_NL_PAPER_HEIGHT));
    freelocale(locale);
    return paper;
}

QPageSize PageSizeOf(Paper paper)
{
    return QPageSize(paper == Paper::Letter ? QPageSize::Letter : QPageSize::A4);
}

bool PaintReport(QPagedPaintDevice& device, const ConfigurationReport& report)
{
    QPainter painter;
    if (!painter.begin(&device)) return false;
    const QPageLayout layout = device.pageLayout();
    const QSizeF sheet = layout.fullRectPoints().size();
    // The painter starts at the printable area's corner; the page is laid
    // out from the sheet's.
    const qreal toDevice = device.logicalDpiY() / 72.0;
    const QPointF origin = -QPointF(layout.paintRectPoints().topLeft()) * toDevice;

    // Measured first: a sheet too short for it (Letter) gets it a little smaller.
    Page measure(painter, device, origin, 1.0, true);
    const qreal needed = DrawPage(measure, sheet, report);
    const qreal room = sheet.height() - 46;
    const qreal fit = needed > room ? room / needed : 1.0;
    Page page(painter, device, origin + QPointF((sheet.width() - sheet.width() * fit) / 2 * toDevice, 0), fit, false);
    DrawPage(page, QSizeF(sheet.width(), sheet.height() / fit), report);
    return painter.end();
}

std::string ReportPdf(const ConfigurationReport& report, Paper paper)
{
    GuiScope gui;
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly)) return {};
        QPdfWriter writer(&buffer);
        writer.setPageSize(PageSizeOf(paper));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        writer.setResolution(1200);
        writer.setTitle(Q(report.documentTitle));
        writer.setCreator(Q(report.documentCreator));
        if (!PaintReport(writer, report)) return {};
    }
    // Without its information the report is still whole: it is kept.
    if (!AddDocumentInfo(bytes, report)) LOG_W("report: the PDF's document information could not be added\n");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
