/*
 * Keeps the highscore list in PostgreSQL behind a pool of at most four connections. Each
 * connection gets timeouts and the same named statements. The constructor first takes one
 * connection and brings the schema to the current version, under an advisory lock. A batch store
 * runs as one transaction: it remembers every record in recent_records to find repetitions within
 * the retry window, then writes each entry that is not a repetition, and now and then sweeps old
 * records. Text goes to the database as UTF-8 and comes back as Windows-1252. Library errors
 * become a Failure whose reason is the first line of the library's message.
 */
#include "server/postgresql_store.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <pqxx/pqxx>

#include "cipher/windows1252.h"
#include "core/failure.h"
#include "server/store_order.h"

namespace vandrel {
namespace {

// The number of migrations; a database whose stored version is higher is refused, not used.
constexpr int schemaVersion = 1;
constexpr std::size_t poolSize = 4;
constexpr auto poolWait = std::chrono::seconds(10);
// A batch that PostgreSQL rolls back is tried this many times in all; only the last rollback
// reaches the caller.
constexpr int transactionAttempts = 3;
// Counted in the receivedAt seconds of submissions, not in wall-clock time.
constexpr std::int64_t cleanupEverySeconds = 60;
// Several instances may start at once; this lock lets one of them create or migrate the schema.
constexpr std::int64_t migrationLock = 0x76616e6472656c;  // "vandrel"

// Entry k takes a database from version k to k+1. The slot column is UNIQUE, but PostgreSQL never
// treats NULLs as equal, so keep_every rows all live side by side. keep_best meanwhile holds one
// row per name. The entries_rank index follows the order of rankedSql.
constexpr const char* migrations[schemaVersion] = {
    R"sql(
    CREATE TABLE entries (
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        slot TEXT UNIQUE,  -- the name for a best-per-name entry, NULL for one of every submission
        name TEXT NOT NULL,
        score DOUBLE PRECISION NOT NULL CHECK (score > 0),
        score_text TEXT NOT NULL,
        extra TEXT NOT NULL,
        submitted_at BIGINT NOT NULL
    );
    CREATE INDEX entries_rank ON entries (score DESC, submitted_at, id);
    CREATE INDEX entries_name ON entries (name);
    CREATE TABLE recent_records (
        record TEXT PRIMARY KEY,
        received_at BIGINT NOT NULL
    );
    CREATE INDEX recent_records_age ON recent_records (received_at);
    )sql",
};

// Highest score first; an equal score goes to the earlier submission, then to the lower id, so the
// order is total and paged reads neither repeat nor skip rows.
constexpr const char* rankedSql =
    "SELECT name, score_text, score, extra, submitted_at FROM entries "
    "ORDER BY score DESC, submitted_at, id";

// A failure to tell the caller about; the password never appears in it.
[[noreturn]] void fail(FailureKind kind, const std::exception& error) {
    // Trailing newlines and blanks are dropped and only the first line is kept, e.g. "connection
    // refused\n\tIs the server running...\n" becomes "connection refused".
    std::string reason = error.what();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) {
        reason.pop_back();
    }
    const std::size_t newline = reason.find('\n');
    throw Failure(kind, {.file = "PostgreSQL", .reason = reason.substr(0, newline)});
}

// Statement timeout and a connect timeout, so that a stuck server fails requests instead of
// holding them; the caller's own settings win.
std::string withTimeouts(const std::string& connection) {
    // A connect_timeout given anywhere in the string is left untouched.
    if (connection.find("connect_timeout") != std::string::npos) {
        return connection;
    }
    if (connection.find("://") != std::string::npos) {
        return connection + (connection.find('?') == std::string::npos ? "?" : "&") +
               "connect_timeout=10";
    }
    return connection + " connect_timeout=10";
}

// Every new connection sets its timeouts and prepares every statement, so any connection that the
// pool hands out can run all of them.
std::unique_ptr<pqxx::connection> connect(const std::string& connection) {
    auto c = std::make_unique<pqxx::connection>(connection);
    pqxx::nontransaction setup(*c);
    setup.exec("SET statement_timeout = 10000");
    setup.exec("SET lock_timeout = 10000");
    setup.commit();
    // Returns one affected row for a new record. For a known one, it updates only when the earlier
    // receipt is at least $3 seconds older, else it returns zero rows, which storeOnce reads as a
    // repetition. With a window of 300 and a record first seen at 1000, a copy at 1200 gives zero
    // rows (1000 <= 900 fails); a copy at 1300 updates it (1000 <= 1000).
    c->prepare("remember_record",
               "INSERT INTO recent_records (record, received_at) VALUES ($1, $2) "
               "ON CONFLICT (record) DO UPDATE SET received_at = excluded.received_at "
               "WHERE recent_records.received_at <= excluded.received_at - $3");
    // $1 fills both slot and name. Only a strictly higher score replaces the kept one, so a tie
    // keeps the earlier entry and reports zero rows.
    c->prepare("keep_best",
               "INSERT INTO entries (slot, name, score, score_text, extra, submitted_at) "
               "VALUES ($1, $1, $2, $3, $4, $5) "
               "ON CONFLICT (slot) DO UPDATE SET score = excluded.score, "
               "score_text = excluded.score_text, extra = excluded.extra, "
               "submitted_at = excluded.submitted_at "
               "WHERE excluded.score > entries.score");
    c->prepare("keep_every",
               "INSERT INTO entries (slot, name, score, score_text, extra, submitted_at) "
               "VALUES (NULL, $1, $2, $3, $4, $5)");
    c->prepare("forget_records", "DELETE FROM recent_records WHERE received_at < $1");
    c->prepare("top", std::string(rankedSql) + " LIMIT $1");
    c->prepare("ranked", rankedSql);
    // Deletes every row whose stored name equals $1 exactly, best-per-name and every-submission
    // rows alike.
    c->prepare("remove", "DELETE FROM entries WHERE name = $1");
    return c;
}

// The advisory lock lasts until this transaction ends, so a second instance waits here and then
// reads the version the first one wrote. An empty schema_version counts as version 0. Every step
// runs in one transaction, so a failing migration leaves the earlier version whole.
void migrate(pqxx::connection& c) {
    pqxx::work work(c);
    work.exec_params("SELECT pg_advisory_xact_lock($1)", migrationLock);
    work.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const pqxx::result found = work.exec("SELECT coalesce(max(version), 0) FROM schema_version");
    const int version = found[0][0].as<int>();
    if (version > schemaVersion) {
        throw Failure(FailureKind::CannotRead,
                      {.file = "PostgreSQL",
                       .reason = "the database was made by a newer vandrel-highscores (schema " +
                                 std::to_string(version) + ")"});
    }
    for (int step = version; step < schemaVersion; ++step) {
        work.exec(migrations[step]);
    }
    if (version < schemaVersion) {
        work.exec("DELETE FROM schema_version");
        work.exec_params("INSERT INTO schema_version (version) VALUES ($1)", schemaVersion);
    }
    work.commit();
}

// The column indexes follow the SELECT list of rankedSql: name, score_text, score, extra,
// submitted_at.
ListedEntry listedFrom(const pqxx::row& row) {
    return {.name = windows1252FromUtf8(row[0].c_str()),
            .scoreText = windows1252FromUtf8(row[1].c_str()),
            .score = row[2].as<double>(),
            .extra = windows1252FromUtf8(row[3].c_str()),
            .submittedAt = row[4].as<std::int64_t>()};
}

// Connections are made as needed up to `poolSize`; a broken one is dropped and made anew.
class ConnectionPool {
  public:
    explicit ConnectionPool(std::string connection) : connection_(std::move(connection)) {}

    // Holds one connection for one use and returns it in its destructor, also when that use
    // throws. Having neither copy nor move, it leaves take by guaranteed copy elision.
    class Lease {
      public:
        Lease(ConnectionPool& pool, std::unique_ptr<pqxx::connection> c)
            : pool_(pool), c_(std::move(c)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { pool_.giveBack(std::move(c_)); }
        pqxx::connection& operator*() const { return *c_; }

      private:
        ConnectionPool& pool_;
        std::unique_ptr<pqxx::connection> c_;
    };

    // Waits up to poolWait for an idle connection or room to make one, and reuses the most
    // recently returned idle one. A new connection is counted in made_ before the unlock, so
    // takers that run at once cannot exceed poolSize while it connects. A failed connect gives
    // that count back and wakes a waiter.
    Lease take() {
        std::unique_lock lock(mutex_);
        if (!available_.wait_for(lock, poolWait,
                                 [&] { return !idle_.empty() || made_ < poolSize; })) {
            throw Failure(FailureKind::CannotRead,
                          {.file = "PostgreSQL", .reason = "no database connection came free"});
        }
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(c));
        }
        ++made_;
        lock.unlock();
        try {
            return Lease(*this, connect(connection_));
        } catch (...) {
            giveBack(nullptr);
            throw;
        }
    }

  private:
    // A closed or null connection frees its place in made_, so a later take makes a fresh one.
    // Either way one waiter is woken.
    void giveBack(std::unique_ptr<pqxx::connection> c) {
        std::lock_guard lock(mutex_);
        if (c && c->is_open()) {
            idle_.push_back(std::move(c));
        } else {
            --made_;
        }
        available_.notify_one();
    }

    std::string connection_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<pqxx::connection>> idle_;
    // Connections that exist, idle or leased.
    std::size_t made_ = 0;
};

class PostgresqlStore final : public HighscoreStore {
  public:
    PostgresqlStore(const std::string& connection, StoreRules rules)
        : rules_(rules), pool_(withTimeouts(connection)) {
        try {
            auto lease = pool_.take();
            migrate(*lease);
        } catch (const Failure&) {
            throw;
        } catch (const std::exception& error) {
            fail(FailureKind::CannotRead, error);
        }
    }

    // Each attempt takes a fresh lease; the earlier one has already gone back in its destructor.
    // Rollbacks on attempts 1 and 2 loop again, and the third becomes CannotWrite.
    std::vector<StoreOutcome> store(std::span<const Entry> entries) override {
        // Two instances that wait on each other are told by PostgreSQL; the batch is tried again.
        for (int attempt = 1;; ++attempt) {
            try {
                auto lease = pool_.take();
                return storeOnce(*lease, entries);
            } catch (const pqxx::transaction_rollback& error) {
                if (attempt == transactionAttempts) {
                    fail(FailureKind::CannotWrite, error);
                }
            } catch (const Failure&) {
                throw;
            } catch (const std::exception& error) {
                fail(FailureKind::CannotWrite, error);
            }
        }
    }

    std::vector<ListedEntry> top(std::size_t limit) override {
        std::vector<ListedEntry> listed;
        read([&](pqxx::read_transaction& t) {
            for (const pqxx::row& row : t.exec_prepared("top", static_cast<std::int64_t>(limit))) {
                listed.push_back(listedFrom(row));
            }
        });
        return listed;
    }

    // each is called row by row in rank order while the lease and transaction are still held.
    void forEach(const std::function<void(const ListedEntry&)>& each) override {
        read([&](pqxx::read_transaction& t) {
            for (const pqxx::row& row : t.exec_prepared("ranked")) {
                each(listedFrom(row));
            }
        });
    }

    std::size_t remove(std::string_view name) override {
        try {
            auto lease = pool_.take();
            pqxx::work work(*lease);
            const pqxx::result removed = work.exec_prepared("remove", utf8FromWindows1252(name));
            work.commit();
            return static_cast<std::size_t>(removed.affected_rows());
        } catch (const Failure&) {
            throw;
        } catch (const std::exception& error) {
            fail(FailureKind::CannotWrite, error);
        }
    }

  private:
    // Outcomes start as Stored and only turn into Repetition or NotBetter. Two entries in one
    // batch with the same name meet in keep_best through the row that the first one wrote in this
    // transaction.
    std::vector<StoreOutcome> storeOnce(pqxx::connection& c, std::span<const Entry> entries) {
        std::vector<StoreOutcome> outcomes(entries.size(), StoreOutcome::Stored);
        pqxx::work work(c);
        std::int64_t newest = 0;
        for (const std::size_t i : recordOrder(entries, rules_)) {
            const Entry& e = entries[i];
            newest = std::max(newest, e.receivedAt);
            if (work.exec_prepared("remember_record", utf8FromWindows1252(e.record), e.receivedAt,
                                   rules_.retryWindowSeconds)
                    .affected_rows() == 0) {
                outcomes[i] = StoreOutcome::Repetition;
            }
        }
        const bool best = rules_.keep == KeepRule::BestPerName;
        for (const std::size_t i : entryOrder(entries, &Entry::name)) {
            if (outcomes[i] == StoreOutcome::Repetition) {
                continue;
            }
            const Entry& e = entries[i];
            const pqxx::result changed = work.exec_prepared(
                best ? "keep_best" : "keep_every", utf8FromWindows1252(e.name), e.score,
                utf8FromWindows1252(e.scoreText), utf8FromWindows1252(e.extra), e.receivedAt);
            if (best && changed.affected_rows() == 0) {
                outcomes[i] = StoreOutcome::NotBetter;
            }
        }
        // The mutex is shared by concurrent batches, so only one of them sweeps per interval; the
        // delete runs after the unlock. With lastCleanup_ at 950, a batch whose newest is 1000
        // sweeps nothing (50 < 60), and one whose newest is 1010 sweeps.
        std::unique_lock cleanup(cleanupMutex_);
        const bool forget = newest - lastCleanup_ >= cleanupEverySeconds;
        if (forget) {
            lastCleanup_ = newest;
        }
        cleanup.unlock();
        if (forget) {
            // For any receipt at or after newest, remember_record would already accept a record
            // received before newest minus the window, so dropping it changes no outcome.
            work.exec_prepared("forget_records", newest - rules_.retryWindowSeconds);
        }
        work.commit();
        return outcomes;
    }

    // Failure passes through unchanged; other errors from the library become CannotRead.
    template <typename Read>
    void read(Read&& body) {
        try {
            auto lease = pool_.take();
            pqxx::read_transaction t(*lease);
            body(t);
        } catch (const Failure&) {
            throw;
        } catch (const std::exception& error) {
            fail(FailureKind::CannotRead, error);
        }
    }

    StoreRules rules_;
    ConnectionPool pool_;
    std::mutex cleanupMutex_;
    // The newest receivedAt of the last sweep; at 0 the first batch sweeps.
    std::int64_t lastCleanup_ = 0;
};

}  // namespace

// Connecting and migrating happen here, so a database that is unreachable or too new fails at
// opening.
std::unique_ptr<HighscoreStore> openPostgresqlStore(const std::string& connection,
                                                    StoreRules rules) {
    return std::make_unique<PostgresqlStore>(connection, rules);
}

}  // namespace vandrel
