/*
 * Picks a font size for the window's label and button captions, in quarter points, at which each
 * measured width stays within its room. captionsToFit gathers the captions in control order, and a
 * caller's measure callback must return widths in that same order. The pixel variant estimates a
 * size from the widths at `largest`, steps down until it fits, then up while the next size fits.
 * The fractional variant predicts widths from the drawn glyph size and measures to confirm. It
 * measures larger sizes only where that prediction cannot rule them out.
 */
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
        // Only labels and buttons take part; onButton tells the caller which ones add a frame and
        // margins.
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
        // Extra entries in the longer list are ignored.
        for (std::size_t i = 0; i < rooms.size() && i < widths.size(); ++i) {
            if (widths[i] > rooms[i]) {
                return false;
            }
        }
        return true;
    };

    const std::vector<int> atLargest = measure(largest);
    // Starting at 1.0 means the estimate never exceeds `largest`.
    double scale = 1.0;
    for (std::size_t i = 0; i < rooms.size() && i < atLargest.size(); ++i) {
        // Zero-width captions are skipped, which avoids dividing by zero.
        if (atLargest[i] > 0) {
            scale = std::min(scale, static_cast<double>(rooms[i]) / atLargest[i]);
        }
    }
    // Rounds the estimate down to a quarter point: largest 9 with scale 0.83 gives 7.47, then 29
    // quarters, so 7.25.
    double size = std::clamp(std::floor(largest * scale / step) * step, smallest, largest);
    while (size > smallest && !fits(size)) {
        size -= step;
    }
    // Widths are rounded pixels and only roughly proportional, so the estimate may be low; this
    // climbs back.
    while (size + step <= largest && fits(size + step)) {
        size += step;
    }
    return size;
}

double fittingPointSize(double largest, const std::vector<int>& rooms,
                        const std::vector<std::size_t>& lengths,
                        const MeasureCaptionsExactly& measure, const DrawnSize& drawnSize) {
    constexpr double smallest = 5.0;
    constexpr double step = 0.25;
    const std::size_t count = std::min(rooms.size(), lengths.size());
    const auto fitsWith = [&](const std::vector<double>& widths) {
        for (std::size_t i = 0; i < count && i < widths.size(); ++i) {
            if (widths[i] > rooms[i]) {
                return false;
            }
        }
        return true;
    };

    const std::vector<double> atLargest = measure(largest);
    // When everything fits at `largest`, that one measurement is enough.
    if (fitsWith(atLargest) || largest <= smallest) {
        return largest;
    }
    const double drawnAtLargest = drawnSize(largest);
    const auto predicted = [&](std::size_t i, double size) {
        return atLargest[i] * drawnSize(size) / drawnAtLargest;
    };
    // Advances are kept in 64ths of a pixel and each glyph's share is rounded on its own, so a
    // width strays from its proportion by up to a 64th of a pixel per character.
    const auto slack = [&](std::size_t i) { return static_cast<double>(lengths[i]) / 64.0; };
    const auto predictedToFit = [&](double size) {
        for (std::size_t i = 0; i < count && i < atLargest.size(); ++i) {
            if (predicted(i, size) > rooms[i]) {
                return false;
            }
        }
        return true;
    };

    // `largest` was just measured too wide, so the search starts a quarter below it: 9 becomes
    // 8.75.
    double size = std::floor((largest - step) / step) * step;
    while (size > smallest && !predictedToFit(size)) {
        size -= step;
    }
    size = std::max(size, smallest);
    const std::vector<double> atSize = measure(size);
    if (!fitsWith(atSize)) {
        // Widths only grow with the size: nothing above this size fits either.
        while (size > smallest) {
            size -= step;
            if (fitsWith(measure(size))) {
                break;
            }
        }
        return std::max(size, smallest);
    }

    // The predictions are trusted only if every width measured at `size` lies within its slack of
    // them.
    bool proportional = drawnAtLargest > 0;
    for (std::size_t i = 0; i < count && i < atSize.size() && i < atLargest.size(); ++i) {
        proportional = proportional && std::abs(atSize[i] - predicted(i, size)) <= slack(i);
    }
    // A size is skipped unmeasured only when even its prediction minus slack overflows a room.
    const auto surelyTooWide = [&](double next) {
        for (std::size_t i = 0; proportional && i < count && i < atLargest.size(); ++i) {
            if (predicted(i, next) - slack(i) > rooms[i]) {
                return true;
            }
        }
        return false;
    };
    // Stops below `largest`, which is already known not to fit.
    while (size + step < largest && !surelyTooWide(size + step) && fitsWith(measure(size + step))) {
        size += step;
    }
    return size;
}

}  // namespace vandrel
