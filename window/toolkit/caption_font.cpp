#include "window/toolkit/caption_font.h"

#include <QFontMetrics>
#include <algorithm>

namespace vandrel::toolkit {

QFont fittingFont(QFont font, const std::vector<CaptionRoom>& rooms) {
    const qreal largest = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
    constexpr qreal smallest = 5.0;
    for (qreal size = largest; size >= smallest; size -= 0.25) {
        font.setPointSizeF(size);
        const QFontMetrics metrics(font);
        if (std::ranges::all_of(rooms, [&](const CaptionRoom& room) {
                // The same measure the widgets take for their size hints.
                return metrics.size(Qt::TextShowMnemonic, room.caption).width() <= room.width;
            })) {
            return font;
        }
    }
    font.setPointSizeF(smallest);
    return font;
}

}  // namespace vandrel::toolkit
