/*
 * Converts between Windows-1252 byte strings and QString one character at a time, with one
 * 32-entry table serving codes 128 to 159 in both directions, while every other code below 256
 * stands for the Unicode character of the same number.
 */
#include "window/toolkit/codepage.h"

#include <QList>
#include <array>

namespace vandrel::toolkit {
namespace {

// Codes 128 to 159; the rest of the page is the same as Latin-1.
constexpr std::array<char16_t, 32> highCodes{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t unicodeOf(unsigned char code) {
    // A code in the table's range indexes it by its distance from 0x80, so code 0x85 reads
    // highCodes[5].
    return code >= 0x80 && code < 0xA0 ? highCodes[code - 0x80] : char16_t{code};
}

char codeOf(char32_t unicode) {
    if (unicode < 0x80 || (unicode >= 0xA0 && unicode <= 0xFF)) {
        return static_cast<char>(unicode);
    }
    // Linear search of the 32 entries: a match at index i gives back code 0x80 + i, and anything
    // unmatched falls through to '?'.
    for (std::size_t i = 0; i < highCodes.size(); ++i) {
        if (highCodes[i] == unicode) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

}  // namespace

QString toUnicode(std::string_view windows1252) {
    QString text(static_cast<qsizetype>(windows1252.size()), Qt::Uninitialized);
    for (std::size_t i = 0; i < windows1252.size(); ++i) {
        text[static_cast<qsizetype>(i)] =
            QChar(unicodeOf(static_cast<unsigned char>(windows1252[i])));
    }
    return text;
}

std::string toWindows1252(QStringView text) {
    std::string result;
    result.reserve(static_cast<std::size_t>(text.size()));
    for (const char32_t unicode : text.toUcs4()) {
        result.push_back(codeOf(unicode));
    }
    return result;
}

}  // namespace vandrel::toolkit
