// Windows-1252, the code page of every text the system keeps. Every code from 0 to 255 is a
// character: the five codes the page leaves undefined (129, 141, 143, 144, 157) stand for the C1
// control characters of the same number, as on Windows, so that every byte survives a round trip
// through a toolkit's Unicode strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The Unicode code point of a Windows-1252 code.
char32_t unicodeOf(unsigned char code);

// The Windows-1252 code of a Unicode code point, or nothing when the page lacks the character.
std::optional<unsigned char> windows1252Of(char32_t unicode);

// A Windows-1252 text as UTF-8.
std::string utf8FromWindows1252(std::string_view windows1252);

// A UTF-8 text as Windows-1252; a character the page lacks (or a byte that is not UTF-8) becomes
// "?". `exact`, when given, is set to whether nothing was replaced.
std::string windows1252FromUtf8(std::string_view utf8, bool* exact = nullptr);

}  // namespace vandrel
