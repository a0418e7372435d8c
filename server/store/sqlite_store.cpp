#include "server/store/sqlite_store.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "core/failure.h"
#include "server/store/sql_store.h"

namespace vandrel {

std::string sqliteAccessProblem(const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path path(file);
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const auto described = [](const fs::path& what) {
        struct stat status {};
        if (::stat(what.c_str(), &status) != 0) {
            return std::string();
        }
        const passwd* owner = ::getpwuid(status.st_uid);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return " (owner " + (owner ? std::string(owner->pw_name) : std::to_string(status.st_uid)) +
               ", mode " + mode + ")";
    };
    const std::string user = [] {
        const passwd* self = ::getpwuid(::geteuid());
        return "user " + (self ? std::string(self->pw_name) : std::to_string(::geteuid()));
    }();
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return "the folder " + folder.string() + " does not exist";
    }
    if (::access(folder.c_str(), X_OK) != 0) {
        return "the folder " + folder.string() + described(folder) + " cannot be entered by " +
               user;
    }
    if (!fs::exists(path, error)) {
        return ::access(folder.c_str(), W_OK) != 0
                   ? "the folder " + folder.string() + described(folder) +
                         " does not let " + user + " create the file"
                   : "";
    }
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        return "the file" + described(path) + " cannot be read and written by " + user;
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        return "the folder " + folder.string() + described(folder) + " does not let " + user +
               " write the journal beside the file";
    }
    return "";
}

namespace {

constexpr sql::Dialect sqliteDialect{.idColumn = "INTEGER PRIMARY KEY",
                                     .realType = "REAL",
                                     .integerType = "INTEGER",
                                     .keyedTable = " WITHOUT ROWID",
                                     .addColumn = "ADD COLUMN",
                                     .migrationLock = "",
                                     .arrays = false,
                                     .shared = false,
                                     .changeSignal = ""};

FailureKind kindOf(int code) {
    return (code & 0xFF) == SQLITE_READONLY ? FailureKind::DatabaseReadOnly
                                            : FailureKind::DatabaseUnavailable;
}

// A failure to open, with the reason in the file system when there is one.
[[noreturn]] void openFailed(FailureKind kind, const std::string& file, std::string reason) {
    if (const std::string problem = sqliteAccessProblem(file); !problem.empty()) {
        reason += ": " + problem;
    }
    throw Failure(kind, {.file = file, .reason = std::move(reason)});
}

class Statement;

// One connection to the file, with the statements it has prepared.
class Database {
  public:
    Database(const std::string& file, StoreOptions options, bool writer) : file_(file) {
        const bool serving = options.access == StoreAccess::Serve;
        if (options.access == StoreAccess::Read) {
            openToRead(options);
        } else {
            open(file_, SQLITE_OPEN_READWRITE | (serving && writer ? SQLITE_OPEN_CREATE : 0),
                 options);
        }
        // A constructor that throws runs no destructor: the connection is closed here.
        try {
            if (!serving && writer) {
                checkIsList();
            }
            if (serving && writer) {
                try {
                    execute("PRAGMA journal_mode = WAL");
                    execute("PRAGMA synchronous = FULL");
                } catch (const Failure& failure) {
                    openFailed(failure.kind(), file_, failure.details().reason);
                }
            }
            // Pages read through memory and a cache that holds the indexes of a large list, so
            // that the writer's time goes to writing.
            execute("PRAGMA cache_size = -65536");
            execute("PRAGMA mmap_size = 268435456");
        } catch (...) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw;
        }
    }
    // A file that nothing writes while it is read (a backup's fresh copy): read without lock,
    // log or shared-memory file, so that reading it leaves nothing beside it.
    struct Unchanging {};
    Database(const std::string& file, Unchanging, StoreOptions options) : file_(file) {
        open(sqliteUri(file_, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, options);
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
    void open(const std::string& name, int flags, StoreOptions options) {
        const int rc = sqlite3_open_v2(
            name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
        if (rc != SQLITE_OK) {
            const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            openFailed(kindOf(rc), file_, reason);
        }
        // A lock held by another process is waited for until the deadline.
        sqlite3_busy_timeout(db_, static_cast<int>(options.deadline.count()));
    }

    // A reader opens the file read-only. A list in WAL mode needs its shared-memory file beside
    // it, which a folder this user may not write (a backup's, say) cannot take: with no log
    // there either, no writer is at work on the file, and it is read as the unchanging file it
    // is then.
    void openToRead(StoreOptions options) {
        open(sqliteUri(file_, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, options);
        const int rc =
            sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        std::error_code error;
        const std::uintmax_t logged = std::filesystem::file_size(file_ + "-wal", error);
        if (rc == SQLITE_READONLY_DIRECTORY && (error || logged == 0)) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            open(sqliteUri(file_, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, options);
        }
    }

    // A file that is not a list is said to be one: the commands that look after a list never
    // make one out of it.
    void checkIsList() const {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(db_,
                                    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                    "name IN ('schema_version', 'entries')",
                                    -1, &statement, nullptr);
        const bool answered = rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW;
        const std::int64_t tables = answered ? sqlite3_column_int64(statement, 0) : 0;
        sqlite3_finalize(statement);
        if ((rc & 0xFF) == SQLITE_NOTADB) {
            throw Failure(FailureKind::InvalidArgument,
                          {.file = file_, .reason = "not a highscore list: not an SQLite file"});
        }
        if (!answered) {
            fail(rc, "reading the tables");
        }
        if (tables < 2) {
            throw Failure(FailureKind::InvalidArgument,
                          {.file = file_, .reason = "not a highscore list"});
        }
    }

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

    // A list in memory: its one connection is the only one that sees it.
    static constexpr std::string_view inMemory = ":memory:";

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
        if (file_ == inMemory) {
            std::lock_guard lock(writerMutex_);
            writer_.execute("BEGIN");
            Ending ending(writer_);
            SqliteTransaction transaction(writer_);
            body(transaction);
            ending.commit();
            return;
        }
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

    std::size_t backupTo(const std::filesystem::path& to) override {
        std::error_code error;
        if (std::filesystem::equivalent(file_, to, error)) {
            throw Failure(
                FailureKind::InvalidArgument,
                {.file = to.string(), .reason = "the backup would replace the list itself"});
        }
        if (std::filesystem::is_directory(to)) {
            throw Failure(FailureKind::NotRegularFile, {.file = to.string(), .reason = "a folder"});
        }
        // The copy is written under a fresh name beside its place and renamed into it when whole.
        std::string temporary =
            (to.parent_path() / ("." + to.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) {
            throw Failure(FailureKind::CannotWrite,
                          {.file = to.string(), .reason = std::strerror(errno)});
        }
        ::close(fd);
        std::size_t entries = 0;
        try {
            copyInto(temporary);
            // Checked before it takes the backup's place.
            entries = checkedCopy(temporary, to);
            std::filesystem::rename(temporary, to);
        } catch (const std::filesystem::filesystem_error& failure) {
            removeWithJournals(temporary);
            throw Failure(FailureKind::CannotWrite,
                          {.file = to.string(), .reason = failure.what()});
        } catch (...) {
            removeWithJournals(temporary);
            throw;
        }
        syncFolder(to.parent_path());
        return entries;
    }

    // Only a write under way: an interruption with none running would stay pending and keep the
    // connection from folding its log into the file when it closes.
    void interrupt() override {
        if (writing_) {
            sqlite3_interrupt(writer_.handle());
        }
    }

  private:
    // SQLite's online backup from a reader of its own: in WAL mode the writer goes on meanwhile.
    void copyInto(const std::string& temporary) {
        const Database source(file_, options_, false);
        const Database target(temporary, {.access = StoreAccess::Existing}, false);
        target.execute("PRAGMA synchronous = FULL");
        sqlite3_backup* backup =
            sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
        if (!backup) {
            target.fail(sqlite3_errcode(target.handle()), "starting the backup");
        }
        // All pages in one step: one consistent picture of the list.
        int rc = SQLITE_OK;
        for (int attempt = 0; attempt < 100; ++attempt) {
            rc = sqlite3_backup_step(backup, -1);
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
                break;
            }
            sqlite3_sleep(100);
        }
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) {
            throw Failure(FailureKind::CannotWrite,
                          {.file = temporary, .reason = sqlite3_errstr(rc)});
        }
    }

    // The copy must open as a sound list; returns its entries. A failure names the backup.
    std::size_t checkedCopy(const std::string& copy, const std::filesystem::path& to) const {
        const Database database(copy, Database::Unchanging{}, options_);
        std::string verdict;
        std::int64_t entries = 0;
        {
            Statement check(database, "PRAGMA quick_check");
            if (check.step()) {
                verdict = check.text(0);
            }
            check.reset();
        }
        if (verdict != "ok") {
            throw Failure(FailureKind::CannotRead, {.file = to.string(), .reason = verdict});
        }
        Statement count(database, sql::statementText(sql::Statement::CountEntries));
        if (count.step()) {
            entries = count.integer(0);
        }
        count.reset();
        return static_cast<std::size_t>(entries);
    }

    // A copy that failed, and the journal SQLite left beside it when the disk was too full to
    // roll back: nothing of a failed backup stays behind.
    static void removeWithJournals(const std::string& file) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            std::error_code ignored;
            std::filesystem::remove(file + suffix, ignored);
        }
    }

    static void syncFolder(const std::filesystem::path& folder) {
        const int fd =
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    std::string file_;
    StoreOptions options_;
    std::mutex writerMutex_;
    std::atomic<bool> writing_{false};
    Database writer_;
    std::mutex readersMutex_;
    std::vector<std::unique_ptr<Database>> readers_;
};

}  // namespace

std::string sqliteUri(const std::filesystem::path& file, std::string_view parameters) {
    const std::string path = std::filesystem::absolute(file).string();
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '%' || c == '?' || c == '#' || byte < 0x21 || byte > 0x7E) {
            constexpr char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 15];
        } else {
            uri += c;
        }
    }
    uri += '?';
    uri += parameters;
    return uri;
}

std::size_t restoreSqliteList(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!std::filesystem::is_regular_file(from)) {
        throw Failure(FailureKind::FileNotFound, {.file = from.string(), .reason = "no such file"});
    }
    // The file must be a whole list before the list in use is touched.
    const auto notAList = [&](const Failure& failure) {
        return Failure(FailureKind::CannotRead,
                       {.file = from.string(),
                        .reason = "not a highscore list, nothing restored: " +
                                  failure.details().reason});
    };
    std::unique_ptr<HighscoreStore> backup;
    try {
        backup = openSqliteStore(from, {}, {.access = StoreAccess::Read});
    } catch (const Failure& failure) {
        throw notAList(failure);
    }
    if (std::filesystem::exists(to)) {
        // Leaving WAL mode needs the only connection to the list, so a running service is
        // noticed here; it also folds the old list's log into its file, so that no log of the
        // old list is left beside the new one. A damaged list is what a restore is for: only a
        // list in use stops it.
        bool left = false;
        sqlite3* old = nullptr;
        int rc = sqlite3_open_v2(to.c_str(), &old, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(old, 2000);
            sqlite3_stmt* statement = nullptr;
            rc = sqlite3_prepare_v2(old, "PRAGMA journal_mode = DELETE", -1, &statement,
                                    nullptr);
            if (rc == SQLITE_OK) {
                rc = sqlite3_step(statement);
                left = rc == SQLITE_ROW &&
                       std::string_view(reinterpret_cast<const char*>(
                           sqlite3_column_text(statement, 0))) == "delete";
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(old);
        if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED ||
            (rc == SQLITE_ROW && !left)) {
            throw Failure(FailureKind::DatabaseUnavailable,
                          {.file = to.string(),
                           .reason = "the list is in use; stop the service first "
                                     "(systemctl stop vandrel-highscores)"});
        }
        if (!left) {
            // The log of a list that SQLite cannot read belongs to nothing once it is gone.
            std::error_code ignored;
            std::filesystem::remove(to.string() + "-wal", ignored);
            std::filesystem::remove(to.string() + "-shm", ignored);
        }
    }
    std::size_t entries = 0;
    try {
        entries = backup->backupTo(to);
    } catch (const Failure& failure) {
        if (failure.kind() != FailureKind::CannotRead) {
            throw;
        }
        throw notAList(failure);
    }
    // The list belongs to whoever owns its folder: under systemd's DynamicUser that is the
    // service's user, which could not open a file of root's.
    struct stat folder {};
    if (::geteuid() == 0 &&
        ::stat(to.parent_path().empty() ? "." : to.parent_path().c_str(), &folder) == 0) {
        if (::chown(to.c_str(), folder.st_uid, folder.st_gid) != 0 ||
            ::chmod(to.c_str(), S_IRUSR | S_IWUSR) != 0) {
            throw Failure(FailureKind::CannotWrite,
                          {.file = to.string(),
                           .reason = std::string("restored, but cannot hand it to the folder's "
                                                 "owner: ") +
                                     std::strerror(errno)});
        }
    }
    return entries;
}

std::unique_ptr<HighscoreStore> openSqliteInMemory(StoreRules rules) {
    return openSqliteStore(std::string(SqliteEngine::inMemory), rules);
}

std::unique_ptr<HighscoreStore> openSqliteStore(const std::filesystem::path& file, StoreRules rules,
                                                StoreOptions options) {
    return sql::makeSqlStore(std::make_unique<SqliteEngine>(file.string(), options), rules,
                             file.string(), options.access);
}

}  // namespace vandrel
