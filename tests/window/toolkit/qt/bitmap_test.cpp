/*
 * Tests readBitmap on pictures stored in Qt resources: the icon and both banners must load with
 * their expected sizes, and anything missing, cut short or compressed must give a null image, even
 * where QImage itself reads the file.
 */
#include "window/toolkit/qt/bitmap.h"

#include <gtest/gtest.h>

#include <QColor>

namespace vandrel::toolkit {
namespace {

TEST(Bitmap, ReadsTheCompiledInPictures) {
    const QImage icon = readBitmap(QStringLiteral(":/vandrel/icon.bmp"));
    ASSERT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(icon.format(), QImage::Format_Indexed8);
    EXPECT_EQ(icon.colorCount(), 16);
    EXPECT_EQ(icon.pixelColor(0, 0), QColor(Qt::black));  // outside the round badge

    const QImage full = readBitmap(QStringLiteral(":/vandrel/banner.bmp"));
    const QImage box = readBitmap(QStringLiteral(":/vandrel/banner-304x121.bmp"));
    ASSERT_EQ(full.size(), QSize(640, 225));
    ASSERT_EQ(box.size(), QSize(304, 121));
    // The ready-stretched banner is the full one stretched: compare with Qt's own stretch.
    const QImage stretched =
        full.scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Sums the absolute difference of each colour channel over every pixel; with 304 by 121 pixels
    // that is 110352 channel values.
    long long difference = 0;
    for (int y = 0; y < box.height(); ++y) {
        for (int x = 0; x < box.width(); ++x) {
            const QColor a = box.pixelColor(x, y), b = stretched.pixelColor(x, y);
            difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                          std::abs(a.blue() - b.blue());
        }
    }
    // Integer division gives the mean per channel, truncated, so a mean of 11.9 still passes as
    // 11.
    EXPECT_LT(difference / (box.width() * box.height() * 3), 12) << "mean difference per channel";
}

TEST(Bitmap, AnythingElseIsANullImage) {
    EXPECT_TRUE(readBitmap(QStringLiteral(":/vandrel/absent.bmp")).isNull());
    EXPECT_TRUE(readBitmap(QStringLiteral(":/test/truncated.bmp")).isNull());
    EXPECT_TRUE(readBitmap(QStringLiteral(":/test/zeros.bmp")).isNull());  // stored compressed
    EXPECT_FALSE(QImage(QStringLiteral(":/test/zeros.bmp")).isNull());     // yet a valid picture
}

}  // namespace
}  // namespace vandrel::toolkit
