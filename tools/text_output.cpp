/*
 * Converts Windows-1252 text to quoted, printable UTF-8, and UTF-8 arguments to Windows-1252,
 * refusing any that do not convert exactly.
 */
#include "tools/text_output.h"

#include <cstdio>

#include "cipher/windows1252.h"

namespace vandrel {

std::string quotedText(std::string_view windows1252) {
    std::string shown = "\"";
    for (const char c : windows1252) {
        const char32_t unicode = unicodeOf(static_cast<unsigned char>(c));
        // The test is on the mapped code point, so C0 controls, DEL and C1 values become escapes;
        // a tab shows as \x09.
        if (unicode < 0x20 || (unicode >= 0x7F && unicode < 0xA0)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(unicode));
            shown += escaped;
        } else {
            shown += utf8FromWindows1252(std::string_view(&c, 1));
        }
    }
    return shown + "\"";
}

std::optional<std::string> argumentText(std::string_view utf8) {
    bool exact = false;
    std::string converted = windows1252FromUtf8(utf8, &exact);
    if (!exact) {
        return std::nullopt;
    }
    return converted;
}

}  // namespace vandrel
