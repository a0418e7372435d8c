#include "window/toolkit/win32/codepage.h"

#include <gtest/gtest.h>

#include "cipher/windows1252.h"

namespace vandrel::toolkit {
namespace {

// The system's code page must agree with the table the other binding and the tools use, the
// five undefined codes included, or the same file would show differently on the two systems.
TEST(Codepage, EveryCodeMeansWhatTheTableSaysAndComesBackAsTheSameByte) {
    std::string all;
    for (int code = 0; code < 256; ++code) {
        all.push_back(static_cast<char>(code));
    }
    const std::wstring wide = wideFromWindows1252(all);
    ASSERT_EQ(wide.size(), 256u);
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(static_cast<char32_t>(wide[static_cast<std::size_t>(code)]),
                  unicodeOf(static_cast<unsigned char>(code)))
            << "code " << code;
    }
    EXPECT_EQ(windows1252FromWide(wide), all);
    for (const unsigned char undefined : {129, 141, 143, 144, 157}) {
        EXPECT_EQ(wideFromWindows1252(std::string(1, static_cast<char>(undefined))),
                  std::wstring(1, static_cast<wchar_t>(undefined)));
    }
}

TEST(Codepage, ACharacterThePageLacksBecomesOneQuestionMark) {
    struct Case {
        std::wstring text;
        std::string expected;
    };
    const Case cases[] = {
        {L"\u00DCbernehmen \u20AC",
         "\xDC"
         "bernehmen \x80"},
        {L"\u0100", "?"},  // no "A" in its place
        {L"\u0141\u00F3d\u017A",
         "?\xF3"
         "d?"},  // "Łódź": only "ó" is on the page
        {L"a\u2248b", "a?b"},
        {L"\U0001F600!", "?!"},  // a pair of UTF-16 units is one character
        {L"\xD800x", "?x"},      // half a pair
        {L"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windows1252FromWide(c.text), c.expected);
    }
}

}  // namespace
}  // namespace vandrel::toolkit
