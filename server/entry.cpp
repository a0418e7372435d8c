/*
 * Turns the digits of a submission into an Entry, or throws RefusedEntry whose Refusal names the
 * first check that failed. The checks run in order: decoding, the name's key, control characters
 * in each field, a non-empty extra value, then the score's range, number and sign. So an extra
 * value holding a control character is refused as ControlCharacter, not NoExtraValue.
 */
#include "server/entry.h"

#include <algorithm>

#include "cipher/windows1252.h"
#include "core/failure.h"
#include "server/name.h"
#include "submission/score.h"
#include "submission/submission.h"

namespace vandrel {
namespace {

[[noreturn]] void refuse(Refusal refusal, std::string reason) {
    throw RefusedEntry(refusal, FailureKind::InvalidArgument, std::move(reason));
}

// Each byte is read as Windows-1252, so 0x80 (the euro sign) passes, while U+007F to U+009F and
// anything below U+0020 are refused.
bool isControl(char c) {
    const char32_t unicode = unicodeOf(static_cast<unsigned char>(c));
    return unicode < 0x20 || (unicode >= 0x7F && unicode < 0xA0);
}

void refuseControls(std::string_view field, std::string_view what) {
    if (std::ranges::any_of(field, isControl)) {
        refuse(Refusal::ControlCharacter,
               "the " + std::string(what) + " holds a control character");
    }
}

}  // namespace

Entry acceptedEntry(std::string_view numbers, std::int64_t receivedAt) {
    Submission submission;
    try {
        submission = decodeSubmission(numbers);
    } catch (const Failure& failure) {
        // Whatever kind the decoder's failure had, only its reason is kept, and the refusal is
        // always InvalidArgument.
        refuse(Refusal::Undecodable, failure.details().reason);
    }
    // A name made only of blanks is non-empty, yet its key is empty, so it is refused here.
    if (nameKey(submission.name).empty()) {
        refuse(Refusal::NoName, "the record has no name");
    }
    refuseControls(submission.name, "name");
    refuseControls(submission.score, "score");
    refuseControls(submission.extra, "extra value");
    if (submission.extra.empty()) {
        refuse(Refusal::NoExtraValue, "the record has no extra value");
    }

    std::optional<float> value;
    try {
        value = scoreValue(submission.score);
    } catch (const Failure&) {
        throw RefusedEntry(Refusal::Score, FailureKind::Overflow,
                           "the score is beyond the single-precision range");
    }
    if (!value) {
        refuse(Refusal::Score, "the score is not a number");
    }
    // Written negated so that a NaN, which fails every comparison, is refused along with zero and
    // negative scores.
    if (!(*value > 0.0f)) {
        refuse(Refusal::Score, "the score is not above zero");
    }
    // The float widens to double exactly, and the score text keeps the sender's own spelling.
    return {.name = std::move(submission.name),
            .scoreText = std::move(submission.score),
            .score = static_cast<double>(*value),
            .extra = std::move(submission.extra),
            .record = std::move(submission.record),
            .receivedAt = receivedAt};
}

}  // namespace vandrel
