#include "server/store/sql_store.h"

#include <mutex>

#include "cipher/windows1252.h"
#include "core/failure.h"
#include "server/store/store_order.h"

namespace vandrel::sql {
namespace {

constexpr std::int64_t cleanupEverySeconds = 60;

constexpr std::string_view rankedSql =
    "SELECT name, score_text, score, extra, submitted_at FROM entries "
    "ORDER BY score DESC, submitted_at, id";

constexpr std::string_view statementTexts[statementCount] = {
    "INSERT INTO recent_records (record, received_at) VALUES ($1, $2) "
    "ON CONFLICT (record) DO UPDATE SET received_at = excluded.received_at "
    "WHERE recent_records.received_at <= excluded.received_at - $3",
    "INSERT INTO entries (slot, name, score, score_text, extra, submitted_at) "
    "VALUES ($1, $1, $2, $3, $4, $5) "
    "ON CONFLICT (slot) DO UPDATE SET score = excluded.score, score_text = excluded.score_text, "
    "extra = excluded.extra, submitted_at = excluded.submitted_at "
    "WHERE excluded.score > entries.score",
    "INSERT INTO entries (slot, name, score, score_text, extra, submitted_at) "
    "VALUES (NULL, $1, $2, $3, $4, $5)",
    "DELETE FROM recent_records WHERE received_at < $1",
    "SELECT name, score_text, score, extra, submitted_at FROM entries "
    "ORDER BY score DESC, submitted_at, id LIMIT $1",
    rankedSql,
    "DELETE FROM entries WHERE name = $1",
    "SELECT coalesce(max(version), 0) FROM schema_version",
    "DELETE FROM schema_version",
    "INSERT INTO schema_version (version) VALUES ($1)",
    "UPDATE schema_version SET version = version",
    "SELECT count(*) FROM entries WHERE slot = $1 AND score_text = $2 AND extra = $3",
};

// Each step brings the schema from the version before it to its own number; {id}, {real},
// {integer} and {keyed} stand for the engine's words.
constexpr std::string_view migrations[schemaVersion] = {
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
    )sql",
    // Removing a name and forgetting old records find their rows without reading every row.
    R"sql(
    CREATE INDEX IF NOT EXISTS entries_name ON entries (name);
    CREATE INDEX IF NOT EXISTS recent_records_age ON recent_records (received_at);
    )sql",
};

void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

ListedEntry listedFrom(const Row& row) {
    return {.name = windows1252FromUtf8(row.text(0)),
            .scoreText = windows1252FromUtf8(row.text(1)),
            .score = row.real(2),
            .extra = windows1252FromUtf8(row.text(3)),
            .submittedAt = row.integer(4)};
}

class SqlStore final : public HighscoreStore {
  public:
    SqlStore(std::unique_ptr<Engine> engine, StoreRules rules, std::string shownName)
        : engine_(std::move(engine)), rules_(rules), shownName_(std::move(shownName)) {
        migrate();
    }

    std::vector<StoreOutcome> store(std::span<const Entry> entries) override {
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
            for (const std::size_t i : recordOrder(entries, rules_)) {
                const Entry& e = entries[i];
                if (t.run(Statement::RememberRecord, {utf8FromWindows1252(e.record), e.receivedAt,
                                                      rules_.retryWindowSeconds}) == 0) {
                    outcomes[i] = StoreOutcome::Repetition;
                }
            }
            const bool best = rules_.keep == KeepRule::BestPerName;
            for (const std::size_t i : entryOrder(entries, &Entry::name)) {
                if (outcomes[i] == StoreOutcome::Repetition) {
                    continue;
                }
                const Entry& e = entries[i];
                const std::size_t changed =
                    t.run(best ? Statement::KeepBest : Statement::KeepEvery,
                          {utf8FromWindows1252(e.name), e.score, utf8FromWindows1252(e.scoreText),
                           utf8FromWindows1252(e.extra), e.receivedAt});
                if (best && changed == 0) {
                    // The name's entry is this very record: a retry, stored already.
                    std::int64_t same = 0;
                    t.query(Statement::KeptAlready,
                            {utf8FromWindows1252(e.name), utf8FromWindows1252(e.scoreText),
                             utf8FromWindows1252(e.extra)},
                            [&](const Row& row) { same = row.integer(0); });
                    outcomes[i] = same > 0 ? StoreOutcome::Repetition : StoreOutcome::NotBetter;
                }
            }
            if (forget) {
                t.run(Statement::ForgetRecords, {newest - rules_.retryWindowSeconds});
            }
        });
        return outcomes;
    }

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
        std::size_t removed = 0;
        engine_->write([&](Transaction& t) {
            removed = t.run(Statement::Remove, {utf8FromWindows1252(name)});
        });
        return removed;
    }

    void probeWrite() override {
        engine_->beforeProbe();
        engine_->write([](Transaction& t) { t.run(Statement::TouchVersion); });
    }

    void interrupt() override { engine_->interrupt(); }

  private:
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
        engine_->write([&](Transaction& t) {
            if (!dialect.migrationLock.empty()) {
                t.execute(std::string(dialect.migrationLock));
            }
            t.execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
            t.query(Statement::ReadVersion, {},
                    [&](const Row& row) { version = static_cast<int>(row.integer(0)); });
            if (version > schemaVersion) {
                throw Failure(FailureKind::DatabaseUnavailable,
                              {.file = shownName_,
                               .reason = "the database was made by a newer vandrel-highscores "
                                         "(schema " +
                                         std::to_string(version) + ")"});
            }
            for (int step = version; step < schemaVersion; ++step) {
                t.execute(migration(step, dialect));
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
    std::mutex cleanupMutex_;
    std::int64_t lastCleanup_ = 0;
};

}  // namespace

std::string_view statementText(Statement statement) {
    return statementTexts[static_cast<std::size_t>(statement)];
}

std::string statementName(Statement statement) {
    return "s" + std::to_string(static_cast<std::size_t>(statement));
}

std::string migration(int from, const Dialect& dialect) {
    std::string text(migrations[from]);
    replaceAll(text, "{id}", dialect.idColumn);
    replaceAll(text, "{real}", dialect.realType);
    replaceAll(text, "{integer}", dialect.integerType);
    replaceAll(text, "{keyed}", dialect.keyedTable);
    return text;
}

std::unique_ptr<HighscoreStore> makeSqlStore(std::unique_ptr<Engine> engine, StoreRules rules,
                                             std::string shownName) {
    return std::make_unique<SqlStore>(std::move(engine), rules, std::move(shownName));
}

}  // namespace vandrel::sql
