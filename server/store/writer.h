// The writer: the one thread that stores submissions. It takes the submissions that arrived
// together into one transaction and answers each after the commit, so durability costs one sync
// per batch, not per submission. It keeps what readers see: the whole list in memory (a
// RankCache, loaded at start and changed by each commit before its batch is answered, so readers
// never wait for the database and a sender who hears "stored" finds the entry on any page), the
// top of it as a page made once, and the truth about whether a submission would be stored now.
// Between batches it follows the list's log of changes, which tells what other instances and the
// command line changed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/log.h"
#include "server/store/highscore_store.h"
#include "server/store/rank_cache.h"

namespace vandrel {

// The top of the list as last committed: data only, which the listing renders.
struct ListSnapshot {
    std::vector<ListedEntry> top;  // at most pageLength entries, in rank order
    std::size_t total = 0;         // entries in the whole list
};
ListSnapshot listSnapshot(std::vector<ListedEntry> top, std::size_t total = 0);

// Whether a submission would be stored now, and if not, why, in one line.
struct Health {
    bool ok = true;
    std::string reason;
    std::uint64_t probes = 0;  // writes made only to find this out, so far
};

struct WriterLimits {
    std::size_t maxBatch = 256;   // submissions in one transaction
    std::size_t maxQueue = 4096;  // submissions waiting; more are refused at once
    // Under load a batch waits a moment for more: a commit's sync costs the disk and the
    // processor about as much for one submission as for forty. When the last batch held at least
    // gatherWhen submissions, the next one waits up to gatherFor until gatherUpTo have arrived.
    // Below that load nothing waits, so that a lone submission is stored at once.
    std::size_t gatherWhen = 8;
    std::size_t gatherUpTo = 40;
    std::chrono::microseconds gatherFor{1000};
    // The top's page is made again from the cache at least this often.
    std::chrono::milliseconds refreshEvery = std::chrono::seconds(1);
    // The log of changes is read this often, for what other instances and `remove` changed;
    // and when the store signals a change (PostgreSQL's NOTIFY), at once, but at most once in
    // followGap, which gathers the signals of another instance's batches under load.
    std::chrono::milliseconds followEvery = std::chrono::seconds(1);
    std::chrono::milliseconds followGap = std::chrono::milliseconds(100);
    // Unread for longer than this, the log may have lost changes: the list is loaded anew.
    std::chrono::milliseconds reloadAfter = std::chrono::seconds(60);
    // The constructor waits this long for the list to load; a longer list loads while the
    // service answers "starting".
    std::chrono::milliseconds loadWait = std::chrono::seconds(2);
    std::size_t loadChunk = 20000;  // entries read in one go while loading
    // A database call that fails after this long answers the submissions that queued
    // meanwhile as not stored too: they waited for the same database, and each would otherwise
    // wait a whole deadline more.
    std::chrono::milliseconds shareFailureAfter = std::chrono::seconds(1);
    // Without a commit for this long, a write that changes nothing is committed to find out
    // whether one would succeed.
    std::chrono::milliseconds probeEvery = std::chrono::seconds(2);
    // A database call that has not returned after this long makes the service unhealthy.
    std::chrono::milliseconds stalledAfter = std::chrono::seconds(3);
};

class Writer {
  public:
    // Called on a writer thread after the commit: the outcome, or nothing when the transaction
    // failed (or was never tried) and none of its batch was stored.
    using Answer = std::function<void(std::optional<StoreOutcome>)>;
    // Told each failed commit, in one line, a failure found while idle, and the first success
    // after a failure.
    using FailureReport = std::function<void(Severity, const std::string&)>;
    // Told each committed batch: its size, how many of it were stored, the commit's seconds.
    using CommitReport = std::function<void(std::size_t, std::size_t, double)>;

    // Loads the list on the writer thread, and waits up to limits.loadWait for it.
    Writer(HighscoreStore& store, WriterLimits limits, FailureReport report,
           CommitReport committed = {});
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // finish() with no time limit on a database that answers.
    ~Writer();

    // Queues a submission; false (and `answer` not kept) when the queue is full or the writer
    // is finishing.
    bool submit(Entry entry, Answer answer);

    std::shared_ptr<const ListSnapshot> list() const { return list_.load(); }
    // The whole list; to be read only once loaded() (before, it may be partly filled).
    const RankCache& ranks() const { return ranks_; }
    bool loaded() const { return loaded_.load(); }
    Health health() const;
    // Submissions waiting for the writer.
    std::size_t queueDepth() const;

    // Takes no more submissions and stores those queued; when `grace` has passed, cuts the
    // database call under way and answers what is left as not stored. Returns when every
    // submission it took is answered.
    void finish(std::chrono::milliseconds grace);

  private:
    struct Waiting {
        Entry entry;
        Answer answer;
    };

    void write();
    bool load();
    bool follow();
    bool readChanges();
    void failWaiting(std::chrono::steady_clock::time_point began);
    void apply(const std::vector<Entry>& entries, const std::vector<StoreOutcome>& outcomes);
    void gather(std::unique_lock<std::mutex>& lock);
    void answer();
    void watch();
    void refresh();
    bool changesTop(const std::vector<Entry>& entries,
                    const std::vector<StoreOutcome>& outcomes) const;
    // Notes the outcome of a database call; true when it changed (available, or failing).
    bool record(bool ok, const std::string& reason);

    HighscoreStore& store_;
    WriterLimits limits_;
    FailureReport report_;
    CommitReport commitReport_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Waiting> queue_;
    bool ending_ = false;
    bool abandoned_ = false;  // past the grace: nothing more goes to the database
    bool writerWaits_ = false;
    bool signalled_ = false;  // the store told of a change in the log
    std::size_t wakeAt_ = 1;     // while the writer waits: the queue's length that wakes it
    std::size_t lastBatch_ = 0;  // the writer's own
    bool busy_ = false;  // the writer holds a batch or a probe
    // Committed batches wait here for their answers, so that the writer starts the next
    // transaction while the connections of the last one are handed back.
    struct Committed {
        std::vector<Waiting> batch;
        std::vector<StoreOutcome> outcomes;  // empty when the transaction failed
        bool changesTop = false;             // the snapshot is read again before the answers
    };
    std::condition_variable committed_;
    std::deque<Committed> answers_;
    bool written_ = false;
    // The watcher's state.
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point lastWrite_;
    Health lastOutcome_;
    // When the call to the database under way began; zero when none is.
    std::atomic<std::chrono::steady_clock::rep> callSince_{0};
    std::atomic<std::shared_ptr<const ListSnapshot>> list_;
    std::mutex refreshMutex_;
    RankCache ranks_;
    std::atomic<bool> loaded_{false};
    std::condition_variable loadedSignal_;
    std::string loadFailure_;  // why the last load failed; guarded by mutex_
    // The writer's own: the newest change of the log applied, when the log was last read.
    std::int64_t changesSeen_ = 0;
    std::chrono::steady_clock::time_point followed_{};
    std::chrono::steady_clock::time_point nextFollow_{};
    std::chrono::steady_clock::time_point followedAt_{};  // when the log was last read
    std::thread writer_;
    std::thread answerer_;
    std::thread watcher_;
};

}  // namespace vandrel
