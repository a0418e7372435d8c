#include "storage/highscore_files.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "cipher/failure.h"
#include "storage/line_file.h"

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

HighscoreState readHighscoreState(const std::filesystem::path& folder) {
    HighscoreState state;
    state.highscoreBaseUrl = readDecipheredLines(folder, highscoreListFileName, 1)[0];
    std::vector<std::string> saved = readDecipheredLines(folder, savedResultFileName, 2);
    state.savedScore = std::move(saved[0]);
    state.savedExtra = std::move(saved[1]);
    return state;
}

void blankSavedResult(const std::filesystem::path& folder) {
    prepareBlankSavedResult(folder).commit();
}

PreparedReplacement prepareBlankSavedResult(const std::filesystem::path& folder) {
    return prepareEncipheredLines(folder, savedResultFileName,
                                  {std::string(emptyMarker), std::string(emptyMarker)});
}

void writeSavedResult(std::string_view score, std::string_view extra,
                      const std::filesystem::path& folder) {
    writeEncipheredLines(folder, savedResultFileName, {std::string(score), std::string(extra)});
}

void writeHighscoreList(std::string_view baseUrl, const std::filesystem::path& folder) {
    writeEncipheredLines(folder, highscoreListFileName, {std::string(baseUrl)});
}

std::optional<float> scoreValue(std::string_view savedScore) {
    std::string_view number = trimBlanks(savedScore);
    bool negative = false;
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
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

std::optional<float> savedScoreValue(const HighscoreState& state,
                                     const std::filesystem::path& folder) {
    try {
        return scoreValue(state.savedScore);
    } catch (const Failure& failure) {
        throw failure.inFile(displayName(folder, savedResultFileName), 1);
    }
}

}  // namespace vandrel
