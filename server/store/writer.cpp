#include "server/store/writer.h"

#include <pthread.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "server/listing.h"

namespace vandrel {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ListSnapshot listSnapshot(std::vector<ListedEntry> top, std::size_t total) {
    total = std::max(total, top.size());
    top.resize(std::min(top.size(), pageLength));
    return {.top = std::move(top), .total = total};
}

Writer::Writer(HighscoreStore& store, WriterLimits limits, FailureReport report,
               CommitReport committed)
    : store_(store),
      limits_(limits),
      report_(std::move(report)),
      commitReport_(std::move(committed)),
      lastWrite_(Clock::now()) {
    list_.store(std::make_shared<const ListSnapshot>(listSnapshot({})));
    writer_ = std::thread([this] { write(); });
    answerer_ = std::thread([this] { answer(); });
    watcher_ = std::thread([this] { watch(); });
    store_.onChanges([this] {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        arrived_.notify_all();
    });
    std::unique_lock lock(mutex_);
    loadedSignal_.wait_for(lock, limits_.loadWait, [&] { return loaded_.load(); });
}

Writer::~Writer() {
    finish(std::chrono::hours(24));
}

bool Writer::submit(Entry entry, Answer answer) {
    {
        std::lock_guard lock(mutex_);
        if (ending_ || queue_.size() >= limits_.maxQueue) {
            return false;
        }
        queue_.push_back({std::move(entry), std::move(answer)});
        if (!writerWaits_ || queue_.size() < wakeAt_) {
            return true;  // the writer takes it with the next batch, no wake-up needed
        }
    }
    arrived_.notify_one();
    return true;
}

std::size_t Writer::queueDepth() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

Health Writer::health() const {
    if (!loaded_) {
        std::lock_guard lock(mutex_);
        if (!lastOutcome_.ok) {
            return lastOutcome_;
        }
        return {false, loadFailure_.empty() ? "starting" : "starting: " + loadFailure_,
                lastOutcome_.probes};
    }
    const auto since = callSince_.load();
    if (since != 0) {
        const auto waited = Clock::now() - Clock::time_point(Clock::duration(since));
        if (waited > limits_.stalledAfter) {
            return {false,
                    "the database has not answered for " +
                        std::to_string(
                            std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
                        " s"};
        }
    }
    std::lock_guard lock(mutex_);
    return lastOutcome_;
}

bool Writer::record(bool ok, const std::string& reason) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = ok != lastOutcome_.ok;
        lastOutcome_.ok = ok;
        lastOutcome_.reason = reason;
        lastWrite_ = Clock::now();
    }
    if (changed && ok && report_) {
        report_(Severity::Notice, "the database is available again");
    }
    return changed;
}

void Writer::finish(std::chrono::milliseconds grace) {
    store_.onChanges({});  // no more calls once it returns
    {
        std::lock_guard lock(mutex_);
        if (!writer_.joinable()) {
            return;
        }
        ending_ = true;
    }
    arrived_.notify_all();
    changed_.notify_all();
    const auto deadline = Clock::now() + grace;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            const auto until = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
            if (arrived_.wait_until(lock, until, [&] { return queue_.empty() && !busy_; })) {
                break;
            }
            if (Clock::now() >= deadline) {
                abandoned_ = true;
            }
        }
        if (Clock::now() >= deadline) {
            // Again until the writer is out: it may have been about to begin a call.
            store_.interrupt();
        }
    }
    writer_.join();
    {
        std::lock_guard lock(mutex_);
        written_ = true;
    }
    committed_.notify_one();
    changed_.notify_all();
    answerer_.join();
    watcher_.join();
}

// Reads every entry, a chunk at a time in the order of ids, then the changes made meanwhile
// from the log's position taken before. False when it failed (the writer tries again at its
// next turn of following the log, and stores meanwhile) or the writer ends first.
bool Writer::load() {
    try {
        const std::int64_t since = store_.lastChange();
        ranks_.clear();
        std::int64_t after = 0;
        for (;;) {
            std::vector<ListedEntry> chunk = store_.entriesAfter(after, limits_.loadChunk);
            if (chunk.empty()) {
                break;
            }
            after = chunk.back().id;
            for (ListedEntry& entry : chunk) {
                ranks_.add(std::move(entry));
            }
            std::lock_guard lock(mutex_);
            if (ending_) {
                return false;
            }
        }
        ranks_.compact();
        changesSeen_ = since;
        readChanges();
        {
            std::lock_guard lock(mutex_);
            loaded_ = true;
            loadFailure_.clear();
        }
        loadedSignal_.notify_all();
        refresh();
        return true;
    } catch (const std::exception& error) {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            first = loadFailure_ != error.what();
            loadFailure_ = error.what();
        }
        if (report_ && first) {
            report_(Severity::Error, std::string("the list could not be loaded: ") + error.what());
        }
        return false;
    }
}

// What other instances and the command line changed, from the log; reloads the whole list when
// the log has not been read for so long that it may have lost changes.
bool Writer::follow() {
    const auto now = Clock::now();
    nextFollow_ = now + limits_.followEvery;
    followedAt_ = now;
    if (!loaded_ || now - followed_ > limits_.reloadAfter) {
        loaded_ = false;
        return load();
    }
    return readChanges();
}

bool Writer::readChanges() {
    callSince_ = Clock::now().time_since_epoch().count();
    bool ok = true;
    try {
        ListChanges changes = store_.changesSince(changesSeen_);
        changesSeen_ = changes.last;
        followed_ = Clock::now();
        for (const auto& [name, entries] : changes.names) {
            ranks_.replaceName(name, entries);
        }
        if (!changes.names.empty() && loaded_) {
            refresh();
        }
    } catch (const std::exception&) {
        ok = false;  // read again at the next turn; health tells whether the database answers
    }
    callSince_ = 0;
    return ok;
}

// After a database call that failed only when it had waited long: the submissions that queued
// meanwhile have waited for the same database, and are answered as not stored now rather than
// after a call of their own; the next ones try again.
void Writer::failWaiting(Clock::time_point began) {
    if (Clock::now() - began < limits_.shareFailureAfter) {
        return;
    }
    Committed failed;
    {
        std::lock_guard lock(mutex_);
        while (!queue_.empty()) {
            failed.batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        if (failed.batch.empty()) {
            return;
        }
        answers_.push_back(std::move(failed));
    }
    committed_.notify_one();
    arrived_.notify_all();
}

// Each stored submission as the commit left it: under best per name it replaces the name's
// entry, else it joins the others.
void Writer::apply(const std::vector<Entry>& entries, const std::vector<StoreOutcome>& outcomes) {
    const bool best = store_.keepRule() == KeepRule::BestPerName;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i] != StoreOutcome::Stored) {
            continue;
        }
        const Entry& e = entries[i];
        ListedEntry listed{.name = e.name,
                           .scoreText = e.scoreText,
                           .score = e.score,
                           .extra = e.extra,
                           .submittedAt = e.receivedAt};
        if (best) {
            ranks_.put(std::move(listed));
        } else {
            ranks_.add(std::move(listed));
        }
    }
}

void Writer::write() {
    pthread_setname_np(pthread_self(), "vandrel-writer");
    load();
    std::vector<Entry> entries;
    for (;;) {
        Committed done;
        bool probe = false;
        bool follow = false;
        bool abandoned = false;
        {
            std::unique_lock lock(mutex_);
            writerWaits_ = true;
            const bool arrived =
                arrived_.wait_until(lock, std::min(lastWrite_ + limits_.probeEvery, nextFollow_),
                                    [&] { return ending_ || !queue_.empty() || signalled_; });
            writerWaits_ = false;
            abandoned = abandoned_;
            if (!arrived || (queue_.empty() && !ending_)) {
                const auto now = Clock::now();
                if (std::exchange(signalled_, false)) {
                    nextFollow_ = std::min(nextFollow_, followedAt_ + limits_.followGap);
                }
                follow = !abandoned && now >= nextFollow_;
                probe = !abandoned && !follow && now >= lastWrite_ + limits_.probeEvery;
                busy_ = probe || follow;
                if (!busy_) {
                    continue;  // signalled within the gap: wait for its end
                }
            } else if (queue_.empty()) {
                arrived_.notify_all();  // finish() waits for the queue to empty
                return;                 // ending, and nothing left to store
            } else {
                gather(lock);
                while (!queue_.empty() && done.batch.size() < limits_.maxBatch) {
                    done.batch.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                }
                busy_ = true;
            }
        }
        if (follow) {
            const auto began = Clock::now();
            if (!this->follow()) {
                failWaiting(began);
            }
            std::lock_guard lock(mutex_);
            busy_ = false;
            continue;
        }
        if (probe) {
            const auto began = Clock::now();
            callSince_ = began.time_since_epoch().count();
            try {
                store_.probeWrite();
                record(true, {});
            } catch (const std::exception& error) {
                // A failed commit tells its own failure; one found while idle is told here, once.
                if (record(false, error.what()) && report_) {
                    report_(Severity::Error,
                            std::string("the database is unavailable: ") + error.what());
                }
                failWaiting(began);
            }
            {
                std::lock_guard counted(mutex_);
                ++lastOutcome_.probes;
            }
            callSince_ = 0;
            std::lock_guard lock(mutex_);
            busy_ = false;
            continue;
        }
        lastBatch_ = done.batch.size();
        entries.clear();
        for (Waiting& waiting : done.batch) {
            entries.push_back(std::move(waiting.entry));
        }
        if (!abandoned) {
            const auto began = Clock::now();
            callSince_ = began.time_since_epoch().count();
            try {
                done.outcomes = store_.store(entries);
                apply(entries, done.outcomes);
                record(true, {});
                if (commitReport_) {
                    commitReport_(entries.size(),
                                  static_cast<std::size_t>(
                                      std::ranges::count(done.outcomes, StoreOutcome::Stored)),
                                  std::chrono::duration<double>(Clock::now() - began).count());
                }
            } catch (const std::exception& error) {
                record(false, error.what());
                failWaiting(began);
                if (report_) {
                    report_(Severity::Error,
                            "a commit of " +
                                counted(done.batch.size(), "submission", "submissions") +
                                " failed, none stored: " + error.what());
                }
            }
            callSince_ = 0;
        }
        const bool stored = !done.outcomes.empty();
        done.changesTop = changesTop(entries, done.outcomes);
        {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(done));
        }
        committed_.notify_one();
        // Under steady load too, once the batch is on its way to be answered; not after a
        // failed commit, when the next turn of waiting follows the log.
        {
            std::lock_guard lock(mutex_);
            if (std::exchange(signalled_, false)) {
                nextFollow_ = std::min(nextFollow_, followedAt_ + limits_.followGap);
            }
        }
        if (stored && Clock::now() >= nextFollow_) {
            const auto followed = Clock::now();
            if (!this->follow()) {
                failWaiting(followed);
            }
        }
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        arrived_.notify_all();
    }
}

// Under load, waits for the batch to fill up to gatherUpTo, or for gatherFor to pass. Called
// with the lock held and something queued.
void Writer::gather(std::unique_lock<std::mutex>& lock) {
    const std::size_t wanted = std::min(limits_.gatherUpTo, limits_.maxBatch);
    if (lastBatch_ < limits_.gatherWhen || queue_.size() >= wanted || ending_) {
        return;
    }
    writerWaits_ = true;
    wakeAt_ = wanted;
    arrived_.wait_for(lock, limits_.gatherFor,
                      [&] { return ending_ || queue_.size() >= wanted; });
    writerWaits_ = false;
    wakeAt_ = 1;
}

// Whether a stored entry may enter the top: the page must show it before its sender hears
// "stored". A score not above the last of a full page ranks below it (a tie keeps the earlier).
bool Writer::changesTop(const std::vector<Entry>& entries,
                        const std::vector<StoreOutcome>& outcomes) const {
    const std::shared_ptr<const ListSnapshot> shown = list_.load();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i] == StoreOutcome::Stored &&
            (shown->top.size() < pageLength || entries[i].score > shown->top.back().score)) {
            return true;
        }
    }
    return false;
}

void Writer::answer() {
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
        if (done.changesTop) {
            refresh();
        }
        for (std::size_t i = 0; i < done.batch.size(); ++i) {
            done.batch[i].answer(done.outcomes.empty() ? std::nullopt
                                                       : std::optional(done.outcomes[i]));
        }
    }
}

void Writer::refresh() {
    if (!loaded_) {
        return;
    }
    std::lock_guard lock(refreshMutex_);  // the answerer, the watcher and the writer
    RankSlice top = ranks_.page(0, pageLength);
    list_.store(std::make_shared<const ListSnapshot>(listSnapshot(std::move(top.entries), top.total)));
}

void Writer::watch() {
    pthread_setname_np(pthread_self(), "vandrel-watcher");
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, limits_.refreshEvery, [&] { return ending_; });
            if (ending_) {
                return;
            }
        }
        refresh();
    }
}

}  // namespace vandrel
