/*
 * Round-trips records through WebCrypt and decodeSubmission, and checks that malformed numbers
 * throw InvalidArgument with a reason naming the fault. Each case builds a record with
 * submissionRecord, enciphers it, and expects the fields and the record itself back;
 * submissionNumbers must find the same numbers after a query or after a path.
 */
#include "submission/submission.h"

#include <gtest/gtest.h>

#include "cipher/cipher.h"
#include "core/failure.h"

namespace vandrel {
namespace {

TEST(DecodeSubmission, ReadsBackWhatTheWindowSends) {
    struct Fields {
        std::string name, score, extra;
    };
    struct Case {
        std::string name, score, extra;
        Fields expected;
    };
    // A 14-letter name comes back cut to ten letters; an empty name, a twelve-digit score and a
    // negative score come back unchanged.
    const Case cases[] = {
        {"Ace", "1234", "5", {"Ace", "1234", "5"}},
        {"", "250", "3", {"", "250", "3"}},
        {"Abcdefghijklmn", "250", "leer", {"Abcdefghij", "250", "leer"}},
        {"Ace", "123456789012", "5", {"Ace", "123456789012", "5"}},
        {"Ace", "-7", "0123456789abc", {"Ace", "-7", "0123456789abc"}},
        {"Sp\xE4ter", "250", "3", {"Sp\xE4ter", "250", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "/" + c.score + "/" + c.extra);
        const std::string numbers = WebCrypt(submissionRecord(c.name, c.score, c.extra));
        const Submission decoded = decodeSubmission(numbers);
        EXPECT_EQ(decoded.name, c.expected.name);
        EXPECT_EQ(decoded.score, c.expected.score);
        EXPECT_EQ(decoded.extra, c.expected.extra);
        // The decoded record equals what submissionRecord made from the uncut name.
        EXPECT_EQ(decoded.record, submissionRecord(c.name, c.score, c.extra));
        EXPECT_EQ(submissionNumbers("http://127.0.0.1:8642/highscore?eintrag=" + numbers), numbers);
        EXPECT_EQ(submissionNumbers("/hs/" + numbers), numbers);
    }
}

TEST(DecodeSubmission, MalformedSubmissionsAreClearErrors) {
    const std::string good = WebCrypt(submissionRecord("Ace", "250", "3"));
    // Keeps the first 30 characters of a good record and puts other text after them; decoding
    // reports this as name fields that differ.
    std::string otherName =
        WebCrypt(submissionRecord("Ace", "250", "3").substr(0, 30) + "Bob;;;;;;;");
    // Each case names part of the reason expected: the good numbers without their last comma, with
    // their last number cut off, or with an empty number after the final comma each fail with a
    // different reason.
    const std::pair<std::string, const char*> cases[] = {
        {"", "no numbers"},
        {good.substr(0, good.size() - 1), "lacks its comma"},
        {"abc," + good, "not a number"},
        {"1,2,", "cannot come from the key letter"},
        {"999," + good, "cannot come from the key letter"},
        {"1000," + good, "not a sum of two codes"},
        {"0" + good, "not a sum of two codes"},
        {good.substr(0, good.rfind(',', good.size() - 2) + 1), "at least 40 characters"},
        {otherName, "name fields differ"},
        {WebCrypt(std::string(84, 'x')) + "200,", "more numbers than the key"},
        {good + ",", "not a number"},
    };
    for (const auto& [numbers, reason] : cases) {
        SCOPED_TRACE(numbers);
        try {
            decodeSubmission(numbers);
            ADD_FAILURE() << "accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
            EXPECT_NE(failure.details().reason.find(reason), std::string::npos)
                << failure.details().reason;
        }
    }
}

}  // namespace
}  // namespace vandrel
