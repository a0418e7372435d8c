#include "window/caption_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "tests/window/fake_host.h"
#include "window/form1.h"

namespace vandrel {
namespace {

// Captions whose widths grow about in proportion to the size, rounded up to whole pixels with a
// pixel of side bearing, as real fonts do; counts the sizes measured.
struct FakeFont {
    std::vector<double> widthPerPoint;
    std::set<double> measured;
    std::vector<int> operator()(double size) {
        measured.insert(size);
        std::vector<int> widths;
        for (const double w : widthPerPoint) {
            widths.push_back(static_cast<int>(std::ceil(w * size)) + 1);
        }
        return widths;
    }
};

TEST(CaptionFit, TakesTheLargestQuarterPointAtWhichEveryCaptionFits) {
    struct Case {
        double largest;
        std::vector<double> widthPerPoint;
        std::vector<int> rooms;
    };
    const Case cases[] = {
        {9.0, {10, 12}, {200, 200}},  // everything fits at the default
        {9.0, {10, 12}, {200, 90}},   // the second caption decides
        {11.0, {9, 15}, {70, 120}},
        {9.0, {100}, {100}},  // cannot fit: never below 5 points
    };
    for (const Case& c : cases) {
        FakeFont font{c.widthPerPoint, {}};
        const double size = fittingPointSize(c.largest, c.rooms, std::ref(font));
        EXPECT_GE(size, 5.0);
        EXPECT_LE(size, c.largest);
        EXPECT_EQ(std::fmod(size * 4, 1.0), 0.0) << size;
        // The answer is the largest fitting quarter point: checked against every size.
        double best = 5.0;
        for (double s = 5.0; s <= c.largest; s += 0.25) {
            FakeFont probe{c.widthPerPoint, {}};
            const std::vector<int> widths = probe(s);
            bool fits = true;
            for (std::size_t i = 0; i < widths.size(); ++i) {
                fits = fits && widths[i] <= c.rooms[i];
            }
            if (fits) {
                best = s;
            }
        }
        EXPECT_EQ(size, best);
        EXPECT_LE(font.measured.size(), 5u) << "measured too many sizes";
    }
}

// A font drawn at whole pixel sizes (the point size at 96 dpi, rounded), whose caption widths are
// sums of per-glyph advances kept in 64ths of a pixel; `hinted` rounds every advance to a whole
// pixel instead, so that widths no longer follow the size in proportion.
struct PixelFont {
    std::vector<std::vector<double>> advancesPerPixel;  // per caption, per glyph
    bool hinted = false;
    std::set<double> measured;
    static double pixelSize(double points) { return std::round(points * 96.0 / 72.0); }
    std::vector<double> operator()(double size) {
        measured.insert(size);
        std::vector<double> widths;
        for (const std::vector<double>& glyphs : advancesPerPixel) {
            double width = 0;
            for (const double advance : glyphs) {
                const double scaled = advance * pixelSize(size);
                width += hinted ? std::round(scaled) : std::floor(scaled * 64) / 64;
            }
            widths.push_back(width);
        }
        return widths;
    }
};

TEST(CaptionFit, FromFractionalWidthsTakesTheLargestFittingQuarterPointMeasuringFewSizes) {
    // Glyph advances per pixel of font size, as of a typical sans serif.
    const std::vector<double> shortCaption = {0.6, 0.55, 0.3, 0.62, 0.55, 0.3};
    std::vector<double> longCaption;
    for (int i = 0; i < 22; ++i) {
        longCaption.push_back(0.45 + 0.013 * (i % 7));
    }
    const std::vector<std::vector<double>> captions = {shortCaption, longCaption};
    const std::vector<std::size_t> lengths = {shortCaption.size(), longCaption.size()};
    struct Case {
        double largest;
        std::vector<int> rooms;
        bool hinted;
        std::size_t mostMeasured;
    };
    const Case cases[] = {
        {9.0, {200, 200}, false, 1},  // everything fits at the default: one size
        {9.0, {89, 113}, false, 2},   // the long caption decides
        {9.0, {89, 102}, false, 2},   // exactly at a pixel size's width
        {12.0, {40, 120}, false, 2},
        {9.0, {89, 113}, true, 5},  // widths off their proportion: measured, not judged
        {9.0, {89, 99}, true, 5},
        {9.0, {10, 10}, false, 5},  // cannot fit: never below 5 points
    };
    for (const Case& c : cases) {
        PixelFont font{captions, c.hinted, {}};
        const double size =
            fittingPointSize(c.largest, c.rooms, lengths, std::ref(font), &PixelFont::pixelSize);
        double best = 5.0;
        for (double s = 5.0; s <= c.largest; s += 0.25) {
            PixelFont probe{captions, c.hinted, {}};
            const std::vector<double> widths = probe(s);
            if (widths[0] <= c.rooms[0] && widths[1] <= c.rooms[1]) {
                best = s;
            }
        }
        EXPECT_EQ(size, best) << c.largest << " " << c.rooms[0] << " " << c.rooms[1];
        EXPECT_LE(font.measured.size(), c.mostMeasured) << "measured too many sizes";
        EXPECT_TRUE(font.measured.contains(size)) << "the chosen size is always measured";
    }
}

TEST(CaptionFit, ListsEveryLabelAndButtonCaptionWithItsBox) {
    test::FakeHost host;
    const Form1 form(host);
    const std::vector<Caption> captions = captionsToFit(form);
    EXPECT_EQ(captions.size(), 11u);  // eight labels, three buttons
    EXPECT_EQ(captions.front().text, "Aufl\xF6sung:");
    EXPECT_EQ(captions.front().widthTwips, 1335);
    const auto apply = std::find_if(captions.begin(), captions.end(), [](const Caption& c) {
        return c.text ==
               "\xDC"
               "bernehmen";
    });
    ASSERT_NE(apply, captions.end());
    EXPECT_TRUE(apply->onButton);
    EXPECT_EQ(apply->widthTwips, 1215);
}

}  // namespace
}  // namespace vandrel
