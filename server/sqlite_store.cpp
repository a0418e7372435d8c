#include "server/sqlite_store.h"

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "cipher/windows1252.h"
#include "core/failure.h"
#include "server/store_order.h"

namespace vandrel {
namespace {

constexpr int busyTimeoutMs = 10000;
constexpr int schemaVersion = 1;
constexpr std::int64_t cleanupEverySeconds = 60;

// Each step brings the schema from the version before it to its own number.
constexpr const char* migrations[schemaVersion] = {
    R"sql(
    CREATE TABLE entries (
        id INTEGER PRIMARY KEY,
        slot TEXT UNIQUE,  -- the name for a best-per-name entry, NULL for one of every submission
        name TEXT NOT NULL,
        score REAL NOT NULL CHECK (score > 0),
        score_text TEXT NOT NULL,
        extra TEXT NOT NULL,
        submitted_at INTEGER NOT NULL
    );
    CREATE INDEX entries_rank ON entries (score DESC, submitted_at, id);
    CREATE TABLE recent_records (
        record TEXT PRIMARY KEY,
        received_at INTEGER NOT NULL
    ) WITHOUT ROWID;
    )sql",
};

constexpr const char* rememberRecordSql =
    "INSERT INTO recent_records (record, received_at) VALUES (?1, ?2) "
    "ON CONFLICT (record) DO UPDATE SET received_at = excluded.received_at "
    "WHERE recent_records.received_at <= excluded.received_at - ?3";
constexpr const char* keepBestSql =
    "INSERT INTO entries (slot, name, score, score_text, extra, submitted_at) "
    "VALUES (?1, ?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT (slot) DO UPDATE SET score = excluded.score, score_text = excluded.score_text, "
    "extra = excluded.extra, submitted_at = excluded.submitted_at "
    "WHERE excluded.score > entries.score";
constexpr const char* keepEverySql =
    "INSERT INTO entries (slot, name, score, score_text, extra, submitted_at) "
    "VALUES (NULL, ?1, ?2, ?3, ?4, ?5)";
constexpr const char* forgetRecordsSql = "DELETE FROM recent_records WHERE received_at < ?1";
constexpr const char* rankedSql =
    "SELECT name, score_text, score, extra, submitted_at FROM entries "
    "ORDER BY score DESC, submitted_at, id";

class Database {
  public:
    Database(const std::filesystem::path& file) : file_(file.string()) {
        const int rc = sqlite3_open_v2(file_.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                                       nullptr);
        if (rc != SQLITE_OK) {
            const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            throw Failure(FailureKind::CannotWrite, {.file = file_, .reason = reason});
        }
        sqlite3_busy_timeout(db_, busyTimeoutMs);
        execute("PRAGMA journal_mode = WAL");
        execute("PRAGMA synchronous = FULL");
        // Pages read through memory and a cache that holds the indexes of a large list, so that
        // the writer's time goes to writing.
        execute("PRAGMA cache_size = -65536");
        execute("PRAGMA mmap_size = 268435456");
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { sqlite3_close_v2(db_); }

    sqlite3* handle() const { return db_; }
    const std::string& file() const { return file_; }

    [[noreturn]] void fail(FailureKind kind, std::string_view what) const {
        throw Failure(kind,
                      {.file = file_, .reason = std::string(what) + ": " + sqlite3_errmsg(db_)});
    }

    void execute(const char* sql) const {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string reason = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            throw Failure(FailureKind::CannotWrite, {.file = file_, .reason = reason});
        }
    }

  private:
    std::string file_;
    sqlite3* db_ = nullptr;
};

class Statement {
  public:
    Statement(const Database& db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_,
                               nullptr) != SQLITE_OK) {
            db.fail(FailureKind::CannotRead, "preparing a statement");
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }

    Statement& bind(int index, std::string_view text) {
        check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t number) {
        check(sqlite3_bind_int64(statement_, index, number));
        return *this;
    }
    Statement& bind(int index, double number) {
        check(sqlite3_bind_double(statement_, index, number));
        return *this;
    }

    // True while there is a row to read.
    bool step(FailureKind kind = FailureKind::CannotWrite) {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            sqlite3_reset(statement_);
            db_.fail(kind, "running a statement");
        }
        return false;
    }
    // Runs the statement to its end; true when it inserted, updated or deleted a row (an upsert
    // whose WHERE holds for the row it met changes nothing).
    bool run() {
        while (step()) {
        }
        reset();
        return sqlite3_changes(sqlite3_db_handle(statement_)) > 0;
    }
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_, column);
        return bytes
                   ? std::string(reinterpret_cast<const char*>(bytes),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                   : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    double real(int column) const { return sqlite3_column_double(statement_, column); }

  private:
    void check(int rc) const {
        if (rc != SQLITE_OK) {
            db_.fail(FailureKind::CannotWrite, "binding a value");
        }
    }

    const Database& db_;
    sqlite3_stmt* statement_ = nullptr;
};

ListedEntry listedFrom(const Statement& row) {
    return {.name = windows1252FromUtf8(row.text(0)),
            .scoreText = windows1252FromUtf8(row.text(1)),
            .score = row.real(2),
            .extra = windows1252FromUtf8(row.text(3)),
            .submittedAt = row.integer(4)};
}

// A transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(const Database& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!committed_) {
            sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    void commit() {
        db_.execute("COMMIT");
        committed_ = true;
    }

  private:
    const Database& db_;
    bool committed_ = false;
};

void migrate(const Database& db) {
    Transaction transaction(db);
    db.execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    Statement read(db, "SELECT max(version) FROM schema_version");
    const int version = read.step() ? static_cast<int>(read.integer(0)) : 0;
    read.reset();
    if (version > schemaVersion) {
        throw Failure(FailureKind::CannotRead,
                      {.file = db.file(),
                       .reason = "the database was made by a newer vandrel-highscores (schema " +
                                 std::to_string(version) + ")"});
    }
    for (int step = version; step < schemaVersion; ++step) {
        db.execute(migrations[step]);
    }
    if (version < schemaVersion) {
        db.execute("DELETE FROM schema_version");
        Statement write(db, "INSERT INTO schema_version (version) VALUES (?1)");
        write.bind(1, std::int64_t{schemaVersion}).run();
    }
    transaction.commit();
}

class SqliteStore final : public HighscoreStore {
  public:
    SqliteStore(const std::filesystem::path& file, StoreRules rules)
        : file_(file), rules_(rules), writer_(file) {
        migrate(writer_);
        rememberRecord_.emplace(writer_, rememberRecordSql);
        keepBest_.emplace(writer_, keepBestSql);
        keepEvery_.emplace(writer_, keepEverySql);
        forgetRecords_.emplace(writer_, forgetRecordsSql);
    }

    std::vector<StoreOutcome> store(std::span<const Entry> entries) override {
        std::lock_guard lock(writerMutex_);
        std::vector<StoreOutcome> outcomes(entries.size(), StoreOutcome::Stored);
        Transaction transaction(writer_);
        std::int64_t newest = 0;
        for (const std::size_t i : recordOrder(entries, rules_)) {
            const Entry& e = entries[i];
            newest = std::max(newest, e.receivedAt);
            rememberRecord_->bind(1, utf8FromWindows1252(e.record))
                .bind(2, e.receivedAt)
                .bind(3, rules_.retryWindowSeconds);
            if (!rememberRecord_->run()) {
                outcomes[i] = StoreOutcome::Repetition;
            }
        }
        for (const std::size_t i : entryOrder(entries, &Entry::name)) {
            if (outcomes[i] == StoreOutcome::Repetition) {
                continue;
            }
            const Entry& e = entries[i];
            Statement& insert = rules_.keep == KeepRule::BestPerName ? *keepBest_ : *keepEvery_;
            insert.bind(1, utf8FromWindows1252(e.name))
                .bind(2, e.score)
                .bind(3, utf8FromWindows1252(e.scoreText))
                .bind(4, utf8FromWindows1252(e.extra))
                .bind(5, e.receivedAt);
            const bool changed = insert.run();
            if (rules_.keep == KeepRule::BestPerName && !changed) {
                outcomes[i] = StoreOutcome::NotBetter;
            }
        }
        if (newest - lastCleanup_ >= cleanupEverySeconds) {
            forgetRecords_->bind(1, newest - rules_.retryWindowSeconds).run();
            lastCleanup_ = newest;
        }
        transaction.commit();
        return outcomes;
    }

    std::vector<ListedEntry> top(std::size_t limit) override {
        std::vector<ListedEntry> listed;
        withReader([&](const Database& db) {
            Statement ranked(db, (std::string(rankedSql) + " LIMIT ?1").c_str());
            ranked.bind(1, static_cast<std::int64_t>(limit));
            while (ranked.step(FailureKind::CannotRead)) {
                listed.push_back(listedFrom(ranked));
            }
        });
        return listed;
    }

    void forEach(const std::function<void(const ListedEntry&)>& each) override {
        withReader([&](const Database& db) {
            db.execute("BEGIN");  // one snapshot for the whole walk
            Statement ranked(db, rankedSql);
            try {
                while (ranked.step(FailureKind::CannotRead)) {
                    each(listedFrom(ranked));
                }
            } catch (...) {
                ranked.reset();
                db.execute("ROLLBACK");
                throw;
            }
            ranked.reset();
            db.execute("COMMIT");
        });
    }

    std::size_t remove(std::string_view name) override {
        std::lock_guard lock(writerMutex_);
        Transaction transaction(writer_);
        Statement erase(writer_, "DELETE FROM entries WHERE name = ?1");
        erase.bind(1, utf8FromWindows1252(name)).run();
        const auto removed = static_cast<std::size_t>(sqlite3_changes64(writer_.handle()));
        transaction.commit();
        return removed;
    }

  private:
    // Readers are opened as needed and kept; their number is bounded by the threads that read.
    template <typename Read>
    void withReader(Read&& read) {
        std::unique_ptr<Database> reader;
        {
            std::lock_guard lock(readersMutex_);
            if (!readers_.empty()) {
                reader = std::move(readers_.back());
                readers_.pop_back();
            }
        }
        if (!reader) {
            reader = std::make_unique<Database>(file_);
        }
        read(*reader);
        std::lock_guard lock(readersMutex_);
        readers_.push_back(std::move(reader));
    }

    std::filesystem::path file_;
    StoreRules rules_;
    std::mutex writerMutex_;
    Database writer_;
    std::optional<Statement> rememberRecord_, keepBest_, keepEvery_, forgetRecords_;
    std::int64_t lastCleanup_ = 0;
    std::mutex readersMutex_;
    std::vector<std::unique_ptr<Database>> readers_;
};

}  // namespace

std::unique_ptr<HighscoreStore> openSqliteStore(const std::filesystem::path& file,
                                                StoreRules rules) {
    return std::make_unique<SqliteStore>(file, rules);
}

}  // namespace vandrel
