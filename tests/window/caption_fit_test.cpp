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
