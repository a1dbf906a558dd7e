/*
 * Checks drawn icons and banners by counting their pixels instead of comparing them with stored
 * pictures. One helper turns a pixmap into a tally of opaque, green, red and near-white pixels and
 * of distinct colours, and the tests set bounds on that tally. Small changes to a drawing
 * therefore pass, while a blank, wrongly coloured or wrongly sized one fails.
 */
#include "app/Icons.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <set>

namespace {

// The colour classes leave gaps on purpose: a dull or mixed pixel counts as opaque and as nothing
// else.
struct Census {
    int opaque = 0;
    int green = 0; // clearly green
    int red = 0;   // clearly red
    int light = 0; // near white
    std::set<QRgb> colours;
};

Census Count(const QPixmap& pixmap)
{
    Census census;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Colours are collected before the alpha test, so transparent and half-transparent
            // pixels add to this set but not to the counts.
            census.colours.insert(c.rgba());
            // Leaves out the faint pixels of smoothed edges, whose colour says little about the
            // shape.
            if (c.alpha() < 200) continue;
            ++census.opaque;
            // The margin is needed against both other channels: (40, 180, 60) is green, since 180
            // exceeds 100 and 120, while white exceeds neither.
            if (c.green() > c.red() + 60 && c.green() > c.blue() + 60) ++census.green;
            if (c.red() > c.green() + 80 && c.red() > c.blue() + 80) ++census.red;
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200) ++census.light;
        }
    }
    return census;
}

TEST(Icons, WindowIconComesInEverySizeWithATransparentGround)
{
    const QIcon icon = WindowIcon();
    for (int size : {16, 24, 32, 48}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        const QImage image = icon.pixmap(size, size).toImage();
        // Must hold before the corner pixel is read, because a smaller image would have no pixel
        // there.
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(size - 1, size - 1)), 0) << size;
        const Census census = Count(icon.pixmap(size, size));
        // At least a tenth of the square must be drawn: more than 25 pixels at size 16 and more
        // than 230 at size 48.
        EXPECT_GT(census.opaque, size * size / 10) << size;
        EXPECT_GT(census.red, 0) << size; // the mercury
    }
}

TEST(Icons, ConnectionIconsAreSixteenPixelsAndTellApart)
{
    const QPixmap connected = ConnectedIcon();
    const QPixmap notConnected = NotConnectedIcon();
    ASSERT_EQ(connected.size(), QSize(16, 16));
    ASSERT_EQ(notConnected.size(), QSize(16, 16));

    const Census on = Count(connected);
    const Census off = Count(notConnected);
    EXPECT_GT(on.green, 20);
    EXPECT_EQ(on.red, 0);
    EXPECT_EQ(off.green, 0);
    EXPECT_GT(off.red, 5); // the cross
}

TEST(Icons, BannerIsDrawnForTheSizeGiven)
{
    for (QSize size : {QSize(257, 75), QSize(600, 120), QSize(120, 30)}) {
        const QPixmap banner = BannerPixmap(size);
        ASSERT_EQ(banner.size(), size);
        const Census census = Count(banner);
        // No pixel may be left transparent, since the count has to equal the whole area.
        EXPECT_EQ(census.opaque, size.width() * size.height()) << size.width();
        EXPECT_GT(census.light, size.height()) << size.width(); // the name
        EXPECT_GT(census.colours.size(), 20u) << size.width();
    }
    // Narrow: the name shrinks, the banner keeps its size.
    EXPECT_EQ(BannerPixmap(QSize(40, 60)).size(), QSize(40, 60));
    // A size without area gives a null pixmap rather than a failure.
    EXPECT_TRUE(BannerPixmap(QSize(0, 50)).isNull());
    EXPECT_TRUE(BannerPixmap(QSize(-1, -1)).isNull());
}

TEST(Icons, PicturesAreDrawnForThePixelRatio)
{
    // At 200 % a 1x picture would be blown up, and blurred.
    for (qreal ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const QPixmap banner = BannerPixmap(QSize(200, 60), ratio);
        // The pixmap grows with the ratio while its logical size stays the same: at 1.5 it holds
        // 300 by 90 pixels and still measures 200 by 60.
        EXPECT_EQ(banner.size(), QSize(qRound(200 * ratio), qRound(60 * ratio)));
        EXPECT_EQ(banner.devicePixelRatio(), ratio);
        EXPECT_EQ(banner.deviceIndependentSize(), QSizeF(200, 60));
        for (const QPixmap& icon : {ConnectedIcon(ratio), NotConnectedIcon(ratio)}) {
            EXPECT_EQ(icon.size(), QSize(qRound(16 * ratio), qRound(16 * ratio)));
            EXPECT_EQ(icon.devicePixelRatio(), ratio);
        }
    }
    // The sharper plug is the same picture: as many green pixels per area.
    const double one = Count(ConnectedIcon(1)).green;
    // Doubling both sides gives four times the pixels, hence the division. The tolerance of a
    // quarter allows for edges that fall differently on the finer grid.
    const double two = Count(ConnectedIcon(2)).green / 4.0;
    EXPECT_NEAR(two, one, one * 0.25);
}

} // namespace
