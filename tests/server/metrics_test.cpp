/*
 * Checks that each way a request can end is named once and the same everywhere: the refusal thrown
 * while reading a record, the kind the router gives its answer, the status and body, the word in
 * the log and the label of the answers counter. The refusal cases go through both acceptedEntry
 * and answerFor, so the decoder and the router must agree on the kind. The outcome cases go
 * through settle and then Metrics, so one kind leads to one status, body and label. The last tests
 * read the text Metrics renders as counters and cumulative histogram buckets, and which senders
 * may fetch it.
 */
#include "server/metrics.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "server/entry.h"
#include "server/router.h"
#include "submission/submission.h"

namespace vandrel {
namespace {

// A refusal is a kind from the decoder on: the router hands it on, and the body, the metric and
// the log are written from it.
TEST(Metrics, EveryRefusalOfARecordIsAKindOfItsOwn) {
    // Each case pairs the value sent after the route with the kind it must be refused as and the
    // opening of the 400 body; only the first case is not enciphered, so it fails while its
    // numbers are decoded.
    const struct {
        std::string numbers;
        AnswerKind expected;
        const char* line;
    } cases[] = {
        {"1,2,", AnswerKind::RefusedUndecodable, "not stored: number 1 cannot come from"},
        {WebCrypt(submissionRecord("   ", "250", "3")), AnswerKind::RefusedNoName,
         "not stored: the record has no name\n"},
        {WebCrypt(submissionRecord("\xA0\xAD", "250", "3")), AnswerKind::RefusedNoName,
         "not stored: the record has no name\n"},
        {WebCrypt(submissionRecord("A\x01", "250", "3")), AnswerKind::RefusedControlCharacter,
         "not stored: the name holds a control character\n"},
        {WebCrypt(submissionRecord("Ace", "250", "\x7F")), AnswerKind::RefusedControlCharacter,
         "not stored: the extra value holds a control character\n"},
        {WebCrypt(submissionRecord("Ace", "250", "")), AnswerKind::RefusedNoExtraValue,
         "not stored: the record has no extra value\n"},
        {WebCrypt(submissionRecord("Ace", "x", "3")), AnswerKind::RefusedScore,
         "not stored: the score is not a number\n"},
        {WebCrypt(submissionRecord("Ace", "0", "3")), AnswerKind::RefusedScore,
         "not stored: the score is not above zero\n"},
        {WebCrypt(submissionRecord("Ace", "1e39", "3")), AnswerKind::RefusedScore,
         "not stored: the score is not a number\n"},
        {WebCrypt(submissionRecord("Ace", "1" + std::string(40, '0'), "3")),
         AnswerKind::RefusedScore, "not stored: the score is beyond the single-precision range\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numbers);
        try {
            // A record is only refused by throwing RefusedEntry, so getting past this call means
            // the record was accepted and the case fails.
            acceptedEntry(c.numbers, 0);
            ADD_FAILURE() << "accepted";
        } catch (const RefusedEntry& refused) {
            EXPECT_EQ(answerKindOf(refused.refusal()), c.expected) << refused.what();
        }
        // A fresh limit of 100 for each case keeps the refused submissions sent earlier in the
        // loop from turning a later answer into 429 instead of 400.
        RateLimit rate(100);
        // With an empty configuration the default route applies, which these targets start with,
        // so this is the same record reaching the router the way a browser sends it.
        const Answer answer = answerFor({}, {"GET", "/highscore?eintrag=" + c.numbers, "192.0.2.1"},
                                        listSnapshot({}), {}, rate, 0);
        EXPECT_EQ(answer.kind, c.expected);
        EXPECT_EQ(answer.status(), 400u);
        EXPECT_EQ(answer.body.rfind(c.line, 0), 0u) << answer.body;
        // The log line must open with the kind's label and a space, for example "not_a_number "
        // could never be written for a kind labelled otherwise.
        EXPECT_EQ(loggedOutcome(answer).rfind(std::string(labelOf(c.expected)) + " ", 0), 0u);
    }
}

// One name per outcome: the store's outcome, the answer's kind, the body, the metric's label and
// the log's word all follow from one table.
TEST(Metrics, EachOutcomeHasOneNameEverywhere) {
    // An empty outcome means the store gave none; the kind then comes from unsettled, which is how
    // StoreFailed and QueueFull are reached in the last two cases.
    const struct {
        std::optional<StoreOutcome> outcome;
        AnswerKind unsettled;
        AnswerKind kind;
        unsigned status;
        const char* body;
        const char* label;
    } cases[] = {
        {StoreOutcome::Stored, AnswerKind::StoreFailed, AnswerKind::Stored, 200, "stored\n",
         "stored"},
        {StoreOutcome::KeptBetter, AnswerKind::StoreFailed, AnswerKind::KeptBetter, 200,
         "kept the better score of this name\n", "kept_better"},
        {StoreOutcome::StoredAlready, AnswerKind::StoreFailed, AnswerKind::StoredAlready, 200,
         "stored already\n", "stored_already"},
        {StoreOutcome::Blocked, AnswerKind::StoreFailed, AnswerKind::Blocked, 403,
         "not stored: this name is blocked by the list's maintainer\n", "blocked"},
        {std::nullopt, AnswerKind::StoreFailed, AnswerKind::StoreFailed, 503,
         "not stored: the list cannot store right now; try again later\n", "store_failed"},
        {std::nullopt, AnswerKind::QueueFull, AnswerKind::QueueFull, 503,
         "not stored: too many submissions at once; try again later\n", "queue_full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Answer answer;
        // The subject is what the log line opens with, so the expected log text is this subject, a
        // space and the label.
        answer.subject = "\"Ace\" \"250\"";
        settle(answer, c.outcome, c.unsettled);
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(loggedOutcome(answer), std::string("\"Ace\" \"250\" ") + c.label);
        // A new Metrics for each case, so its counter for the one kind answered reads exactly 1.
        Metrics metrics("1");
        metrics.answered(c.kind);
        EXPECT_NE(
            metrics.text({}).find("vandrel_highscores_answers_total{status=\"" +
                                  std::to_string(c.status) + "\",reason=\"" + c.label + "\"} 1\n"),
            std::string::npos);
    }
    // Every kind has a name of its own.
    std::set<std::string_view> labels;
    // The kinds are taken as the indexes 0 to answerKinds - 1; a label already in the set makes
    // insert return false and names the kind that repeats it.
    for (std::size_t i = 0; i < answerKinds; ++i) {
        EXPECT_TRUE(labels.insert(labelOf(static_cast<AnswerKind>(i))).second)
            << labelOf(static_cast<AnswerKind>(i));
    }
    // What libmicrohttpd answers itself is counted by its own status, never as another kind.
    EXPECT_EQ(libraryAnswerKind(414), AnswerKind::TargetTooLong);
    EXPECT_EQ(libraryAnswerKind(431), AnswerKind::HeadersTooLarge);
    EXPECT_EQ(libraryAnswerKind(505), AnswerKind::LibraryFailed);
}

// Batches of 1, 3 and 300 give cumulative buckets: le=1 and le=2 hold 1, le=4 and le=256 hold 2
// and only +Inf holds all 3; the sum is 1 + 3 + 300 = 304 while the stored count, the second
// argument, adds 1 + 2 + 300 = 303.
TEST(Metrics, HistogramBucketsAreCumulativeAndCountEveryBatch) {
    Metrics metrics("1.2.3");
    metrics.committed(1, 1, 0.0004);
    // Durations of 0.0004 and 0.003 seconds put one batch at le=0.0005 and two at le=10; the
    // 20-second batch is counted in none of the checked bounds.
    metrics.committed(3, 2, 0.003);
    metrics.committed(300, 300, 20);
    metrics.answered(AnswerKind::Stored);
    metrics.answered(AnswerKind::Stored);
    metrics.answered(AnswerKind::QueueFull);
    const std::string text = metrics.text({.queueDepth = 7, .senders = 12, .storeHealthy = true});
    // The rate_limited line is expected with 0 although no such answer was counted, so each kind's
    // counter is present from the start.
    for (const char* line : {
             "vandrel_highscores_answers_total{status=\"200\",reason=\"stored\"} 2\n",
             "vandrel_highscores_answers_total{status=\"503\",reason=\"queue_full\"} 1\n",
             "vandrel_highscores_answers_total{status=\"429\",reason=\"rate_limited\"} 0\n",
             "vandrel_highscores_submissions_stored_total 303\n",
             "vandrel_highscores_batch_size_bucket{le=\"1\"} 1\n",
             "vandrel_highscores_batch_size_bucket{le=\"2\"} 1\n",
             "vandrel_highscores_batch_size_bucket{le=\"4\"} 2\n",
             "vandrel_highscores_batch_size_bucket{le=\"256\"} 2\n",
             "vandrel_highscores_batch_size_bucket{le=\"+Inf\"} 3\n",
             "vandrel_highscores_batch_size_sum 304\n",
             "vandrel_highscores_batch_size_count 3\n",
             "vandrel_highscores_commit_duration_seconds_bucket{le=\"0.0005\"} 1\n",
             "vandrel_highscores_commit_duration_seconds_bucket{le=\"10\"} 2\n",
             "vandrel_highscores_queue_depth 7\n",
             "vandrel_highscores_senders 12\n",
             "vandrel_highscores_store_up 1\n",
             "vandrel_highscores_build_info{version=\"1.2.3\"} 1\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
    // With default state the store is reported down, so store_up reads 0 unless the caller passes
    // storeHealthy.
    EXPECT_NE(metrics.text({}).find("vandrel_highscores_store_up 0\n"), std::string::npos);
}

TEST(Metrics, OnlyLoopbackAndTheGivenAddressesMayRead) {
    const std::vector<std::string> allowed{"192.0.2.9", "2001:db8::9"};
    const struct {
        const char* sender;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true},     {"127.3.2.1", true},   {"::1", true},      {"192.0.2.9", true},
        {"2001:db8::9", true},   {"192.0.2.10", false}, {"1.2.3.4", false}, {"::2", false},
        {"2001:db8::90", false}, {"128.0.0.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(metricsAllowed(c.sender, allowed), c.allowed) << c.sender;
    }
    // With no addresses given, a sender outside loopback is refused.
    EXPECT_FALSE(metricsAllowed("192.0.2.9", {}));
}

}  // namespace
}  // namespace vandrel
