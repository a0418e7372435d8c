#include "window/toolkit/caption_font.h"

#include <QFontMetrics>
#include <algorithm>
#include <cmath>

namespace vandrel::toolkit {

QFont fittingFont(QFont font, const std::vector<CaptionRoom>& rooms) {
    const qreal largest = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
    constexpr qreal smallest = 5.0;
    constexpr qreal step = 0.25;
    const auto fits = [&](qreal size) {
        font.setPointSizeF(size);
        const QFontMetrics metrics(font);
        return std::ranges::all_of(rooms, [&](const CaptionRoom& room) {
            // The same measure the widgets take for their size hints.
            return metrics.size(Qt::TextShowMnemonic, room.caption).width() <= room.width;
        });
    };

    // Widths grow about in proportion to the size, so start from that estimate and correct it by
    // quarter points: a few font sizes are measured instead of every one down from the largest.
    font.setPointSizeF(largest);
    const QFontMetrics metrics(font);
    qreal scale = 1.0;
    for (const CaptionRoom& room : rooms) {
        const int width = metrics.size(Qt::TextShowMnemonic, room.caption).width();
        if (width > 0) {
            scale = std::min(scale, static_cast<qreal>(room.width) / width);
        }
    }
    qreal size = std::clamp(std::floor(largest * scale / step) * step, smallest, largest);
    while (size > smallest && !fits(size)) {
        size -= step;
    }
    while (size + step <= largest && fits(size + step)) {
        size += step;
    }
    font.setPointSizeF(size);
    return font;
}

}  // namespace vandrel::toolkit
