#include "tools/text_output.h"

#include "window/toolkit/codepage.h"

namespace vandrel {

QString quotedText(std::string_view windows1252) {
    QString shown;
    for (const QChar c : toolkit::toUnicode(windows1252)) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0)) {
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return u'"' + shown + u'"';
}

std::optional<std::string> argumentText(const char* utf8) {
    const QString text = QString::fromUtf8(utf8);
    std::string converted = toolkit::toWindows1252(text);
    if (toolkit::toUnicode(converted) != text) {
        return std::nullopt;
    }
    return converted;
}

}  // namespace vandrel
