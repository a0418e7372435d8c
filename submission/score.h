// The score test: whether a saved score is a number, and its value, as the window reads it to
// enable "in Highscore eintragen" and as the highscore list reads it to rank entries.
#pragma once

#include <optional>
#include <string_view>

namespace vandrel {

// The whole text, blanks (spaces and tabs) around it allowed, is an optional sign followed by
// decimal digits. Returns its single-precision value, or nothing when it is not a number.
// A number beyond the single-precision range fails with Overflow.
std::optional<float> scoreValue(std::string_view savedScore);

}  // namespace vandrel
