#include "window/toolkit/qt/codepage.h"

#include <gtest/gtest.h>

namespace vandrel::toolkit {
namespace {

TEST(Codepage, EveryCodeComesBackUnchanged) {
    std::string all;
    for (int code = 0; code < 256; ++code) {
        all.push_back(static_cast<char>(code));
    }
    EXPECT_EQ(toWindows1252(toUnicode(all)), all);
}

TEST(Codepage, MapsTheWindowsLettersAndMarksWhatItLacks) {
    EXPECT_EQ(toUnicode("\xDC"
                        "bernehmen"),
              QStringLiteral("Übernehmen"));
    EXPECT_EQ(toUnicode("\x80\x9F"), QStringLiteral("€Ÿ"));
    EXPECT_EQ(toWindows1252(u"Größe €"),
              "Gr\xF6\xDF"
              "e \x80");
    // Polish l with stroke, a CJK letter and an emoji (two UTF-16 units) are each one "?".
    EXPECT_EQ(toWindows1252(u"ł中😀a"), "???a");
}

}  // namespace
}  // namespace vandrel::toolkit
