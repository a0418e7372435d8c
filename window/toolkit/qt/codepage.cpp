/*
 * Converts between Windows-1252 byte strings and QString by way of unicodeOf and windows1252Of:
 * toUnicode writes one QChar per byte into a string of the same length, and toWindows1252 puts '?'
 * where windows1252Of gives no code.
 */
#include "window/toolkit/qt/codepage.h"

#include <QList>

#include "cipher/windows1252.h"

namespace vandrel::toolkit {

QString toUnicode(std::string_view windows1252) {
    QString text(static_cast<qsizetype>(windows1252.size()), Qt::Uninitialized);
    for (std::size_t i = 0; i < windows1252.size(); ++i) {
        text[static_cast<qsizetype>(i)] =
            QChar(static_cast<char16_t>(unicodeOf(static_cast<unsigned char>(windows1252[i]))));
    }
    return text;
}

std::string toWindows1252(QStringView text) {
    std::string result;
    result.reserve(static_cast<std::size_t>(text.size()));
    for (const char32_t unicode : text.toUcs4()) {
        result.push_back(static_cast<char>(windows1252Of(unicode).value_or('?')));
    }
    return result;
}

}  // namespace vandrel::toolkit
