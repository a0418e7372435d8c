/*
 * Decodes a BMP compiled in as a Qt resource straight from its bytes. After checking the 14-byte
 * file header and 40-byte info header, it copies 24-bit pixels into an RGB32 image, or 4-bit
 * indices with their colour table into an Indexed8 one. Every failed check returns a null image.
 */
#include "window/toolkit/qt/bitmap.h"

#include <QResource>
#include <QtEndian>

namespace vandrel::toolkit {
namespace {

constexpr qsizetype fileHeaderSize = 14;
constexpr qsizetype infoHeaderSize = 40;

template <typename T>
T field(const uchar* data, qsizetype offset) {
    return qFromLittleEndian<T>(data + offset);
}

}  // namespace

QImage readBitmap(const QString& resourcePath) {
    const QResource resource(resourcePath);
    const uchar* data = resource.data();
    const qsizetype size = resource.size();
    if (data == nullptr || resource.compressionAlgorithm() != QResource::NoCompression ||
        size < fileHeaderSize + infoHeaderSize || data[0] != 'B' || data[1] != 'M') {
        return {};
    }
    const auto pixelsAt = field<quint32>(data, 10);
    const auto width = field<qint32>(data, 18);
    const auto height = field<qint32>(data, 22);  // positive: bottom row first
    const auto bits = field<quint16>(data, 28);
    const auto compression = field<quint32>(data, 30);
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || compression != 0 ||
        (bits != 24 && bits != 4)) {
        return {};
    }
    // Rows are padded to a multiple of four bytes: a width of 5 at 24 bits gives (120 + 31) / 32 *
    // 4 = 16 bytes.
    const qsizetype stride = ((qsizetype{width} * bits + 31) / 32) * 4;
    // Testing pixelsAt against size first keeps size - pixelsAt from going negative; the 4096
    // limits keep stride * height small.
    if (pixelsAt > size || stride * height > size - pixelsAt) {
        return {};
    }
    const uchar* rows = data + pixelsAt;

    if (bits == 24) {
        // Stored in the format a pixmap is drawn from, so that making one converts nothing.
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            // A positive height stores rows bottom first, so image row y reads stored row height -
            // 1 - y.
            const uchar* source = rows + (height - 1 - y) * stride;
            auto* target = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x, source += 3) {
                target[x] = qRgb(source[2], source[1], source[0]);
            }
        }
        return image;
    }

    // A stored count of 0 means all 16 colours. The 4-byte entries follow the headers and must end
    // before the pixels.
    const quint32 colours = field<quint32>(data, 46) == 0 ? 16 : field<quint32>(data, 46);
    if (colours > 16 || fileHeaderSize + infoHeaderSize + colours * 4 > pixelsAt) {
        return {};
    }
    QList<QRgb> table;
    for (quint32 i = 0; i < colours; ++i) {
        const uchar* entry = data + fileHeaderSize + infoHeaderSize + i * 4;
        table.append(qRgb(entry[2], entry[1], entry[0]));
    }
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorTable(table);
    for (int y = 0; y < height; ++y) {
        const uchar* source = rows + (height - 1 - y) * stride;
        uchar* target = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Two pixels per byte, high nibble first; an index past the table draws entry 0.
            const uchar index = x % 2 == 0 ? source[x / 2] >> 4 : source[x / 2] & 0x0F;
            target[x] = index < colours ? index : 0;
        }
    }
    return image;
}

}  // namespace vandrel::toolkit
