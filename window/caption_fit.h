// Choosing the font size at which every caption fits its box: the boxes were laid out for a small
// dialog font, and the toolkit's default may be larger. Every binding measures with its own fonts
// and applies the same rule.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vandrel {

class Form1;

// A caption the font must fit: a label's or a button's text and the width of its box in twips.
struct Caption {
    std::string text;  // Windows-1252
    int widthTwips = 0;
    bool onButton = false;  // a button draws a frame and margins around its caption
};

// The size to start from when the toolkit tells no size of its default dialog font.
inline constexpr double fallbackPointSize = 9.0;

// The captions of the window's labels and buttons.
std::vector<Caption> captionsToFit(const Form1& form);

// The width in pixels of every caption at `pointSize`, in the order the rule was given them.
using MeasureCaptions = std::function<std::vector<int>(double pointSize)>;

// The largest size up to `largest`, in quarter points and never below 5 points, at which every
// caption's width is at most its room (in pixels). Widths grow about in proportion to the size,
// so the rule starts from that estimate and corrects it: a few sizes are measured, not all.
double fittingPointSize(double largest, const std::vector<int>& rooms,
                        const MeasureCaptions& measure);

// The width of every caption at `pointSize` in fractional pixels, before any rounding: a caption
// fits when its width is at most its room.
using MeasureCaptionsExactly = std::function<std::vector<double>(double pointSize)>;

// The size a toolkit draws glyphs at for `pointSize` (in pixels, as it rounds them); caption
// widths grow in proportion to it.
using DrawnSize = std::function<double(double pointSize)>;

// The same rule for a toolkit that measures in fractional pixels, with `lengths` the captions'
// lengths in characters. The size is chosen from the widths at `largest` scaled by the drawn
// size, then measured to confirm it. When the widths at the chosen size show that they do scale
// so, the next quarter point is measured only where the proportion leaves it in doubt: mostly two
// sizes are measured, the largest and the chosen one. Either way every caption is measured to fit
// at the size returned.
double fittingPointSize(double largest, const std::vector<int>& rooms,
                        const std::vector<std::size_t>& lengths,
                        const MeasureCaptionsExactly& measure, const DrawnSize& drawnSize);

}  // namespace vandrel
