#include "server/store/sql_store.h"

#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "cipher/windows1252.h"
#include "core/failure.h"
#include "server/name.h"
#include "server/store/postgresql_array.h"
#include "server/store/store_order.h"

namespace vandrel::sql {
namespace {

constexpr std::int64_t cleanupEverySeconds = 60;

// The schema's version that brought blocked_names.
constexpr int blockedNamesSince = 3;

constexpr std::string_view rankedSql =
    "SELECT name, score_text, score, extra, submitted_at, id FROM entries "
    "ORDER BY score DESC, submitted_at, id";

// Each change of the log with the changed name's entries as they are now (one row of empty
// entry for a name without any, and for a change of this store's own origin, $2). The log holds
// names' keys.
#define VANDREL_CHANGES_SELECT                                                           \
    "SELECT c.seq, c.origin, c.name, coalesce(e.name, ''), coalesce(e.score_text, ''), " \
    "coalesce(e.score, 0), coalesce(e.extra, ''), coalesce(e.submitted_at, 0), "         \
    "coalesce(e.id, 0) FROM list_changes c LEFT JOIN entries e ON c.origin <> $2 AND "   \
    "e.name_key = c.name "

// The best-per-name rule, the one place it is written: a name's entry is replaced by a higher
// score, or by an equal one submitted earlier (which only a copy brings: a submission is never
// earlier than the entry it meets). Every statement that writes a name's entry ends with it, and
// no other code decides whether an entry is better.
#define VANDREL_KEEP_BEST                                                                         \
    "ON CONFLICT (slot) DO UPDATE SET score = excluded.score, score_text = excluded.score_text, " \
    "extra = excluded.extra, submitted_at = excluded.submitted_at "                               \
    "WHERE excluded.score > entries.score OR (excluded.score = entries.score AND "                \
    "excluded.submitted_at < entries.submitted_at)"

// The blocked-name rule: a name is blocked when a blocked name has its key (nameKey).
#define VANDREL_BLOCKED(key) "SELECT 1 FROM blocked_names b WHERE b.name_key = " key

constexpr std::string_view statementTexts[statementCount] = {
    "INSERT INTO recent_records (record, received_at) VALUES ($1, $2) "
    "ON CONFLICT (record) DO UPDATE SET received_at = excluded.received_at "
    "WHERE recent_records.received_at <= excluded.received_at - $3",
    "INSERT INTO entries (slot, name, name_key, score, score_text, extra, submitted_at) "
    "VALUES ($1, $1, $6, $2, $3, $4, $5) " VANDREL_KEEP_BEST,
    "INSERT INTO entries (slot, name, name_key, score, score_text, extra, submitted_at) "
    "VALUES (NULL, $1, $6, $2, $3, $4, $5)",
    "DELETE FROM recent_records WHERE received_at < $1",
    "SELECT name, score_text, score, extra, submitted_at, id FROM entries "
    "ORDER BY score DESC, submitted_at, id LIMIT $1",
    rankedSql,
    "DELETE FROM entries WHERE name_key = $1",
    "SELECT coalesce(max(version), 0) FROM schema_version",
    "DELETE FROM schema_version",
    "INSERT INTO schema_version (version) VALUES ($1)",
    "UPDATE schema_version SET version = version",
    "SELECT count(*) FROM entries WHERE slot = $1 AND score_text = $2 AND extra = $3",
    "SELECT 1 FROM blocked_names LIMIT 1",
    VANDREL_BLOCKED("$1"),
    "INSERT INTO blocked_names (name, name_key, blocked_at) VALUES ($1, $3, $2) "
    "ON CONFLICT DO NOTHING",
    "DELETE FROM blocked_names WHERE name_key = $1",
    "SELECT name, blocked_at FROM blocked_names ORDER BY name",
    "SELECT name, score_text, score, extra, submitted_at, id FROM entries "
    "ORDER BY score DESC, submitted_at, id LIMIT $1 OFFSET $2",
    "SELECT count(*) FROM entries",
    "SELECT score, submitted_at, id FROM entries WHERE name_key = $1 "
    "ORDER BY score DESC, submitted_at, id LIMIT 1",
    "SELECT count(*) FROM entries WHERE score > $1 OR (score = $1 AND (submitted_at < $2 OR "
    "(submitted_at = $2 AND id < $3)))",
    // Rows are inserted in the order of names, as entryOrder sorts them, so that two instances
    // take their row locks in the same order.
    "WITH input AS (SELECT * FROM unnest($1::text[], $2::float8[], $3::text[], $4::text[], "
    "$5::int8[], $6::text[]) AS u (n, s, t, x, d, k)), "
    "refused AS (SELECT n FROM input WHERE EXISTS (" VANDREL_BLOCKED("input.k") ")), "
    "kept AS (INSERT INTO entries (slot, name, name_key, score, score_text, extra, submitted_at) "
    "SELECT n, n, k, s, t, x, d FROM input WHERE n NOT IN (SELECT n FROM refused) ORDER BY n "
    VANDREL_KEEP_BEST " RETURNING slot), "
    "logged AS (INSERT INTO list_changes (name, origin, changed_at) "
    "SELECT input.k, $7, $8 FROM input JOIN kept ON kept.slot = input.n), "
    "held AS (SELECT slot, score, score_text, extra, submitted_at FROM entries "
    "WHERE slot = ANY ($1::text[])) "
    "SELECT 'b', n, 0::float8, '', '', 0::int8 FROM refused "
    "UNION ALL SELECT 's', slot, 0, '', '', 0 FROM kept "
    "UNION ALL SELECT 'h', slot, score, score_text, extra, submitted_at FROM held",
    "SELECT DISTINCT name FROM entries WHERE name_key IS NULL",
    "UPDATE entries SET name_key = $2 "
    "WHERE slot = $1 OR (coalesce(slot, '') = '' AND name = $1)",
    "SELECT name FROM blocked_names ORDER BY blocked_at, name",
    "UPDATE blocked_names SET name_key = $2 WHERE name = $1",
    "DELETE FROM blocked_names WHERE name = $1",
    "DELETE FROM entries WHERE id IN (SELECT id FROM entries "
    "ORDER BY score, submitted_at DESC, id DESC LIMIT (SELECT CASE WHEN count(*) > $1 "
    "THEN count(*) - $1 ELSE 0 END FROM entries))",
    "INSERT INTO list_changes (name, origin, changed_at) VALUES ($1, $2, $3)",
    "SELECT coalesce(max(seq), 0) FROM list_changes",
    "DELETE FROM list_changes WHERE seq <= $1 AND seq < (SELECT max(seq) FROM list_changes)",
    VANDREL_CHANGES_SELECT "WHERE c.seq > $1 ORDER BY c.seq",
    VANDREL_CHANGES_SELECT "WHERE c.seq >= $1 AND c.seq <= $3",
    "SELECT name, score_text, score, extra, submitted_at, id FROM entries WHERE id > $1 "
    "ORDER BY id LIMIT $2",
    "INSERT INTO list_changes (name, origin, changed_at) SELECT name_key, $2, $3 FROM entries "
    "WHERE id IN (SELECT id FROM entries ORDER BY score, submitted_at DESC, id DESC "
    "LIMIT (SELECT CASE WHEN count(*) > $1 THEN count(*) - $1 ELSE 0 END FROM entries))",
};
#undef VANDREL_CHANGES_SELECT

#undef VANDREL_BLOCKED
#undef VANDREL_KEEP_BEST

// A name's key as the database keeps it.
std::string keyOf(std::string_view windows1252) {
    return utf8FromWindows1252(nameKey(windows1252));
}

// The schema from which names have keys.
constexpr int keysArrive = 4;

// Gives every entry and every blocked name its name's key; of blocked names with one key, the
// earliest stays. Run between the two halves of the step that brings the keys.
void fillNameKeys(Transaction& t);

// A step of the schema: SQL, then optionally a step in C++ and more SQL.
struct Migration {
    std::string_view sql;
    void (*fill)(Transaction&) = nullptr;
    std::string_view after = {};
};

// Each step brings the schema from the version before it to its own number; {id}, {real},
// {integer}, {keyed} and {add_column} stand for the engine's words.
constexpr Migration migrations[schemaVersion] = {
    {
        R"sql(
    CREATE TABLE entries (
        id {id},
        slot TEXT UNIQUE,  -- the name for a best-per-name entry, NULL for one of every submission
        name TEXT NOT NULL,
        score {real} NOT NULL CHECK (score > 0),
        score_text TEXT NOT NULL,
        extra TEXT NOT NULL,
        submitted_at {integer} NOT NULL
    );
    CREATE INDEX entries_rank ON entries (score DESC, submitted_at, id);
    CREATE TABLE recent_records (
        record TEXT PRIMARY KEY,
        received_at {integer} NOT NULL
    ){keyed};
    )sql"},
    {// Removing a name and forgetting old records find their rows without reading every row.
     R"sql(
    CREATE INDEX IF NOT EXISTS entries_name ON entries (name);
    CREATE INDEX IF NOT EXISTS recent_records_age ON recent_records (received_at);
    )sql"},
    {// Names a maintainer keeps off the list, in the database so that every instance sees them.
     // Names are indexed only where no slot holds them already: a best-per-name entry's slot is
     // its name, and each index more is pages more to write at every commit.
     R"sql(
    DROP INDEX IF EXISTS entries_name;
    CREATE INDEX IF NOT EXISTS entries_name_every ON entries (name) WHERE coalesce(slot, '') = '';
    CREATE TABLE IF NOT EXISTS blocked_names (
        name TEXT PRIMARY KEY,
        blocked_at {integer} NOT NULL
    ){keyed};
    )sql"},
    // Names compare by their keys (see nameKey): blocking, removing and finding a name use them,
    // while entries keep the name as typed. The keys are computed here, not in SQL, so that one
    // function makes them for every engine; the index on the keys serves both kinds of entries.
    {R"sql(
    ALTER TABLE entries {add_column} name_key TEXT;
    ALTER TABLE blocked_names {add_column} name_key TEXT;
    )sql",
     fillNameKeys,
     R"sql(
    DROP INDEX IF EXISTS entries_name_every;
    CREATE INDEX IF NOT EXISTS entries_name_key ON entries (name_key);
    CREATE UNIQUE INDEX IF NOT EXISTS blocked_names_key ON blocked_names (name_key);
    )sql"},
    // What changed, for the copies of the list that instances keep in memory: the keys of the
    // names that `remove`, `block` and `unblock` touched, and on a shared database each
    // instance's commits; kept a minute or two.
    {R"sql(
    CREATE TABLE IF NOT EXISTS list_changes (
        seq {id},
        name TEXT NOT NULL,
        origin {integer} NOT NULL,
        changed_at {integer} NOT NULL
    );
    {changeSignal}
    )sql"},
};

void fillNameKeys(Transaction& t) {
    std::vector<std::string> names;
    t.query(Statement::NamesWithoutKey, {}, [&](const Row& row) { names.push_back(row.text(0)); });
    for (const std::string& name : names) {
        t.run(Statement::SetNameKey, {name, keyOf(windows1252FromUtf8(name))});
    }
    names.clear();
    t.query(Statement::BlockedNamesInOrder, {},
            [&](const Row& row) { names.push_back(row.text(0)); });
    std::set<std::string> keys;
    for (const std::string& name : names) {
        const std::string key = keyOf(windows1252FromUtf8(name));
        if (keys.insert(key).second) {
            t.run(Statement::SetBlockedKey, {name, key});
        } else {
            t.run(Statement::DropBlockedName, {name});
        }
    }
}

void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

ListedEntry listedFrom(const Row& row, int first = 0) {
    return {.name = windows1252FromUtf8(row.text(first)),
            .scoreText = windows1252FromUtf8(row.text(first + 1)),
            .score = row.real(first + 2),
            .extra = windows1252FromUtf8(row.text(first + 3)),
            .submittedAt = row.integer(first + 4),
            .id = row.integer(first + 5)};
}

// A number that tells this store's changes from those of other processes in the log; never 0,
// which marks a change for every process, this one included.
std::int64_t newOrigin() {
    std::random_device device;
    return (static_cast<std::int64_t>((std::uint64_t{device()} << 31) ^ device()) & INT64_MAX) | 1;
}

std::int64_t secondsNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

class SqlStore final : public HighscoreStore {
  public:
    SqlStore(std::unique_ptr<Engine> engine, StoreRules rules, std::string shownName,
             StoreAccess access)
        : engine_(std::move(engine)), rules_(rules), shownName_(std::move(shownName)) {
        if (access == StoreAccess::Read) {
            checkReadable();
        } else {
            migrate();
        }
    }

    std::vector<StoreOutcome> store(std::span<const Entry> entries) override {
        needKeys();
        if (rules_.keep == KeepRule::BestPerName && engine_->dialect().arrays) {
            return storeBestAtOnce(entries);
        }
        std::vector<StoreOutcome> outcomes;
        std::int64_t newest = 0;
        for (const Entry& e : entries) {
            newest = std::max(newest, e.receivedAt);
        }
        bool forget = false;
        {
            std::lock_guard lock(cleanupMutex_);
            if (newest - lastCleanup_ >= cleanupEverySeconds) {
                forget = true;
                lastCleanup_ = newest;
            }
        }
        engine_->write([&](Transaction& t) {
            outcomes.assign(entries.size(), StoreOutcome::Stored);
            markBlocked(t, entries, outcomes);
            for (const std::size_t i : recordOrder(entries, rules_)) {
                const Entry& e = entries[i];
                if (outcomes[i] == StoreOutcome::Blocked) {
                    continue;
                }
                if (t.run(Statement::RememberRecord, {utf8FromWindows1252(e.record), e.receivedAt,
                                                      rules_.retryWindowSeconds}) == 0) {
                    outcomes[i] = StoreOutcome::StoredAlready;
                }
            }
            const bool best = rules_.keep == KeepRule::BestPerName;
            for (const std::size_t i : entryOrder(entries, &Entry::name)) {
                if (outcomes[i] == StoreOutcome::StoredAlready ||
                    outcomes[i] == StoreOutcome::Blocked) {
                    continue;
                }
                const Entry& e = entries[i];
                const std::size_t changed =
                    t.run(best ? Statement::KeepBest : Statement::KeepEvery,
                          {utf8FromWindows1252(e.name), e.score, utf8FromWindows1252(e.scoreText),
                           utf8FromWindows1252(e.extra), e.receivedAt, keyOf(e.name)});
                if (changed > 0 && engine_->dialect().shared) {
                    t.run(Statement::LogChange, {keyOf(e.name), origin_, e.receivedAt});
                }
                if (best && changed == 0) {
                    // The name's entry is this very record: a retry, stored already.
                    std::int64_t same = 0;
                    t.query(Statement::KeptAlready,
                            {utf8FromWindows1252(e.name), utf8FromWindows1252(e.scoreText),
                             utf8FromWindows1252(e.extra)},
                            [&](const Row& row) { same = row.integer(0); });
                    outcomes[i] = same > 0 ? StoreOutcome::StoredAlready : StoreOutcome::KeptBetter;
                }
            }
            if (forget) {
                t.run(Statement::ForgetRecords, {newest - rules_.retryWindowSeconds});
            }
            keepWithinCapacity(t);
        });
        return outcomes;
    }

    KeepRule keepRule() const override { return rules_.keep; }

    std::vector<ListedEntry> top(std::size_t limit) override {
        std::vector<ListedEntry> listed;
        engine_->read([&](Transaction& t) {
            listed.clear();
            t.query(Statement::Top, {static_cast<std::int64_t>(limit)},
                    [&](const Row& row) { listed.push_back(listedFrom(row)); });
        });
        return listed;
    }

    void forEach(const std::function<void(const ListedEntry&)>& each) override {
        engine_->read([&](Transaction& t) {
            t.query(Statement::Ranked, {}, [&](const Row& row) { each(listedFrom(row)); });
        });
    }

    std::size_t remove(std::string_view name) override {
        needKeys();
        std::size_t removed = 0;
        engine_->write([&](Transaction& t) {
            removed = t.run(Statement::Remove, {keyOf(name)});
            t.run(Statement::LogChange, {keyOf(name), origin_, secondsNow()});
        });
        return removed;
    }

    std::vector<ListedEntry> ranked(std::size_t offset, std::size_t limit) override {
        std::vector<ListedEntry> listed;
        engine_->read([&](Transaction& t) {
            listed.clear();
            t.query(Statement::RankedFrom,
                    {static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset)},
                    [&](const Row& row) { listed.push_back(listedFrom(row)); });
        });
        return listed;
    }

    std::size_t count() override {
        std::size_t entries = 0;
        engine_->read([&](Transaction& t) {
            t.query(Statement::CountEntries, {},
                    [&](const Row& row) { entries = static_cast<std::size_t>(row.integer(0)); });
        });
        return entries;
    }

    std::optional<std::size_t> rankOf(std::string_view name) override {
        needKeys();
        std::optional<std::size_t> rank;
        engine_->read([&](Transaction& t) {
            rank.reset();
            double score = 0;
            std::int64_t date = 0, id = 0;
            bool found = false;
            t.query(Statement::BestOfName, {keyOf(name)}, [&](const Row& row) {
                score = row.real(0);
                date = row.integer(1);
                id = row.integer(2);
                found = true;
            });
            if (found) {
                t.query(Statement::Ahead, {score, date, id}, [&](const Row& row) {
                    rank = static_cast<std::size_t>(row.integer(0)) + 1;
                });
            }
        });
        return rank;
    }

    bool block(std::string_view name, std::int64_t now) override {
        needKeys();
        std::size_t changed = 0;
        engine_->write([&](Transaction& t) {
            changed = t.run(Statement::Block, {utf8FromWindows1252(name), now, keyOf(name)});
            if (changed > 0) {
                t.run(Statement::LogChange, {keyOf(name), origin_, now});
            }
        });
        return changed > 0;
    }

    bool unblock(std::string_view name) override {
        needKeys();
        std::size_t changed = 0;
        engine_->write([&](Transaction& t) {
            changed = t.run(Statement::Unblock, {keyOf(name)});
            if (changed > 0) {
                t.run(Statement::LogChange, {keyOf(name), origin_, secondsNow()});
            }
        });
        return changed > 0;
    }

    std::vector<BlockedName> blocked() override {
        std::vector<BlockedName> names;
        if (readVersion_ < blockedNamesSince) {
            return names;  // a list read as it was made, before names could be blocked
        }
        engine_->read([&](Transaction& t) {
            names.clear();
            t.query(Statement::Blocked, {}, [&](const Row& row) {
                names.push_back({windows1252FromUtf8(row.text(0)), row.integer(1)});
            });
        });
        return names;
    }

    std::size_t backupTo(const std::filesystem::path& to) override { return engine_->backupTo(to); }

    void probeWrite() override {
        engine_->beforeProbe();
        engine_->write([](Transaction& t) { t.run(Statement::TouchVersion); });
    }

    void interrupt() override { engine_->interrupt(); }

    // Not told of its own changes, which the writer applied already.
    void onChanges(std::function<void()> changed) override {
        if (!changed) {
            engine_->onChanges({});
            return;
        }
        engine_->onChanges([this, changed = std::move(changed)](const std::string& origin) {
            if (origin != std::to_string(origin_)) {
                changed();
            }
        });
    }

    std::int64_t lastChange() override {
        std::int64_t last = 0;
        engine_->read([&](Transaction& t) {
            t.query(Statement::LastChange, {}, [&](const Row& row) { last = row.integer(0); });
        });
        return last;
    }

    ListChanges changesSince(std::int64_t since) override {
        pruneChangesWhenDue();
        std::map<std::string, std::vector<ListedEntry>> names;  // UTF-8 name -> its entries
        std::set<std::int64_t> seen;
        engine_->read([&](Transaction& t) {
            names.clear();
            seen.clear();
            const auto each = [&](const Row& row) {
                seen.insert(row.integer(0));
                if (row.integer(1) == origin_) {
                    return;
                }
                std::vector<ListedEntry>& entries = names[row.text(2)];
                if (row.integer(8) != 0) {
                    entries.push_back(listedFrom(row, 3));
                }
            };
            t.query(Statement::ChangesAfter, {since, origin_}, each);
            for (const auto& [first, hole] : holes_) {
                t.query(Statement::ChangesBetween, {first, origin_, hole.last}, each);
            }
        });
        ListChanges changes{.last = seen.empty() ? since : std::max(since, *seen.rbegin()),
                            .names = {}};
        trackHoles(since, changes.last, seen);
        for (auto& [name, entries] : names) {
            changes.names.emplace_back(windows1252FromUtf8(name), std::move(entries));
        }
        return changes;
    }

    std::vector<ListedEntry> entriesAfter(std::int64_t afterId, std::size_t limit) override {
        std::vector<ListedEntry> listed;
        engine_->read([&](Transaction& t) {
            listed.clear();
            t.query(Statement::EntriesAfter, {afterId, static_cast<std::int64_t>(limit)},
                    [&](const Row& row) { listed.push_back(listedFrom(row)); });
        });
        return listed;
    }

  private:
    // Numbers of the log that were missing between the changes read: a transaction that took
    // its numbers earlier may still commit. Each is looked for until found, or for a while.
    struct Hole {
        std::int64_t last = 0;
        std::int64_t since = 0;  // seconds since 1970 when first missed
    };
    static constexpr std::int64_t holeSeconds = 30;
    static constexpr std::int64_t changesKeptSeconds = 120;

    void trackHoles(std::int64_t since, std::int64_t last, const std::set<std::int64_t>& seen) {
        const std::int64_t now = secondsNow();
        std::map<std::int64_t, Hole> holes;
        const auto missing = [&](std::int64_t from, std::int64_t to, std::int64_t firstMissed) {
            // The numbers from..to that are not in `seen`, as ranges.
            std::int64_t start = from;
            for (auto at = seen.lower_bound(from); at != seen.end() && *at <= to; ++at) {
                if (*at > start && now - firstMissed < holeSeconds) {
                    holes.emplace(start, Hole{*at - 1, firstMissed});
                }
                start = *at + 1;
            }
            if (start <= to && now - firstMissed < holeSeconds) {
                holes.emplace(start, Hole{to, firstMissed});
            }
        };
        for (const auto& [first, hole] : holes_) {
            missing(first, hole.last, hole.since);
        }
        missing(since + 1, last, now);
        holes_ = std::move(holes);
    }

    // The log keeps a minute or two: at each turn the changes older than the last turn go,
    // except the newest, whose number the next change counts on from.
    void pruneChangesWhenDue() {
        const std::int64_t now = secondsNow();
        if (now - lastPrune_ < changesKeptSeconds / 2) {
            return;
        }
        lastPrune_ = now;
        std::int64_t newest = 0;
        engine_->write([&](Transaction& t) {
            if (pruneUpTo_ > 0) {
                t.run(Statement::PruneChanges, {pruneUpTo_});
            }
            t.query(Statement::LastChange, {}, [&](const Row& row) { newest = row.integer(0); });
        });
        pruneUpTo_ = newest;
    }

    // Best per name in one statement per round: a statement may touch a row once, so the first
    // entry of each name goes in the first round, the second in the next, and so on, all in one
    // transaction; a batch of distinct names, the usual one, is one statement. The statement says
    // of each name whether it is blocked, whether it stored the entry, and the entry the name held
    // before, which tells a retry of it; so whether an entry is better is decided by the upsert
    // alone, as on the path of one statement per entry.
    std::vector<StoreOutcome> storeBestAtOnce(std::span<const Entry> entries) {
        std::vector<std::vector<std::size_t>> rounds;
        {
            std::map<std::string_view, std::size_t> seen;
            for (const std::size_t i : entryOrder(entries, &Entry::name)) {
                const std::size_t round = seen[entries[i].name]++;
                if (round == rounds.size()) {
                    rounds.emplace_back();
                }
                rounds[round].push_back(i);  // each round in the order of names
            }
        }
        std::vector<StoreOutcome> outcomes;
        // In a transaction of its own: a statement whose answer the deadline cut must never
        // commit when a frozen server reads it later, and without the COMMIT that only follows
        // its answer, it cannot.
        engine_->write([&](Transaction& t) {
            outcomes.assign(entries.size(), StoreOutcome::KeptBetter);
            for (const std::vector<std::size_t>& round : rounds) {
                storeRound(t, entries, round, outcomes, origin_);
            }
            keepWithinCapacity(t);
        });
        return outcomes;
    }

    // The entries dropped are logged for every process (origin 0), this one's list in memory too.
    void keepWithinCapacity(Transaction& t) const {
        if (rules_.capacity > 0) {
            const auto capacity = static_cast<std::int64_t>(rules_.capacity);
            t.run(Statement::LogTrimmed, {capacity, std::int64_t{0}, secondsNow()});
            t.run(Statement::TrimTo, {capacity});
        }
    }

    static void storeRound(Transaction& t, std::span<const Entry> entries,
                           const std::vector<std::size_t>& round,
                           std::vector<StoreOutcome>& outcomes, std::int64_t origin) {
        PostgresqlArray names, scores, scoreTexts, extras, dates, keys;
        std::int64_t newest = 0;
        std::map<std::string, std::size_t> byName;  // UTF-8 name -> its entry in `entries`
        for (const std::size_t i : round) {
            const Entry& e = entries[i];
            std::string name = utf8FromWindows1252(e.name);
            names.add(name);
            scores.add(e.score);
            scoreTexts.add(utf8FromWindows1252(e.scoreText));
            extras.add(utf8FromWindows1252(e.extra));
            dates.add(e.receivedAt);
            keys.add(keyOf(e.name));
            newest = std::max(newest, e.receivedAt);
            byName.emplace(std::move(name), i);
        }
        t.query(Statement::KeepBestBatch,
                {names.literal(), scores.literal(), scoreTexts.literal(), extras.literal(),
                 dates.literal(), keys.literal(), origin, newest},
                [&](const Row& row) {
                    const auto found = byName.find(row.text(1));
                    if (found == byName.end()) {
                        return;
                    }
                    const Entry& e = entries[found->second];
                    StoreOutcome& outcome = outcomes[found->second];
                    switch (row.text(0).front()) {
                        case 'b':
                            outcome = StoreOutcome::Blocked;
                            break;
                        case 's':
                            outcome = StoreOutcome::Stored;
                            break;
                        default:  // 'h': what the name held before; its very record again
                            if (outcome == StoreOutcome::KeptBetter &&
                                windows1252FromUtf8(row.text(3)) == e.scoreText &&
                                windows1252FromUtf8(row.text(4)) == e.extra) {
                                outcome = StoreOutcome::StoredAlready;
                            }
                    }
                });
    }

    // Marks the entries whose names are blocked, read in the batch's own transaction, so that
    // a name blocked through any instance is refused from its commit on.
    static void markBlocked(Transaction& t, std::span<const Entry> entries,
                            std::vector<StoreOutcome>& outcomes) {
        bool any = false;  // usually none: then one look per batch is all it costs
        t.query(Statement::AnyBlocked, {}, [&](const Row&) { any = true; });
        if (!any) {
            return;
        }
        const std::string* last = nullptr;
        bool lastBlocked = false;
        for (const std::size_t i : entryOrder(entries, &Entry::name)) {
            if (!last || entries[i].name != *last) {
                last = &entries[i].name;
                lastBlocked = false;
                t.query(Statement::IsBlocked, {keyOf(*last)},
                        [&](const Row&) { lastBlocked = true; });
            }
            if (lastBlocked) {
                outcomes[i] = StoreOutcome::Blocked;
            }
        }
    }

    // A reader takes the list as it is: the entries have kept their form through every version
    // of the schema, so an older list reads as well; a newer one may not.
    void checkReadable() {
        int version = 0;
        engine_->read([&](Transaction& t) {
            t.query(Statement::ReadVersion, {},
                    [&](const Row& row) { version = static_cast<int>(row.integer(0)); });
        });
        if (version == 0) {
            throw Failure(FailureKind::InvalidArgument,
                          {.file = shownName_, .reason = "not a highscore list"});
        }
        refuseNewer(version);
        readVersion_ = version;
        withoutKeys_ = version < keysArrive;
    }

    // Reads the version first, so that a database at this version is never written at start
    // (`list` works on a file it may only read); migrates in one write transaction otherwise.
    void migrate() {
        int version = -1;
        try {
            engine_->read([&](Transaction& t) {
                t.query(Statement::ReadVersion, {},
                        [&](const Row& row) { version = static_cast<int>(row.integer(0)); });
            });
        } catch (const Failure&) {
            version = -1;  // no schema yet, or it cannot be read: the write below tells which
        }
        if (version == schemaVersion) {
            return;
        }
        const Dialect& dialect = engine_->dialect();
        const int found = version;
        try {
            writeMigration(version, dialect);
        } catch (const Failure& failure) {
            // A list of the schemas before this one's that may only be read is still read: its
            // ranking is the same. What needs the names' keys says why it cannot.
            if (failure.kind() != FailureKind::DatabaseReadOnly || found < keysArrive - 1) {
                throw;
            }
            withoutKeys_ = found < keysArrive;
        }
    }

    // A schema this program does not know: a newer one's lists are left alone.
    void refuseNewer(int version) const {
        if (version > schemaVersion) {
            throw Failure(FailureKind::DatabaseUnavailable,
                          {.file = shownName_,
                           .reason = "the database was made by a newer vandrel-highscores "
                                     "(schema " +
                                     std::to_string(version) + ")"});
        }
    }

    // Before a statement that needs the names' keys, on a list read without them.
    void needKeys() const {
        if (withoutKeys_) {
            throw Failure(FailureKind::DatabaseReadOnly,
                          {.file = shownName_,
                           .reason = "the list was made by an earlier vandrel-highscores and "
                                     "cannot be written here; once serve or another command has "
                                     "opened it writable, names can be found, removed and "
                                     "blocked"});
        }
    }

    void writeMigration(int version, const Dialect& dialect) {
        engine_->write([&](Transaction& t) {
            if (!dialect.migrationLock.empty()) {
                t.execute(std::string(dialect.migrationLock));
            }
            t.execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
            t.query(Statement::ReadVersion, {},
                    [&](const Row& row) { version = static_cast<int>(row.integer(0)); });
            refuseNewer(version);
            for (int step = version; step < schemaVersion; ++step) {
                const Migration& m = migrations[step];
                t.execute(engineSql(m.sql, dialect));
                if (m.fill) {
                    m.fill(t);
                    t.execute(engineSql(m.after, dialect));
                }
            }
            if (version < schemaVersion) {
                t.run(Statement::ClearVersion);
                t.run(Statement::WriteVersion, {std::int64_t{schemaVersion}});
            }
        });
    }

    std::unique_ptr<Engine> engine_;
    StoreRules rules_;
    std::string shownName_;
    int readVersion_ = schemaVersion;  // the schema as found by a reader, which migrates nothing
    bool withoutKeys_ = false;         // a list of schema 3, opened where it may only be read
    std::mutex cleanupMutex_;
    std::int64_t lastCleanup_ = 0;
    std::int64_t origin_ = newOrigin();
    // changesSince's own, on one thread.
    std::map<std::int64_t, Hole> holes_;  // by first number
    std::int64_t lastPrune_ = 0;
    std::int64_t pruneUpTo_ = 0;
};

}  // namespace

std::size_t Engine::backupTo(const std::filesystem::path&) {
    refuseBackup();
}

std::string_view statementText(Statement statement) {
    return statementTexts[static_cast<std::size_t>(statement)];
}

std::string statementName(Statement statement) {
    return "s" + std::to_string(static_cast<std::size_t>(statement));
}

std::string engineSql(std::string_view sql, const Dialect& dialect) {
    std::string text(sql);
    replaceAll(text, "{id}", dialect.idColumn);
    replaceAll(text, "{real}", dialect.realType);
    replaceAll(text, "{integer}", dialect.integerType);
    replaceAll(text, "{keyed}", dialect.keyedTable);
    replaceAll(text, "{add_column}", dialect.addColumn);
    replaceAll(text, "{changeSignal}", dialect.changeSignal);
    return text;
}

std::unique_ptr<HighscoreStore> makeSqlStore(std::unique_ptr<Engine> engine, StoreRules rules,
                                             std::string shownName, StoreAccess access) {
    return std::make_unique<SqlStore>(std::move(engine), rules, std::move(shownName), access);
}

}  // namespace vandrel::sql
