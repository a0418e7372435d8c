#pragma once

#include <QFont>
#include <QString>
#include <vector>

namespace vandrel::toolkit {

// A caption and the room it has: the box's width less what the widget draws around the text.
struct CaptionRoom {
    QString caption;
    int width = 0;
};

// The largest size of `font`'s family, up to its own size, at which every caption fits its room.
// Steps down by a quarter point; never below 5 points.
QFont fittingFont(QFont font, const std::vector<CaptionRoom>& rooms);

}  // namespace vandrel::toolkit
