#include "app/Icons.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>

#include <algorithm>

namespace {

const QColor kOutline(0x2B, 0x3A, 0x4A);
const QColor kMercury(0xD8, 0x38, 0x2E);
const QColor kSignal(0x1E, 0x88, 0xE5);
const QColor kBannerLeft(0x15, 0x2C, 0x45);
const QColor kBannerRight(0x1F, 0x6A, 0x86);

struct MarkColours {
    QColor outline;
    QColor glass;
    QColor mercury;
    QColor signal;
};

// A pixmap of `width` x `height` logical pixels with `ratio` device pixels to
// each: a painter on it draws in logical coordinates at full sharpness.
QPixmap Sized(int width, int height, qreal ratio)
{
    ratio = ratio > 0 ? ratio : 1;
    QPixmap pixmap(qRound(width * ratio), qRound(height * ratio));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QPixmap Transparent(int width, int height, qreal ratio = 1)
{
    QPixmap pixmap = Sized(width, height, ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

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

QPixmap MarkPixmap(int size)
{
    QPixmap pixmap = Transparent(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawMark(painter, QRectF(0, 0, size, size), {kOutline, Qt::white, kMercury, kSignal});
    return pixmap;
}

// A mains plug seen from the side: two pins up, the body, the cable down.
QPixmap PlugPixmap(const QColor& colour, bool crossed, qreal ratio)
{
    QPixmap pixmap = Transparent(16, 16, ratio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRect(QRectF(4.5, 1, 2, 4));
    painter.drawRect(QRectF(9.5, 1, 2, 4));
    painter.drawRoundedRect(QRectF(3, 4.5, 10, 6), 2, 2);
    painter.drawRect(QRectF(7, 10, 2, 5));
    if (crossed) {
        // A small red cross in the lower right corner, cut free from the
        // plug so that both stay readable on any background.
        const QLineF strokes[] = {QLineF(10, 10, 14.5, 14.5), QLineF(14.5, 10, 10, 14.5)};
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(QPen(Qt::transparent, 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLines(strokes, 2);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(QColor(0xC6, 0x28, 0x28), 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLines(strokes, 2);
    }
    return pixmap;
}

} // namespace

QIcon WindowIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48}) icon.addPixmap(MarkPixmap(size));
    return icon;
}

QPixmap ConnectedIcon(qreal pixelRatio)
{
    return PlugPixmap(QColor(0x2E, 0x9D, 0x3A), false, pixelRatio);
}

QPixmap NotConnectedIcon(qreal pixelRatio)
{
    return PlugPixmap(QColor(0x8A, 0x8A, 0x8A), true, pixelRatio);
}

QPixmap BannerPixmap(const QSize& size, qreal pixelRatio)
{
    if (size.isEmpty()) return QPixmap();
    QPixmap pixmap = Sized(size.width(), size.height(), pixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QRectF area(QPointF(0, 0), QSizeF(size));
    QLinearGradient gradient(area.topLeft(), area.topRight());
    gradient.setColorAt(0, kBannerLeft);
    gradient.setColorAt(1, kBannerRight);
    painter.fillRect(area, gradient);

    const qreal h = area.height();
    const qreal margin = h * 0.2;

    // The mark at the right end, light on the dark ground.
    const qreal markSize = h * 0.8;
    const QRectF markBox(area.right() - margin - markSize, (h - markSize) / 2, markSize, markSize);
    if (markBox.left() > area.width() / 2) {
        DrawMark(painter, markBox,
                 {QColor(255, 255, 255, 220), QColor(255, 255, 255, 40), kMercury, QColor(0x9F, 0xD4, 0xF5)});
    }

    // The name on the left, as high as half the banner, shrunk when the
    // banner is narrow.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    font.setPixelSize(std::max(1, static_cast<int>(h * 0.5)));
    const QString name = QStringLiteral("HXR820B");
    const qreal room = (markBox.left() > area.width() / 2 ? markBox.left() : area.right()) - 2 * margin;
    const qreal width = QFontMetricsF(font).horizontalAdvance(name);
    if (width > room && room > 0) font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * room / width)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(margin, 0, area.width() - margin, h), Qt::AlignLeft | Qt::AlignVCenter, name);

    // A thin rule under the whole banner closes it off against the form.
    painter.fillRect(QRectF(0, h - std::max<qreal>(1, h / 40), area.width(), std::max<qreal>(1, h / 40)),
                     QColor(0x9F, 0xD4, 0xF5));
    return pixmap;
}
