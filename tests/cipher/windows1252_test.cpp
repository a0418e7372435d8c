#include "cipher/windows1252.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(Windows1252, EveryCodeSurvivesARoundTripThroughUtf8) {
    std::string all;
    for (int code = 0; code < 256; ++code) {
        all.push_back(static_cast<char>(code));
    }
    bool exact = false;
    EXPECT_EQ(windows1252FromUtf8(utf8FromWindows1252(all), &exact), all);
    EXPECT_TRUE(exact);
    // The five undefined codes stand for the C1 controls of the same number.
    for (const unsigned char code : {129, 141, 143, 144, 157}) {
        EXPECT_EQ(unicodeOf(code), char32_t{code});
    }
}

TEST(Windows1252, MapsThePageAndMarksWhatItLacks) {
    struct Case {
        const char* utf8;
        const char* windows1252;
        bool exact;
    };
    const Case cases[] = {
        {"Übernehmen",
         "\xDC"
         "bernehmen",
         true},
        {"€Ÿ„“", "\x80\x9F\x84\x93", true},
        {"Größe",
         "Gr\xF6\xDF"
         "e",
         true},
        {"ł中😀a", "???a", false},  // a letter, a CJK character and an emoji: one "?" each
        {"a\xFF"
         "b\xC3",
         "a?b?", false},               // bytes that are not UTF-8
        {"\xED\xA0\x80", "?", false},  // an encoded surrogate
        {"\xC0\x80", "?", false},      // an overlong form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        bool exact = !c.exact;
        EXPECT_EQ(windows1252FromUtf8(c.utf8, &exact), c.windows1252);
        EXPECT_EQ(exact, c.exact);
    }
}

}  // namespace
}  // namespace vandrel
