// The writer: the one thread that stores submissions. It takes the submissions that arrived
// together into one transaction and answers each after the commit, so durability costs one sync
// per batch, not per submission. It keeps what readers see: the top of the list as committed,
// read again before a batch that changed it is answered (readers never wait for the database,
// and a sender who hears "stored" finds the entry on the page), and the truth about whether a
// submission would be stored now.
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
    // The list is read again this often even when this writer stored nothing, since another
    // instance or `vandrel-highscores remove` may have changed it.
    std::chrono::milliseconds refreshEvery = std::chrono::seconds(1);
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

    // Reads the list once before it returns, so that the first page is right.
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
    // The list's length as last counted, and when.
    std::mutex refreshMutex_;
    std::size_t total_ = 0;
    std::chrono::steady_clock::time_point counted_{};
    std::thread writer_;
    std::thread answerer_;
    std::thread watcher_;
};

}  // namespace vandrel
