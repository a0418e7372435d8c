// Group commit: one writer thread takes the submissions that arrived together and stores them in
// one transaction, then answers each. Durability costs one sync per batch, not per submission.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/highscore_store.h"

namespace vandrel {

struct GroupCommitLimits {
    std::size_t maxBatch = 256;   // submissions in one transaction
    std::size_t maxQueue = 4096;  // submissions waiting; more are refused at once
};

class GroupCommitter {
  public:
    // Called on the writer thread after the commit: the outcome, or nothing when the
    // transaction failed and none of its batch was stored.
    using Answer = std::function<void(std::optional<StoreOutcome>)>;
    // Told each failed commit, in one line.
    using FailureReport = std::function<void(const std::string&)>;

    GroupCommitter(HighscoreStore& store, GroupCommitLimits limits, FailureReport report);
    GroupCommitter(const GroupCommitter&) = delete;
    GroupCommitter& operator=(const GroupCommitter&) = delete;
    // Stores and answers everything queued, then ends the writer.
    ~GroupCommitter();

    // Queues a submission; false (and `answer` not kept) when the queue is full.
    bool submit(Entry entry, Answer answer);

  private:
    struct Waiting {
        Entry entry;
        Answer answer;
    };

    void write();
    void answer();

    HighscoreStore& store_;
    GroupCommitLimits limits_;
    FailureReport report_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Waiting> queue_;
    bool ending_ = false;
    bool writerWaits_ = false;
    // Committed batches wait here for their answers, so that the writer starts the next
    // transaction while the connections of the last one are handed back.
    struct Committed {
        std::vector<Waiting> batch;
        std::vector<StoreOutcome> outcomes;  // empty when the transaction failed
    };
    std::condition_variable committed_;
    std::deque<Committed> answers_;
    bool written_ = false;
    std::thread writer_;
    std::thread answerer_;
};

}  // namespace vandrel
