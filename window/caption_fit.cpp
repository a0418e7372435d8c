#include "window/caption_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "window/form1.h"

namespace vandrel {

std::vector<Caption> captionsToFit(const Form1& form) {
    std::vector<Caption> captions;
    for (std::size_t i = 0; i < controlCount; ++i) {
        const Control& control = form.control(static_cast<ControlId>(i));
        if (control.kind == ControlKind::Label || control.kind == ControlKind::PushButton) {
            captions.push_back(
                {control.text, control.geometry.width, control.kind == ControlKind::PushButton});
        }
    }
    return captions;
}

double fittingPointSize(double largest, const std::vector<int>& rooms,
                        const MeasureCaptions& measure) {
    constexpr double smallest = 5.0;
    constexpr double step = 0.25;
    const auto fits = [&](double size) {
        const std::vector<int> widths = measure(size);
        for (std::size_t i = 0; i < rooms.size() && i < widths.size(); ++i) {
            if (widths[i] > rooms[i]) {
                return false;
            }
        }
        return true;
    };

    const std::vector<int> atLargest = measure(largest);
    double scale = 1.0;
    for (std::size_t i = 0; i < rooms.size() && i < atLargest.size(); ++i) {
        if (atLargest[i] > 0) {
            scale = std::min(scale, static_cast<double>(rooms[i]) / atLargest[i]);
        }
    }
    double size = std::clamp(std::floor(largest * scale / step) * step, smallest, largest);
    while (size > smallest && !fits(size)) {
        size -= step;
    }
    while (size + step <= largest && fits(size + step)) {
        size += step;
    }
    return size;
}

}  // namespace vandrel
