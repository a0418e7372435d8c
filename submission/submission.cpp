/*
 * Builds and takes apart submission records made of four ten-character fields: name, score, extra
 * and the name again. Decoding first turns each comma-terminated number back into one character
 * using the key letter at that position. It then checks the record's length and its two name
 * copies, and finally splits the middle into score and extra. Each malformed input throws an
 * InvalidArgument failure that carries the numbers and the record position where the fault lies.
 */
#include "submission/submission.h"

#include <algorithm>
#include <charconv>

#include "cipher/cipher.h"
#include "core/failure.h"

namespace vandrel {
namespace {

constexpr std::size_t fieldWidth = submissionFieldWidth;

// Fills with ";" up to ten characters; a longer text is left whole.
std::string padded(std::string_view text) {
    std::string result(text);
    if (result.size() < fieldWidth) {
        result.append(fieldWidth - result.size(), ';');
    }
    return result;
}

// Only the first 400 characters of the numbers go into the failure, so a huge request makes no
// huge failure text.
[[noreturn]] void malformed(std::string_view numbers, std::size_t position, std::string reason) {
    throw Failure(FailureKind::InvalidArgument, {.text = std::string(numbers.substr(0, 400)),
                                                 .position = position,
                                                 .reason = std::move(reason)});
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string withoutPadding(std::string_view field) {
    while (!field.empty() && field.back() == ';') {
        field.remove_suffix(1);
    }
    return std::string(field);
}

// The record's characters, each number less the key letter at its position.
std::string decipherNumbers(std::string_view numbers) {
    if (numbers.empty()) {
        malformed(numbers, 0, "no numbers");
    }
    // Because the text ends in a comma, every find below succeeds, and no number runs to the end
    // without a comma.
    if (numbers.back() != ',') {
        malformed(numbers, 0, "the last number lacks its comma");
    }
    std::string record;
    std::size_t start = 0;
    while (start < numbers.size()) {
        const std::size_t comma = numbers.find(',', start);
        const std::string_view number = numbers.substr(start, comma - start);
        // The 1-based record position of the character this number becomes, which also chooses its
        // key letter.
        const std::size_t position = record.size() + 1;
        if (number.empty() || !std::ranges::all_of(number, isDigit)) {
            malformed(numbers, position, "not a number followed by a comma");
        }
        if (position > cipherKeyLength) {
            malformed(numbers, position, "more numbers than the key has letters");
        }
        const int key = static_cast<unsigned char>(cipherKey[position - 1]);
        // At most three digits and no leading zero, since the sum of two byte codes is at most 510
        // and is written plainly.
        if (number.size() > 3 || (number.size() > 1 && number.front() == '0')) {
            malformed(numbers, position,
                      "number " + std::string(number) + " is not a sum of two codes");
        }
        int sum = 0;
        std::from_chars(number.data(), number.data() + number.size(), sum);
        // For instance, were the key letter's code 100, the number "165" would give the character
        // code 65.
        const int code = sum - key;
        if (code < 0 || code > 255) {
            malformed(numbers, position,
                      "number " + std::string(number) + " cannot come from the key letter there");
        }
        record.push_back(static_cast<char>(code));
        start = comma + 1;
    }
    return record;
}

bool isScoreCharacter(char c) {
    return isDigit(c) || c == '+' || c == '-' || c == ' ' || c == '\t';
}

}  // namespace

std::string submissionRecord(std::string_view name, std::string_view score,
                             std::string_view extra) {
    std::string paddedName = padded(name);
    const std::string paddedScore = padded(score);
    const std::string paddedExtra = padded(extra);
    // Only the name is cut to ten; a long score or extra stays whole, and decodeSubmission allows
    // for that.
    paddedName.resize(fieldWidth);
    return paddedName + paddedScore + paddedExtra + paddedName;
}

std::string_view submissionNumbers(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0 && (isDigit(text[start - 1]) || text[start - 1] == ',')) {
        --start;
    }
    return text.substr(start);
}

Submission decodeSubmission(std::string_view numbers) {
    const std::string record = decipherNumbers(numbers);
    if (record.size() < 4 * fieldWidth) {
        malformed(numbers, 0,
                  "a record has at least 40 characters, this one " + std::to_string(record.size()));
    }
    const std::string_view all(record);
    const std::string_view name = all.substr(0, fieldWidth);
    // The last ten characters must repeat the first ten exactly, padding included.
    if (all.substr(all.size() - fieldWidth) != name) {
        malformed(numbers, 0, "the two name fields differ");
    }
    const std::string_view middle = all.substr(fieldWidth, all.size() - 2 * fieldWidth);

    // A padded score ends within its ten characters; a longer one runs until the extra value.
    std::size_t scoreLength = fieldWidth;
    // For example, take a 22-character middle whose first ten characters hold no ";": the limit is
    // 12, so the score "123456789012" takes its last two digits as well and leaves ten characters
    // for the extra.
    if (middle.size() > 2 * fieldWidth &&
        middle.substr(0, fieldWidth).find(';') == std::string_view::npos) {
        const std::size_t limit = middle.size() - fieldWidth;
        while (scoreLength < limit && isScoreCharacter(middle[scoreLength])) {
            ++scoreLength;
        }
    }
    return {withoutPadding(name), withoutPadding(middle.substr(0, scoreLength)),
            withoutPadding(middle.substr(scoreLength)), record};
}

}  // namespace vandrel
