/*
 * Checks Writer, which queues submitted entries, commits them to a HighscoreStore in batches on
 * another thread, answers each sender through a callback and reports store trouble as
 * severity-tagged lines. Two fake stores drive it. GatedStore blocks its first batch on a promise
 * so that later submissions pile up in the queue, and it can throw on a chosen batch. FlakyStore's
 * write probe fails twice and then succeeds. Most checks run after the Writer's scope closes, once
 * its queue has been drained.
 */
#include "server/store/writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "core/failure.h"
#include "server/store/memory_store.h"

namespace vandrel {
namespace {

// Holds the first batch at a gate until it is opened, so that the next submissions queue up
// behind it; fails the batch numbered `failing` (counted from 1).
class GatedStore final : public HighscoreStore {
  public:
    // Each call records its batch size before anything else, so batches.size() is this batch's
    // number counted from 1. Only the first call blocks, which keeps the writer thread busy while
    // the test fills the queue.
    std::vector<StoreOutcome> store(std::span<const Entry> entries) override {
        batches.push_back(entries.size());
        if (batches.size() == 1) {
            atGate.set_value();
            gate.get_future().wait();
        }
        // With failing left at 0 this never matches, because the size is at least 1 after the
        // push.
        if (batches.size() == failing) {
            throw Failure(FailureKind::CannotWrite, {.reason = "no space left"});
        }
        return std::vector(entries.size(), StoreOutcome::Stored);
    }
    std::vector<ListedEntry> top(std::size_t) override { return {}; }
    void forEach(const std::function<void(const ListedEntry&)>&) override {}
    std::size_t remove(std::string_view) override { return 0; }

    // Each promise hands out its future only once, so each test waits at the gate and opens it a
    // single time.
    std::promise<void> atGate, gate;
    std::vector<std::size_t> batches;
    std::size_t failing = 0;
};

TEST(Writer, BatchesWhatWaitedBoundsTheQueueAndAnswersAFailedCommitToEach) {
    GatedStore store;
    store.failing = 2;
    std::vector<std::pair<Severity, std::string>> reports;
    // GatedStore only returns Stored, so a slot still holding KeptBetter was never answered.
    std::vector<std::optional<StoreOutcome>> answers(10, StoreOutcome::KeptBetter);
    const auto answerInto = [&answers](std::size_t i) {
        return [&answers, i](std::optional<StoreOutcome> o) { answers[i] = o; };
    };
    {
        Writer committer(store, {.maxBatch = 4, .maxQueue = 8},
                         [&](Severity severity, const std::string& line) {
                             reports.emplace_back(severity, line);
                         });
        // Submission 0 reaches the store alone and is held at the gate.
        ASSERT_TRUE(committer.submit({}, answerInto(0)));
        store.atGate.get_future().wait();  // the writer holds submission 0
        // Eight more fill maxQueue exactly while the writer is blocked.
        for (std::size_t i = 1; i <= 8; ++i) {
            ASSERT_TRUE(committer.submit({}, answerInto(i)));
        }
        EXPECT_FALSE(committer.submit({}, answerInto(9))) << "the queue holds 8";
        store.gate.set_value();
    }  // ending stores and answers everything queued
    EXPECT_EQ(store.batches, (std::vector<std::size_t>{1, 4, 4}));
    // Trace: batch 1 is submission 0. The eight queued split by maxBatch into 1–4 and 5–8. Batch 2
    // is `failing`, so 1–4 get nullopt and 5–8 get Stored.
    const std::vector<std::optional<StoreOutcome>> expected{
        StoreOutcome::Stored, std::nullopt,
        std::nullopt,         std::nullopt,
        std::nullopt,         StoreOutcome::Stored,
        StoreOutcome::Stored, StoreOutcome::Stored,
        StoreOutcome::Stored, StoreOutcome::KeptBetter /* refused at once, never answered */};
    EXPECT_EQ(answers, expected);
    // The failure, then the next commit that went through.
    ASSERT_EQ(reports.size(), 2u);
    // Batch 2's failure is reported first. Batch 3's success then brings the Notice.
    EXPECT_EQ(reports[0].first, Severity::Error);
    EXPECT_NE(reports[0].second.find("a commit of 4 submissions failed, none stored"),
              std::string::npos)
        << reports[0].second;
    EXPECT_NE(reports[0].second.find("no space left"), std::string::npos);
    EXPECT_EQ(reports[1], std::make_pair(Severity::Notice,
                                         std::string("the database is available again")));
}

TEST(Writer, CountsOneSubmissionInTheSingular) {
    // With failing at 2, the second lone submission fails, so the report names a count of one.
    GatedStore store;
    store.failing = 2;
    std::vector<std::string> reports;
    {
        Writer committer(store, {}, [&](Severity, const std::string& line) {
            reports.push_back(line);
        });
        for (int i = 0; i < 2; ++i) {
            std::promise<void> answered;
            ASSERT_TRUE(committer.submit({}, [&](std::optional<StoreOutcome>) {
                answered.set_value();
            }));
            // Only the first submission meets the gate, and it is opened at once. Waiting for each
            // answer before the next submit keeps every batch at one entry.
            if (i == 0) {
                store.atGate.get_future().wait();
                store.gate.set_value();
            }
            answered.get_future().wait();
        }
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports[0].find("a commit of 1 submission failed"), std::string::npos) << reports[0];
}

// Polls for up to ten seconds.
bool eventually(const std::function<bool()>& done) {
    // 1000 rounds of 10 ms give the ten seconds. done() is called again after the loop, so a
    // result that arrives during the last sleep still counts.
    for (int i = 0; i < 1000 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A database that fails while nothing is submitted: the idle writer's probe finds it.
class FlakyStore final : public HighscoreStore {
  public:
    std::vector<StoreOutcome> store(std::span<const Entry> entries) override {
        return std::vector(entries.size(), StoreOutcome::Stored);
    }
    std::vector<ListedEntry> top(std::size_t) override { return {}; }
    void forEach(const std::function<void(const ListedEntry&)>&) override {}
    std::size_t remove(std::string_view) override { return 0; }
    void probeWrite() override {
        // Post-increment: probes 0 and 1 throw, and every later probe succeeds.
        if (probes++ < 2) {
            throw Failure(FailureKind::DatabaseUnavailable, {.reason = "server closed"});
        }
    }
    std::atomic<int> probes{0};
};

TEST(Writer, TellsOnceThatAnIdleDatabaseFailedAndWhenItIsAvailableAgain) {
    FlakyStore store;
    std::mutex mutex;
    std::vector<std::pair<Severity, std::string>> reports;
    // A short probeEvery lets the idle writer probe without any submission.
    Writer committer(store, {.probeEvery = std::chrono::milliseconds(10)},
                     [&](Severity severity, const std::string& line) {
                         std::lock_guard lock(mutex);
                         reports.emplace_back(severity, line);
                     });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return reports.size() >= 2;
    }));
    committer.finish(std::chrono::seconds(5));
    std::lock_guard lock(mutex);
    // The second failed probe adds no line while the database is already known to be down.
    ASSERT_EQ(reports.size(), 2u) << "two failed probes, one line";
    EXPECT_EQ(reports[0].first, Severity::Error);
    EXPECT_NE(reports[0].second.find("the database is unavailable: "), std::string::npos);
    EXPECT_NE(reports[0].second.find("server closed"), std::string::npos) << reports[0].second;
    EXPECT_EQ(reports[1], std::make_pair(Severity::Notice,
                                         std::string("the database is available again")));
}

// Load as the writer sees it: a batch of one held at the gate, two queued behind it, stored
// together once it opens. Then the last batch held two.
void loadUp(Writer& committer, GatedStore& store, const Writer::Answer& answer,
            const std::atomic<int>& answered) {
    ASSERT_TRUE(committer.submit({}, answer));
    // The first submission is taken alone before the others exist, so store.batches starts with 1.
    ASSERT_EQ(store.atGate.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready)
        << "a lone submission waited for company";
    ASSERT_TRUE(committer.submit({}, answer));
    ASSERT_TRUE(committer.submit({}, answer));
    // The two queued behind the gate go together as batch 2, which reaches gatherWhen.
    store.gate.set_value();
    ASSERT_TRUE(eventually([&] { return answered == 3; }));
}

TEST(Writer, UnderLoadABatchWaitsUntilItIsFullButNeverPastTheEnd) {
    GatedStore store;
    std::atomic<int> answered{0};
    const Writer::Answer count = [&answered](std::optional<StoreOutcome>) { ++answered; };
    {
        // A wait that outlasts the test: no batch here may take it.
        Writer committer(
            store, {.gatherWhen = 2, .gatherUpTo = 4, .gatherFor = std::chrono::hours(1)}, {});
        loadUp(committer, store, count, answered);
        // After a batch of two, the writer waits up to gatherFor to gather gatherUpTo entries. The
        // hour-long wait means these four arrive as one batch of 4, which is 7 answers in all.
        for (int i = 0; i < 4; ++i) {  // apart, so that only a waiting writer takes them as one
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(committer.submit({}, count));
        }
        ASSERT_TRUE(eventually([&] { return answered == 7; })) << "a full batch waited";
        // This eighth submission is stored alone only when the Writer is destroyed, giving the
        // final 1 in {1, 2, 4, 1}.
        ASSERT_TRUE(committer.submit({}, count));  // waits for company until the writer ends
    }
    EXPECT_EQ(store.batches, (std::vector<std::size_t>{1, 2, 4, 1}));
    EXPECT_EQ(answered, 8);
}

TEST(Writer, UnderLoadABatchThatDoesNotFillGoesWhenTheWaitIsOver) {
    GatedStore store;
    std::atomic<int> answered{0};
    const Writer::Answer count = [&answered](std::optional<StoreOutcome>) { ++answered; };
    Writer committer(
        store, {.gatherWhen = 2, .gatherUpTo = 4, .gatherFor = std::chrono::milliseconds(20)}, {});
    loadUp(committer, store, count, answered);
    ASSERT_TRUE(committer.submit({}, count));
    EXPECT_TRUE(eventually([&] { return answered == 4; }));
    EXPECT_EQ(store.batches, (std::vector<std::size_t>{1, 2, 1}));
}

// The list in memory has each stored entry by the time its sender is answered, and follows what
// the store changes on its own (here the memory store's bound, which drops the lowest entries).
TEST(Writer, TheListInMemoryHasEachEntryWhenItIsAnsweredAndFollowsTheStore) {
    // The second argument, 3, is the bound from the comment above. With KeepRule::Every, scores
    // above the lowest three push the lowest out.
    const std::unique_ptr<HighscoreStore> store = makeMemoryStore({.keep = KeepRule::Every}, 3);
    Writer committer(*store, {.followEvery = std::chrono::milliseconds(10)}, {});
    ASSERT_TRUE(committer.loaded());
    EXPECT_TRUE(committer.health().ok);
    // Scores rise 10, 20, …, 50, so each new entry ranks first at the moment its sender is
    // answered.
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "N" + std::to_string(i);
        std::promise<std::optional<std::size_t>> rankWhenAnswered;
        ASSERT_TRUE(committer.submit(
            Entry{.name = name, .scoreText = "x", .score = 10.0 * i, .extra = "3", .record = name},
            [&](std::optional<StoreOutcome> outcome) {
                EXPECT_EQ(outcome, StoreOutcome::Stored);
                // ranks() is read inside the answer callback to show the list already holds the
                // entry by then.
                rankWhenAnswered.set_value(committer.ranks().rankOf(name));
            }));
        EXPECT_EQ(rankWhenAnswered.get_future().get(), 1u) << name;
    }
    // The store dropped N1 and N2 on its own. followEvery at 10 ms lets the writer's list catch
    // up, leaving N5, N4, N3, with N3 third.
    ASSERT_TRUE(eventually([&] { return committer.ranks().size() == 3; }));
    EXPECT_FALSE(committer.ranks().rankOf("N2"));
    EXPECT_EQ(committer.ranks().rankOf("N3"), 3u);
    EXPECT_EQ(committer.list()->top.front().name, "N5");
}

}  // namespace
}  // namespace vandrel
