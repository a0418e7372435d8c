#include "server/group_commit.h"

#include <vector>

namespace vandrel {

GroupCommitter::GroupCommitter(HighscoreStore& store, GroupCommitLimits limits,
                               FailureReport report)
    : store_(store), limits_(limits), report_(std::move(report)), writer_([this] { write(); }) {}

GroupCommitter::~GroupCommitter() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    arrived_.notify_one();
    writer_.join();
}

bool GroupCommitter::submit(Entry entry, Answer answer) {
    {
        std::lock_guard lock(mutex_);
        if (ending_ || queue_.size() >= limits_.maxQueue) {
            return false;
        }
        queue_.push_back({std::move(entry), std::move(answer)});
    }
    arrived_.notify_one();
    return true;
}

void GroupCommitter::write() {
    std::vector<Waiting> batch;
    std::vector<Entry> entries;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            arrived_.wait(lock, [&] { return ending_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;  // ending, and nothing left to store
            }
            while (!queue_.empty() && batch.size() < limits_.maxBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        entries.clear();
        for (Waiting& waiting : batch) {
            entries.push_back(std::move(waiting.entry));
        }
        std::vector<StoreOutcome> outcomes;
        try {
            outcomes = store_.store(entries);
        } catch (const std::exception& error) {
            if (report_) {
                report_("a commit of " + std::to_string(batch.size()) +
                        " submissions failed, none stored: " + error.what());
            }
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            batch[i].answer(outcomes.empty() ? std::nullopt : std::optional(outcomes[i]));
        }
        batch.clear();
    }
}

}  // namespace vandrel
