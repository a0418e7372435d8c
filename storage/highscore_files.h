// "high.hsl" names the internet highscore list (or holds "leer" when there is none);
// "hsave.hsl" holds the score the game saved last and a second value, or "leer" twice.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/atomic_file.h"
#include "storage/file_path.h"
#include "submission/score.h"

namespace vandrel {

inline constexpr std::string_view highscoreListFileName = "high.hsl";
inline constexpr std::string_view savedResultFileName = "hsave.hsl";

// Marks "no highscore list" in "high.hsl" and the blank state of "hsave.hsl".
inline constexpr std::string_view emptyMarker = "leer";

struct HighscoreState {
    std::string highscoreBaseUrl;
    std::string savedScore;
    std::string savedExtra;

    // Exactly "leer" means there is no list; any other text is an address.
    bool hasHighscoreList() const { return highscoreBaseUrl != emptyMarker; }
};

// Reads line 1 of "high.hsl", then lines 1 and 2 of "hsave.hsl", each deciphered.
HighscoreState readHighscoreState(const FilePath& folder = ".");

// Rewrites "hsave.hsl" as the blank state: two enciphered "leer" lines.
void blankSavedResult(const FilePath& folder = ".");

// Prepares that rewrite without putting it in place yet, so that a submission is sent only once
// the blank is sure to be writable.
PreparedReplacement prepareBlankSavedResult(const FilePath& folder = ".");

// Writes a waiting result into "hsave.hsl", as the game does.
void writeSavedResult(std::string_view score, std::string_view extra, const FilePath& folder = ".");

// Writes the highscore list's base address (or "leer") into "high.hsl".
void writeHighscoreList(std::string_view baseUrl, const FilePath& folder = ".");

// The score test on the `savedScore` read from `folder`; an overflow names "hsave.hsl", line 1.
std::optional<float> savedScoreValue(const HighscoreState& state, const FilePath& folder = ".");

}  // namespace vandrel
