// Choosing the font size at which every caption fits its box: the boxes were laid out for a small
// dialog font, and the toolkit's default may be larger. Every binding measures with its own fonts
// and applies the same rule.
#pragma once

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

// The captions of the window's labels and buttons.
std::vector<Caption> captionsToFit(const Form1& form);

// The width in pixels of every caption at `pointSize`, in the order the rule was given them.
using MeasureCaptions = std::function<std::vector<int>(double pointSize)>;

// The largest size up to `largest`, in quarter points and never below 5 points, at which every
// caption's width is at most its room (in pixels). Widths grow about in proportion to the size,
// so the rule starts from that estimate and corrects it: a few sizes are measured, not all.
double fittingPointSize(double largest, const std::vector<int>& rooms,
                        const MeasureCaptions& measure);

}  // namespace vandrel
