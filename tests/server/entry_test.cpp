#include "server/entry.h"

#include <gtest/gtest.h>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "submission/submission.h"

namespace vandrel {
namespace {

std::string numbers(const std::string& name, const std::string& score, const std::string& extra) {
    return WebCrypt(submissionRecord(name, score, extra));
}

TEST(AcceptedEntry, TakesARecordWithANameAndAScoreAboveZero) {
    struct Case {
        std::string name, score, extra;
        double value;
    };
    const Case cases[] = {
        {"Ace", "250", "3", 250},
        {"Ace", " +7 ", "x", 7},
        {"Abcdefghij", "123456789012", "leer", 123456789012.0f},
        {"Sp\xE4ter", "1", "x;y", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "/" + c.score);
        const Entry e = acceptedEntry(numbers(c.name, c.score, c.extra), 42);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.scoreText, c.score);
        EXPECT_EQ(e.score, c.value);
        EXPECT_EQ(e.extra, c.extra);
        EXPECT_EQ(e.record, submissionRecord(c.name, c.score, c.extra));
        EXPECT_EQ(e.receivedAt, 42);
    }
}

TEST(AcceptedEntry, RefusesWithAOneLineReason) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "no numbers"},
        {"1,2,", "cannot come from the key letter"},
        {"12a,", "not a number followed by a comma"},
        {numbers("Ace", "250", "3") + "999,", "cannot come from the key letter"},
        {numbers("", "250", "3"), "no name"},
        {numbers("   ", "250", "3"), "no name"},
        {numbers("A\tb", "250", "3"), "name holds a control character"},
        {numbers("A\x81", "250", "3"), "name holds a control character"},
        {numbers("Ace", "250", "\x1b[2J"), "extra value holds a control character"},
        {numbers("Ace", "250", ""), "the record has no extra value"},
        {numbers("Ace", "\t5", "3"), "score holds a control character"},
        {numbers("Ace", "leer", "3"), "not a number"},
        {numbers("Ace", "", "3"), "not a number"},
        {numbers("Ace", "2.5", "3"), "not a number"},
        {numbers("Ace", "1e5", "3"), "not a number"},
        {numbers("Ace", "0", "3"), "not above zero"},
        {numbers("Ace", "-5", "3"), "not above zero"},
        {numbers("Ace", "-0", "3"), "not above zero"},
        {numbers("Ace", "1" + std::string(40, '0'), "3"), "beyond the single-precision range"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        try {
            acceptedEntry(text, 0);
            ADD_FAILURE() << "accepted";
        } catch (const Failure& failure) {
            EXPECT_NE(failure.details().reason.find(reason), std::string::npos)
                << failure.details().reason;
            EXPECT_EQ(failure.details().reason.find('\n'), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace vandrel
