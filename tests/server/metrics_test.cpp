#include "server/metrics.h"

#include <gtest/gtest.h>

#include <string>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "server/entry.h"
#include "submission/submission.h"

namespace vandrel {
namespace {

TEST(Metrics, EveryRefusalOfARecordHasItsLabel) {
    // Records as the window would send them, refused for each reason acceptedEntry has.
    const struct {
        std::string numbers;
        AnswerKind expected;
    } cases[] = {
        {"1,2,", AnswerKind::RefusedUndecodable},
        {WebCrypt(submissionRecord("   ", "250", "3")), AnswerKind::RefusedNoName},
        {WebCrypt(submissionRecord("A\x01", "250", "3")), AnswerKind::RefusedControlCharacter},
        {WebCrypt(submissionRecord("Ace", "250", "\x7F")), AnswerKind::RefusedControlCharacter},
        {WebCrypt(submissionRecord("Ace", "x", "3")), AnswerKind::RefusedScore},
        {WebCrypt(submissionRecord("Ace", "0", "3")), AnswerKind::RefusedScore},
        {WebCrypt(submissionRecord("Ace", "1e39", "3")), AnswerKind::RefusedScore},
    };
    for (const auto& c : cases) {
        try {
            acceptedEntry(c.numbers, 0);
            ADD_FAILURE() << c.numbers << " was accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(refusalOf(failure.details().reason), c.expected) << failure.what();
        }
    }
}

TEST(Metrics, HistogramBucketsAreCumulativeAndCountEveryBatch) {
    Metrics metrics("1.2.3");
    metrics.committed(1, 1, 0.0004);
    metrics.committed(3, 2, 0.003);
    metrics.committed(300, 300, 20);
    metrics.answered(AnswerKind::Stored);
    metrics.answered(AnswerKind::Stored);
    metrics.answered(AnswerKind::QueueFull);
    const std::string text = metrics.text({.queueDepth = 7, .senders = 12, .storeHealthy = true});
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
    EXPECT_FALSE(metricsAllowed("192.0.2.9", {}));
}

}  // namespace
}  // namespace vandrel
