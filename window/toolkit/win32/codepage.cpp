#include "window/toolkit/win32/codepage.h"

#include <windows.h>

#include <limits>
#include <stdexcept>

namespace vandrel::toolkit {
namespace {

constexpr UINT windows1252 = 1252;

int checkedLength(std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::length_error("text too long to convert");
    }
    return static_cast<int>(size);
}

bool isHighSurrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::wstring wideFromWindows1252(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // One UTF-16 unit per byte: every code of the page is a character of the basic plane.
    std::wstring wide(text.size(), L'\0');
    const int length =
        ::MultiByteToWideChar(windows1252, 0, text.data(), checkedLength(text.size()), wide.data(),
                              checkedLength(wide.size()));
    if (length <= 0) {
        throw std::runtime_error("the system cannot convert from code page 1252");
    }
    wide.resize(static_cast<std::size_t>(length));
    return wide;
}

std::string windows1252FromWide(std::wstring_view text) {
    // A character beyond the basic plane is a pair of UTF-16 units; it must become one "?", not
    // two, so each pair (and a stray half) is handed over as one character the page lacks.
    std::wstring units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHighSurrogate(text[i]) || isLowSurrogate(text[i])) {
            if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
                ++i;
            }
            units.push_back(L'\xFFFD');
        } else {
            units.push_back(text[i]);
        }
    }
    if (units.empty()) {
        return {};
    }
    std::string bytes(units.size(), '\0');
    BOOL replaced = FALSE;
    const int length = ::WideCharToMultiByte(windows1252, WC_NO_BEST_FIT_CHARS, units.data(),
                                             checkedLength(units.size()), bytes.data(),
                                             checkedLength(bytes.size()), "?", &replaced);
    if (length <= 0) {
        throw std::runtime_error("the system cannot convert to code page 1252");
    }
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

}  // namespace vandrel::toolkit
