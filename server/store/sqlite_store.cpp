#include "server/store/sqlite_store.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "core/failure.h"
#include "server/store/sql_store.h"

namespace vandrel {
namespace {

constexpr sql::Dialect sqliteDialect{.idColumn = "INTEGER PRIMARY KEY",
                                     .realType = "REAL",
                                     .integerType = "INTEGER",
                                     .keyedTable = " WITHOUT ROWID",
                                     .migrationLock = "",
                                     .arrays = false,
                                     .shared = false,
                                     .changeSignal = ""};

FailureKind kindOf(int code) {
    return (code & 0xFF) == SQLITE_READONLY ? FailureKind::DatabaseReadOnly
                                            : FailureKind::DatabaseUnavailable;
}

class Statement;

// One connection to the file, with the statements it has prepared.
class Database {
  public:
    Database(const std::string& file, StoreOptions options, bool writer) : file_(file) {
        const bool serving = options.access == StoreAccess::Serve;
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE |
                          (serving && writer ? SQLITE_OPEN_CREATE : 0);
        const int rc = sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw Failure(kindOf(rc), {.file = file_, .reason = reason});
        }
        // A lock held by another process is waited for until the deadline.
        sqlite3_busy_timeout(db_, static_cast<int>(options.deadline.count()));
        if (serving && writer) {
            execute("PRAGMA journal_mode = WAL");
            execute("PRAGMA synchronous = FULL");
        }
        // Pages read through memory and a cache that holds the indexes of a large list, so that
        // the writer's time goes to writing.
        execute("PRAGMA cache_size = -65536");
        execute("PRAGMA mmap_size = 268435456");
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    sqlite3* handle() const { return db_; }

    [[noreturn]] void fail(int rc, std::string_view what) const {
        noteDamage(rc);
        throw Failure(kindOf(rc),
                      {.file = file_, .reason = std::string(what) + ": " + sqlite3_errmsg(db_)});
    }

    void execute(const std::string& sql) const {
        char* message = nullptr;
        if (const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
            rc != SQLITE_OK) {
            const std::string reason = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            noteDamage(rc);
            throw Failure(kindOf(sqlite3_extended_errcode(db_)), {.file = file_, .reason = reason});
        }
    }

    // A moved or deleted file still takes writes through the open connection, which nobody
    // would ever read again.
    void checkInPlace() const {
        int moved = 0;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
            moved) {
            throw Failure(FailureKind::DatabaseUnavailable,
                          {.file = file_, .reason = "the database file was moved or deleted"});
        }
    }

    Statement& prepared(sql::Statement which);

    // Whether SQLite found the file damaged: that does not mend by itself, so every later write
    // is refused too (and health says so) instead of a write that happens to miss the damage
    // making the list look sound again.
    bool damaged() const { return damaged_; }

  private:
    void noteDamage(int rc) const {
        damaged_ = damaged_ || (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB;
    }

    mutable bool damaged_ = false;
    std::string file_;
    sqlite3* db_ = nullptr;
    std::array<std::unique_ptr<Statement>, sql::statementCount> statements_;
};

class Statement final : public sql::Row {
  public:
    Statement(const Database& db, std::string_view text) : db_(db) {
        if (const int rc =
                sqlite3_prepare_v3(db.handle(), text.data(), static_cast<int>(text.size()),
                                   SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
            rc != SQLITE_OK) {
            db.fail(rc, "preparing a statement");
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }

    // Binds $1, $2, ... in order; a parameter may appear more than once in the text.
    void bind(std::initializer_list<sql::Value> values) {
        int number = 0;
        for (const sql::Value& value : values) {
            const std::string name = "$" + std::to_string(++number);
            const int index = sqlite3_bind_parameter_index(statement_, name.c_str());
            int rc = SQLITE_OK;
            if (const auto* text = std::get_if<std::string>(&value)) {
                rc = sqlite3_bind_text(statement_, index, text->data(),
                                       static_cast<int>(text->size()), SQLITE_TRANSIENT);
            } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
                rc = sqlite3_bind_int64(statement_, index, *integer);
            } else {
                rc = sqlite3_bind_double(statement_, index, std::get<double>(value));
            }
            if (rc != SQLITE_OK) {
                db_.fail(rc, "binding a value");
            }
        }
    }

    // True while there is a row to read.
    bool step() {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            reset();
            db_.fail(sqlite3_extended_errcode(db_.handle()), "running a statement");
        }
        return false;
    }

    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    std::string text(int column) const override {
        const auto* bytes = sqlite3_column_text(statement_, column);
        return bytes
                   ? std::string(reinterpret_cast<const char*>(bytes),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                   : std::string();
    }
    double real(int column) const override { return sqlite3_column_double(statement_, column); }
    std::int64_t integer(int column) const override {
        return sqlite3_column_int64(statement_, column);
    }

  private:
    const Database& db_;
    sqlite3_stmt* statement_ = nullptr;
};

Database::~Database() {
    for (auto& statement : statements_) {
        statement.reset();
    }
    sqlite3_close_v2(db_);
}

Statement& Database::prepared(sql::Statement which) {
    auto& statement = statements_[static_cast<std::size_t>(which)];
    if (!statement) {
        statement = std::make_unique<Statement>(*this, sql::statementText(which));
    }
    return *statement;
}

class SqliteTransaction final : public sql::Transaction {
  public:
    explicit SqliteTransaction(Database& db) : db_(db) {}

    std::size_t run(sql::Statement which, std::initializer_list<sql::Value> values) override {
        Statement& statement = db_.prepared(which);
        statement.bind(values);
        while (statement.step()) {
        }
        statement.reset();
        return static_cast<std::size_t>(sqlite3_changes64(db_.handle()));
    }

    void query(sql::Statement which, std::initializer_list<sql::Value> values,
               const std::function<void(const sql::Row&)>& each) override {
        Statement& statement = db_.prepared(which);
        statement.bind(values);
        try {
            while (statement.step()) {
                each(statement);
            }
        } catch (...) {
            statement.reset();
            throw;
        }
        statement.reset();
    }

    void execute(const std::string& sql) override { db_.execute(sql); }

  private:
    Database& db_;
};

// A transaction's end: a rollback unless it was committed.
class Ending {
  public:
    explicit Ending(Database& db) : db_(db) {}
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
    ~Ending() {
        if (!done_) {
            sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    void commit() {
        db_.execute("COMMIT");
        done_ = true;
    }

  private:
    Database& db_;
    bool done_ = false;
};

// One writer connection; readers are opened as needed and kept, their number bounded by the
// threads that read. WAL lets them read while it writes.
class SqliteEngine final : public sql::Engine {
  public:
    SqliteEngine(std::string file, StoreOptions options)
        : file_(std::move(file)), options_(options), writer_(file_, options, true) {}

    const sql::Dialect& dialect() const override { return sqliteDialect; }

    void write(const std::function<void(sql::Transaction&)>& body) override {
        std::lock_guard lock(writerMutex_);
        if (writer_.damaged()) {
            throw Failure(FailureKind::DatabaseUnavailable,
                          {.file = file_,
                           .reason = "the database file is damaged (SQLite found it malformed); "
                                     "restore it or recover it with sqlite3's .recover"});
        }
        writer_.checkInPlace();
        writing_ = true;
        const struct Done {
            std::atomic<bool>& writing;
            ~Done() { writing = false; }
        } done{writing_};
        writer_.execute("BEGIN IMMEDIATE");
        Ending ending(writer_);
        SqliteTransaction transaction(writer_);
        body(transaction);
        ending.commit();
    }

    void read(const std::function<void(sql::Transaction&)>& body) override {
        std::unique_ptr<Database> reader;
        {
            std::lock_guard lock(readersMutex_);
            if (!readers_.empty()) {
                reader = std::move(readers_.back());
                readers_.pop_back();
            }
        }
        if (!reader) {
            reader = std::make_unique<Database>(file_, options_, false);
        }
        {
            reader->execute("BEGIN");  // one snapshot for the whole read
            Ending ending(*reader);
            SqliteTransaction transaction(*reader);
            body(transaction);
            ending.commit();
        }
        std::lock_guard lock(readersMutex_);
        readers_.push_back(std::move(reader));
    }

    // A log cut to nothing: the probe's commit must grow it again, which a full disk refuses.
    void beforeProbe() override {
        std::lock_guard lock(writerMutex_);
        writer_.checkInPlace();
        writer_.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    // Only a write under way: an interruption with none running would stay pending and keep the
    // connection from folding its log into the file when it closes.
    void interrupt() override {
        if (writing_) {
            sqlite3_interrupt(writer_.handle());
        }
    }

  private:
    std::string file_;
    StoreOptions options_;
    std::mutex writerMutex_;
    std::atomic<bool> writing_{false};
    Database writer_;
    std::mutex readersMutex_;
    std::vector<std::unique_ptr<Database>> readers_;
};

}  // namespace

std::unique_ptr<HighscoreStore> openSqliteStore(const std::filesystem::path& file, StoreRules rules,
                                                StoreOptions options) {
    return sql::makeSqlStore(std::make_unique<SqliteEngine>(file.string(), options), rules,
                             file.string());
}

}  // namespace vandrel
