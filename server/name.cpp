/*
 * Decides which names count as the same player and which names a submission can carry at all,
 * working on Windows-1252 bytes. nameKey folds a name to a comparison key: no-break space becomes
 * a plain space, invisible codes are dropped, capitals are lowered, and outer spaces are trimmed.
 * possibleName converts UTF-8 to Windows-1252 and refuses a name whose key is empty or too long,
 * saying why.
 */
#include "server/name.h"

#include "cipher/windows1252.h"

namespace vandrel {
namespace {

constexpr unsigned char noBreakSpace = 0xA0;
constexpr unsigned char softHyphen = 0xAD;

// Judged by the Unicode value that unicodeOf gives, so a code is dropped only when it is a C0
// control, DEL, a C1 control, or the soft hyphen.
bool invisible(unsigned char code) {
    const char32_t unicode = unicodeOf(code);
    return code == softHyphen || unicode < 0x20 || (unicode >= 0x7F && unicode < 0xA0);
}

// The small letter of a capital in Windows-1252; any other code as it is.
unsigned char lowerCase(unsigned char code) {
    // Capitals in A–Z and in 0xC0–0xDE, except 0xD7, sit exactly 0x20 below their small letters;
    // for example, 0xC4 becomes 0xE4.
    if ((code >= 'A' && code <= 'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7)) {
        return static_cast<unsigned char>(code + 0x20);
    }
    switch (code) {
        case 0x8A:  // Š
        case 0x8C:  // Œ
        case 0x8E:  // Ž
            return static_cast<unsigned char>(code + 0x10);
        case 0x9F:  // Ÿ
            return 0xFF;
        default:
            return code;
    }
}

}  // namespace

std::string nameKey(std::string_view windows1252) {
    std::string key;
    for (const char c : windows1252) {
        const auto code = static_cast<unsigned char>(c);
        if (code == noBreakSpace) {
            key += ' ';
        } else if (!invisible(code)) {
            key += static_cast<char>(lowerCase(code));
        }
    }
    // An all-blank or all-invisible name yields an empty key. For example, "\xA0Ab " becomes " ab
    // " and is trimmed to "ab".
    const std::size_t first = key.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return key.substr(first, key.find_last_not_of(' ') - first + 1);
}

std::optional<std::string> possibleName(std::string_view utf8, std::string* why) {
    const auto refused = [&](const char* reason) -> std::optional<std::string> {
        if (why) {
            *why = reason;
        }
        return std::nullopt;
    };
    bool exact = false;
    std::string name = windows1252FromUtf8(utf8, &exact);
    if (!exact) {
        return refused("it holds a character that Windows-1252 lacks");
    }
    // The length limit applies to the key, but the name is returned in its converted form with
    // spaces and case kept.
    const std::string key = nameKey(name);
    if (key.empty()) {
        return refused("it is empty or blank");
    }
    if (key.size() > longestName) {
        return refused("it is longer than the 10 characters a submission carries");
    }
    return name;
}

}  // namespace vandrel
