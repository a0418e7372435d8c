/*
 * Submissions queue from any thread; a writer thread passes up to maxBatch of them to one store
 * call, then hands the batch and its outcomes to an answerer thread, which calls each answer in
 * queue order. One mutex guards both queues and the end flags. arrived_ wakes the writer,
 * committed_ the answerer, so the next transaction starts while the last batch is answered.
 */
#include "server/group_commit.h"

#include <pthread.h>

#include <vector>

namespace vandrel {

// Fields are initialised in declaration order, and writer_ and answerer_ come last, so every field
// the threads read is set before they run.
GroupCommitter::GroupCommitter(HighscoreStore& store, GroupCommitLimits limits,
                               FailureReport report)
    : store_(store),
      limits_(limits),
      report_(std::move(report)),
      writer_([this] { write(); }),
      answerer_([this] { answer(); }) {}

GroupCommitter::~GroupCommitter() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    arrived_.notify_one();
    writer_.join();
    {
        // written_ is set only after the writer is joined. The writer returns only with an empty
        // queue, so no batch can reach answers_ after the answerer exits.
        std::lock_guard lock(mutex_);
        written_ = true;
    }
    committed_.notify_one();
    answerer_.join();
}

bool GroupCommitter::submit(Entry entry, Answer answer) {
    {
        std::lock_guard lock(mutex_);
        // With maxQueue 4096, a submission arriving while 4096 wait is refused, and its answer is
        // never called.
        if (ending_ || queue_.size() >= limits_.maxQueue) {
            return false;
        }
        queue_.push_back({std::move(entry), std::move(answer)});
        if (!writerWaits_) {
            return true;  // the writer takes it with the next batch, no wake-up needed
        }
    }
    arrived_.notify_one();
    return true;
}

void GroupCommitter::write() {
    pthread_setname_np(pthread_self(), "vandrel-writer");
    std::vector<Entry> entries;
    for (;;) {
        Committed done;
        {
            std::unique_lock lock(mutex_);
            writerWaits_ = true;
            arrived_.wait(lock, [&] { return ending_ || !queue_.empty(); });
            writerWaits_ = false;
            if (queue_.empty()) {
                return;  // ending, and nothing left to store
            }
            while (!queue_.empty() && done.batch.size() < limits_.maxBatch) {
                done.batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        entries.clear();
        for (Waiting& waiting : done.batch) {
            entries.push_back(std::move(waiting.entry));
        }
        try {
            // On a throw, outcomes stays empty, and every submission of the batch is answered with
            // nothing.
            done.outcomes = store_.store(entries);
        } catch (const std::exception& error) {
            if (report_) {
                report_("a commit of " + std::to_string(done.batch.size()) +
                        " submissions failed, none stored: " + error.what());
            }
        }
        {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(done));
        }
        committed_.notify_one();
    }
}

void GroupCommitter::answer() {
    pthread_setname_np(pthread_self(), "vandrel-answers");
    for (;;) {
        Committed done;
        {
            std::unique_lock lock(mutex_);
            committed_.wait(lock, [&] { return written_ || !answers_.empty(); });
            if (answers_.empty()) {
                return;  // the writer has ended and every batch is answered
            }
            done = std::move(answers_.front());
            answers_.pop_front();
        }
        for (std::size_t i = 0; i < done.batch.size(); ++i) {
            // Outcomes are matched to submissions by position.
            done.batch[i].answer(done.outcomes.empty() ? std::nullopt
                                                       : std::optional(done.outcomes[i]));
        }
    }
}

}  // namespace vandrel
