#include "server/store/writer.h"

#include <gtest/gtest.h>

#include <future>

#include "core/failure.h"

namespace vandrel {
namespace {

// Holds the first batch at a gate until it is opened, so that the next submissions queue up
// behind it; fails the batch numbered `failing` (counted from 1).
class GatedStore final : public HighscoreStore {
  public:
    std::vector<StoreOutcome> store(std::span<const Entry> entries) override {
        batches.push_back(entries.size());
        if (batches.size() == 1) {
            atGate.set_value();
            gate.get_future().wait();
        }
        if (batches.size() == failing) {
            throw Failure(FailureKind::CannotWrite, {.reason = "no space left"});
        }
        return std::vector(entries.size(), StoreOutcome::Stored);
    }
    std::vector<ListedEntry> top(std::size_t) override { return {}; }
    void forEach(const std::function<void(const ListedEntry&)>&) override {}
    std::size_t remove(std::string_view) override { return 0; }

    std::promise<void> atGate, gate;
    std::vector<std::size_t> batches;
    std::size_t failing = 0;
};

TEST(Writer, BatchesWhatWaitedBoundsTheQueueAndAnswersAFailedCommitToEach) {
    GatedStore store;
    store.failing = 2;
    std::vector<std::string> reports;
    std::vector<std::optional<StoreOutcome>> answers(10, StoreOutcome::NotBetter);
    const auto answerInto = [&answers](std::size_t i) {
        return [&answers, i](std::optional<StoreOutcome> o) { answers[i] = o; };
    };
    {
        Writer committer(store, {.maxBatch = 4, .maxQueue = 8},
                         [&](const std::string& line) { reports.push_back(line); });
        ASSERT_TRUE(committer.submit({}, answerInto(0)));
        store.atGate.get_future().wait();  // the writer holds submission 0
        for (std::size_t i = 1; i <= 8; ++i) {
            ASSERT_TRUE(committer.submit({}, answerInto(i)));
        }
        EXPECT_FALSE(committer.submit({}, answerInto(9))) << "the queue holds 8";
        store.gate.set_value();
    }  // ending stores and answers everything queued
    EXPECT_EQ(store.batches, (std::vector<std::size_t>{1, 4, 4}));
    const std::vector<std::optional<StoreOutcome>> expected{
        StoreOutcome::Stored, std::nullopt,           std::nullopt,         std::nullopt,
        std::nullopt,         StoreOutcome::Stored,   StoreOutcome::Stored, StoreOutcome::Stored,
        StoreOutcome::Stored, StoreOutcome::NotBetter /* refused at once, never answered */};
    EXPECT_EQ(answers, expected);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("a commit of 4 submissions failed, none stored"), std::string::npos)
        << reports[0];
    EXPECT_NE(reports[0].find("no space left"), std::string::npos);
}

}  // namespace
}  // namespace vandrel
