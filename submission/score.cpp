/*
 * Decides whether a saved score text is a plain signed decimal integer and returns its value as a
 * float. Blanks are trimmed first and the sign is taken off by hand, so from_chars only ever sees
 * bare digits.
 */
#include "submission/score.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "core/failure.h"

namespace vandrel {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<float> scoreValue(std::string_view savedScore) {
    std::string_view number = trimBlanks(savedScore);
    bool negative = false;
    // The sign is stripped here because the digit check below admits none: "-12" is read as 12 and
    // negated at the end.
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    // Empty after trimming, a lone sign, or any other character, as in "1.5" or "1e3", means no
    // number.
    if (number.empty() ||
        !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    float value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        throw Failure(FailureKind::Overflow, {.text = std::string(savedScore),
                                              .reason = "beyond the single-precision range"});
    }
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace vandrel
