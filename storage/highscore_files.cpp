/*
 * Reads and writes the two highscore files through the line-file helpers, which decipher lines on
 * reading and encipher them on writing; each writer hands over every line of its file at once.
 * blankSavedResult commits the prepared blank straight away, so the prepared path and the direct
 * path write the same two marker lines.
 */
#include "storage/highscore_files.h"

#include <vector>

#include "core/failure.h"
#include "storage/line_file.h"
#include "submission/score.h"

namespace vandrel {

HighscoreState readHighscoreState(const FilePath& folder) {
    HighscoreState state;
    state.highscoreBaseUrl = readDecipheredLines(folder, highscoreListFileName, 1)[0];
    std::vector<std::string> saved = readDecipheredLines(folder, savedResultFileName, 2);
    state.savedScore = std::move(saved[0]);
    state.savedExtra = std::move(saved[1]);
    return state;
}

void blankSavedResult(const FilePath& folder) {
    prepareBlankSavedResult(folder).commit();
}

PreparedReplacement prepareBlankSavedResult(const FilePath& folder) {
    return prepareEncipheredLines(folder, savedResultFileName,
                                  {std::string(emptyMarker), std::string(emptyMarker)});
}

void writeSavedResult(std::string_view score, std::string_view extra, const FilePath& folder) {
    writeEncipheredLines(folder, savedResultFileName, {std::string(score), std::string(extra)});
}

void writeHighscoreList(std::string_view baseUrl, const FilePath& folder) {
    writeEncipheredLines(folder, highscoreListFileName, {std::string(baseUrl)});
}

std::optional<float> savedScoreValue(const HighscoreState& state, const FilePath& folder) {
    try {
        return scoreValue(state.savedScore);
    } catch (const Failure& failure) {
        throw failure.inFile(displayName(folder, savedResultFileName), 1);
    }
}

}  // namespace vandrel
