#include "storage/highscore_files.h"

#include <algorithm>
#include <cctype>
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

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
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
    writeSavedResult(emptyMarker, emptyMarker, folder);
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

bool isWebAddress(std::string_view address) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (startsWithNoCase(address, scheme)) {
            const std::string_view rest = address.substr(scheme.size());
            return !rest.empty() && rest.front() != '/' && rest.front() != '?' &&
                   rest.front() != '#';
        }
    }
    return false;
}

}  // namespace vandrel
