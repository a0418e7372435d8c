/*
 * Converts between Windows-1252 bytes and Unicode. Only codes 128 to 159 need the table, and every
 * other code is its own code point. The UTF-8 encoder and decoder on top of this work one
 * character at a time. Decoding turns each malformed sequence or character the page lacks into a
 * single "?", which keeps the output in step with the input.
 */
#include "cipher/windows1252.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vandrel {
namespace {

// Codes 128 to 159; the rest of the page is the same as Latin-1.
constexpr std::array<char16_t, 32> highCodes{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The input comes only from unicodeOf, whose largest value is 0x2122, so three bytes are always
// enough. For example, 0x20AC gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at the front of `text`; nothing for a malformed one. `length` is
// set to the bytes to skip in either case.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // The caller never passes an empty text, so byte(0) always exists. On an error, length covers
    // only what has been consumed so far.
    length = 1;
    if (lead < 0x80) {
        return lead;
    }
    std::size_t extra = 0;
    char32_t c = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) {
            // The byte that broke the sequence is not skipped, so it is read again next time as a
            // lead of its own. For example, E2 41 gives "?" and then "A".
            length = i;
            return std::nullopt;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    length = extra + 1;
    // These cases consume the whole sequence and still yield nothing. An overlong C0 80 decodes to
    // 0, which is below 0x80, so it becomes one "?" of length 2.
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return std::nullopt;
    }
    return c;
}

}  // namespace

char32_t unicodeOf(unsigned char code) {
    // For example, 0x80 gives U+20AC, and 0x81 gives U+0081.
    return code >= 0x80 && code < 0xA0 ? highCodes[code - 0x80] : char32_t{code};
}

std::optional<unsigned char> windows1252Of(char32_t unicode) {
    if (unicode < 0x80 || (unicode >= 0xA0 && unicode <= 0xFF)) {
        return static_cast<unsigned char>(unicode);
    }
    // This is a linear search over the 32 entries. A code point from 0x80 to 0x9F that is missing
    // from the table, such as U+0080, finds no entry and yields nothing.
    for (std::size_t i = 0; i < highCodes.size(); ++i) {
        if (highCodes[i] == unicode) {
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    return std::nullopt;
}

std::string utf8FromWindows1252(std::string_view windows1252) {
    std::string out;
    out.reserve(windows1252.size());
    for (const char c : windows1252) {
        appendUtf8(out, unicodeOf(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string windows1252FromUtf8(std::string_view utf8, bool* exact) {
    std::string out;
    out.reserve(utf8.size());
    bool replaced = false;
    while (!utf8.empty()) {
        std::size_t length = 1;
        const std::optional<char32_t> c = nextCodePoint(utf8, length);
        const std::optional<unsigned char> code = c ? windows1252Of(*c) : std::nullopt;
        // For example, C3 A9 becomes 0xE9 and E2 82 AC becomes 0x80, while U+4E2D becomes "?" and
        // clears exact.
        out.push_back(code ? static_cast<char>(*code) : '?');
        replaced = replaced || !code;
        utf8.remove_prefix(length);
    }
    if (exact != nullptr) {
        *exact = !replaced;
    }
    return out;
}

}  // namespace vandrel
