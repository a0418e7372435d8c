#pragma once

#include <QImage>
#include <QString>

namespace vandrel::toolkit {

// Reads one of the program's own pictures: an uncompressed 24-bit or 4-bit BMP compiled in as an
// uncompressed resource. Reading it directly spares start-up Qt's image plugin lookup. Anything
// else gives a null image.
QImage readBitmap(const QString& resourcePath);

}  // namespace vandrel::toolkit
