#include "app/Icons.h"

#include "report/ReportPage.h"

#include <QColor>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QRectF>

namespace {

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

QPixmap MarkPixmap(int size)
{
    QPixmap pixmap = Transparent(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawProductMark(painter, QRectF(0, 0, size, size));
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
    DrawBanner(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}
