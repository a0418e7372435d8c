/*
 * Implements the shift cipher. Each of the three functions walks its text through forEachPair,
 * which pairs character i with key character i, stops at the 84th character and hands each pair to
 * a step that checks the code's range and appends to a local result. A failure throws before
 * anything is returned and carries the whole text and the 1-based position.
 */
#include "cipher/cipher.h"

#include <algorithm>

#include "core/failure.h"

namespace vandrel {
namespace {

constexpr std::string_view keyBlock = "tqvxmhsaezkwlrbndocjgpyfiuhwqzrkmeatsvnxlj";
// The block is written twice so that index i reaches a key letter for every i up to 83. The array
// holds 85 chars with its terminating zero, which cipherKey leaves out.
constexpr char keyText[] =
    "tqvxmhsaezkwlrbndocjgpyfiuhwqzrkmeatsvnxlj"
    "tqvxmhsaezkwlrbndocjgpyfiuhwqzrkmeatsvnxlj";

static_assert(keyBlock.size() * 2 == cipherKeyLength);
static_assert(std::string_view(keyText).substr(0, 42) == keyBlock &&
              std::string_view(keyText).substr(42) == keyBlock);
// Key codes run from 97 to 122, so Crypt always accepts codes up to 133 (133 + 122 = 255) and
// always rejects codes from 159 (159 + 97 = 256). Encrypt always rejects codes below 97.
static_assert(std::ranges::all_of(keyBlock, [](char c) { return c >= 'a' && c <= 'z'; }));

[[noreturn]] void fail(std::string_view word, std::size_t position, std::string reason) {
    throw Failure(FailureKind::InvalidArgument,
                  {.text = std::string(word), .position = position, .reason = std::move(reason)});
}

// Runs the shared loop: for each position, the code of the text and of the key letter.
template <typename Step>
void forEachPair(std::string_view word, Step step) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (i >= cipherKeyLength) {
            // The 85th character (i = 84) is reported as position 85.
            fail(word, i + 1, "longer than the key's 84 characters");
        }
        step(i + 1, static_cast<unsigned char>(word[i]), static_cast<unsigned char>(keyText[i]));
    }
}

}  // namespace

const std::string_view cipherKey(keyText, cipherKeyLength);

std::string Crypt(std::string_view word) {
    std::string result;
    result.reserve(word.size());
    forEachPair(word, [&](std::size_t position, int t, int k) {
        if (t + k > 255) {
            fail(word, position, "character code " + std::to_string(t) + " cannot be enciphered");
        }
        result.push_back(static_cast<char>(t + k));
    });
    return result;
}

std::string Encrypt(std::string_view word) {
    std::string result;
    result.reserve(word.size());
    forEachPair(word, [&](std::size_t position, int t, int k) {
        if (t - k < 0) {
            fail(word, position, "character code " + std::to_string(t) + " cannot be deciphered");
        }
        result.push_back(static_cast<char>(t - k));
    });
    return result;
}

std::string WebCrypt(std::string_view word) {
    std::string result;
    // A sum is at most 255 + 122 = 377, which is three digits plus the comma. For example, code 65
    // with key 'a' (97) gives "162,".
    result.reserve(word.size() * 4);
    forEachPair(word, [&](std::size_t, int t, int k) {
        result += std::to_string(t + k);
        result += ',';
    });
    return result;
}

}  // namespace vandrel
