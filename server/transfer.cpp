#include "server/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <pqxx/pqxx>
#include <vector>

#include "cipher/windows1252.h"
#include "core/failure.h"
#include "server/postgresql_array.h"
#include "server/store/highscore_store.h"
#include "server/store/sqlite_store.h"

namespace vandrel {
namespace {

constexpr std::size_t entriesPerTransaction = 1000;
constexpr int busyTimeoutMs = 10000;

bool isSqlite(std::string_view database) {
    return database.starts_with("sqlite:") && database.size() > 7;
}

std::filesystem::path sqlitePath(std::string_view database) {
    return std::filesystem::path(std::string(database.substr(7)));
}

// The copy rule, for both engines: a name's entry is replaced by a higher score, or by an equal
// one submitted earlier, so that the target ends as if it had received both lists.
constexpr const char* mergeCondition =
    "ON CONFLICT (slot) DO UPDATE SET score = excluded.score, score_text = excluded.score_text, "
    "extra = excluded.extra, submitted_at = excluded.submitted_at "
    "WHERE excluded.score > entries.score OR (excluded.score = entries.score AND "
    "excluded.submitted_at < entries.submitted_at)";

// One SQLite connection, closed with its object.
class SqliteConnection {
  public:
    SqliteConnection(const std::filesystem::path& file, int flags) : file_(file.string()) {
        const int rc = sqlite3_open_v2(file_.c_str(), &db_, flags | SQLITE_OPEN_EXRESCODE, nullptr);
        if (rc != SQLITE_OK) {
            const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw Failure(FailureKind::DatabaseUnavailable, {.file = file_, .reason = reason});
        }
        sqlite3_busy_timeout(db_, busyTimeoutMs);
    }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection() { sqlite3_close_v2(db_); }

    sqlite3* handle() const { return db_; }

    [[noreturn]] void fail(std::string_view what) const {
        throw Failure(FailureKind::DatabaseUnavailable,
                      {.file = file_, .reason = std::string(what) + ": " + sqlite3_errmsg(db_)});
    }
    void execute(const char* sql) const {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail(sql);
        }
    }
    std::size_t count() const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM entries", -1, &statement, nullptr) !=
                SQLITE_OK ||
            sqlite3_step(statement) != SQLITE_ROW) {
            sqlite3_finalize(statement);
            fail("counting the entries");
        }
        const auto n = static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
        return n;
    }

  private:
    std::string file_;
    sqlite3* db_ = nullptr;
};

[[noreturn]] void failPostgresql(const std::exception& error) {
    std::string reason = error.what();
    reason = reason.substr(0, reason.find('\n'));
    throw Failure(FailureKind::DatabaseUnavailable, {.file = "PostgreSQL", .reason = reason});
}

// A connection that gives up after ten seconds when the server does not answer, unless the
// address sets its own connect timeout.
std::string withConnectTimeout(std::string connection) {
    if (connection.find("connect_timeout") == std::string::npos) {
        connection += connection.find('?') == std::string::npos ? "?" : "&";
        connection += "connect_timeout=10";
    }
    return connection;
}

// Writes the best entry of each name into the target, a transaction per thousand names.
class TargetWriter {
  public:
    virtual ~TargetWriter() = default;
    virtual std::size_t count() = 0;
    // Returns how many entries were added or replaced.
    virtual std::size_t merge(const std::vector<const ListedEntry*>& entries) = 0;
};

class SqliteWriter final : public TargetWriter {
  public:
    explicit SqliteWriter(const std::filesystem::path& file)
        : db_(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX) {
        db_.execute("PRAGMA synchronous = FULL");
        const std::string sql =
            "INSERT INTO entries (slot, name, score, score_text, extra, submitted_at) "
            "VALUES (?1, ?1, ?2, ?3, ?4, ?5) " +
            std::string(mergeCondition);
        if (sqlite3_prepare_v2(db_.handle(), sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
            db_.fail("preparing the copy");
        }
    }
    ~SqliteWriter() override { sqlite3_finalize(insert_); }

    std::size_t count() override { return db_.count(); }

    std::size_t merge(const std::vector<const ListedEntry*>& entries) override {
        db_.execute("BEGIN IMMEDIATE");
        std::size_t changed = 0;
        try {
            for (const ListedEntry* e : entries) {
                const std::string name = utf8FromWindows1252(e->name);
                const std::string scoreText = utf8FromWindows1252(e->scoreText);
                const std::string extra = utf8FromWindows1252(e->extra);
                sqlite3_bind_text(insert_, 1, name.data(), static_cast<int>(name.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_double(insert_, 2, e->score);
                sqlite3_bind_text(insert_, 3, scoreText.data(), static_cast<int>(scoreText.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_text(insert_, 4, extra.data(), static_cast<int>(extra.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_int64(insert_, 5, e->submittedAt);
                const int rc = sqlite3_step(insert_);
                sqlite3_reset(insert_);
                if (rc != SQLITE_DONE) {
                    db_.fail("copying an entry");
                }
                changed += static_cast<std::size_t>(sqlite3_changes(db_.handle()));
            }
            db_.execute("COMMIT");
        } catch (...) {
            sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        return changed;
    }

  private:
    SqliteConnection db_;
    sqlite3_stmt* insert_ = nullptr;
};

class PostgresqlWriter final : public TargetWriter {
  public:
    explicit PostgresqlWriter(const std::string& connection) try
        : c_(withConnectTimeout(connection)) {
        pqxx::nontransaction setup(c_);
        setup.exec("SET statement_timeout = 60000");
        setup.commit();
        // The whole chunk in one statement; its names are distinct, as ON CONFLICT requires.
        c_.prepare("merge",
                   "INSERT INTO entries (slot, name, score, score_text, extra, submitted_at) "
                   "SELECT n, n, s, t, x, d FROM unnest($1::text[], $2::float8[], $3::text[], "
                   "$4::text[], $5::int8[]) AS u (n, s, t, x, d) " +
                       std::string(mergeCondition));
    } catch (const std::exception& error) {
        failPostgresql(error);
    }

    std::size_t count() override {
        try {
            pqxx::read_transaction t(c_);
            return t.exec("SELECT count(*) FROM entries")[0][0].as<std::size_t>();
        } catch (const std::exception& error) {
            failPostgresql(error);
        }
    }

    std::size_t merge(const std::vector<const ListedEntry*>& entries) override {
        PostgresqlArray names, scores, scoreTexts, extras, dates;
        for (const ListedEntry* e : entries) {
            names.add(utf8FromWindows1252(e->name));
            scores.add(e->score);
            scoreTexts.add(utf8FromWindows1252(e->scoreText));
            extras.add(utf8FromWindows1252(e->extra));
            dates.add(e->submittedAt);
        }
        try {
            pqxx::work work(c_);
            const pqxx::result changed =
                work.exec_prepared("merge", names.literal(), scores.literal(), scoreTexts.literal(),
                                   extras.literal(), dates.literal());
            work.commit();
            return static_cast<std::size_t>(changed.affected_rows());
        } catch (const std::exception& error) {
            failPostgresql(error);
        }
    }

  private:
    pqxx::connection c_;
};

std::unique_ptr<TargetWriter> writerFor(std::string_view database) {
    if (isSqlite(database)) {
        return std::make_unique<SqliteWriter>(sqlitePath(database));
    }
    return std::make_unique<PostgresqlWriter>(std::string(database));
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// The best entry of each name of a list, by name.
std::map<std::string, ListedEntry> bestPerName(std::string_view database, std::size_t* read) {
    std::map<std::string, ListedEntry> best;
    const std::unique_ptr<HighscoreStore> store =
        openStore(database, {}, {.access = StoreAccess::Read});
    // Rank order: the first entry of a name is its best (a tie: the earlier).
    store->forEach([&](const ListedEntry& e) {
        if (read) {
            ++*read;
        }
        best.try_emplace(e.name, e);
    });
    return best;
}

// A copy that failed, and the journal SQLite left beside it when the disk was too full to roll
// back: nothing of a failed backup stays behind.
void removeWithJournals(const std::string& file) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code ignored;
        std::filesystem::remove(file + suffix, ignored);
    }
}

// The copy must open as a list: checked before it takes the backup's place, and read as the
// unchanging file it is, so that the check writes nothing beside it (no shared-memory file or
// log, which a full disk would leave behind). Returns how many entries it holds.
std::size_t checkedCopy(const std::string& copyFile, const std::filesystem::path& to) {
    const SqliteConnection copy(sqliteUri(copyFile, "immutable=1"),
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(copy.handle(), "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK ||
        sqlite3_step(check) != SQLITE_ROW) {
        sqlite3_finalize(check);
        copy.fail("checking the copy");
    }
    const std::string verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    sqlite3_finalize(check);
    if (verdict != "ok") {
        throw Failure(FailureKind::CannotRead, {.file = to.string(), .reason = verdict});
    }
    return copy.count();
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::size_t backupList(std::string_view database, const std::filesystem::path& to) {
    if (!isSqlite(database)) {
        throw Failure(FailureKind::InvalidArgument,
                      {.text = shownDatabase(database),
                       .reason = "backup copies a SQLite list (sqlite:PATH); back up PostgreSQL "
                                 "with pg_dump"});
    }
    const std::filesystem::path from = sqlitePath(database);
    if (!std::filesystem::is_regular_file(from)) {
        throw Failure(FailureKind::FileNotFound, {.file = from.string(), .reason = "no such list"});
    }
    if (sameFile(from, to)) {
        throw Failure(FailureKind::InvalidArgument,
                      {.file = to.string(), .reason = "the backup would replace the list itself"});
    }
    if (std::filesystem::is_directory(to)) {
        throw Failure(FailureKind::NotRegularFile, {.file = to.string(), .reason = "a folder"});
    }

    // The copy is written under a fresh name beside its place and renamed into it when whole.
    std::string name = ".";
    name += to.filename().string();
    name += ".XXXXXX";
    std::string temporary = (to.parent_path() / name).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw Failure(FailureKind::CannotWrite,
                      {.file = to.string(), .reason = std::strerror(errno)});
    }
    ::close(fd);
    std::size_t entries = 0;
    try {
        {
            // A read transaction of its own: in WAL mode the service goes on writing meanwhile.
            const SqliteConnection source(from, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
            const SqliteConnection target(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
            target.execute("PRAGMA synchronous = FULL");
            sqlite3_backup* backup =
                sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
            if (!backup) {
                target.fail("starting the backup");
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
                              {.file = to.string(), .reason = sqlite3_errstr(rc)});
            }
        }
        entries = checkedCopy(temporary, to);
        std::filesystem::rename(temporary, to);
    } catch (const std::filesystem::filesystem_error& error) {
        removeWithJournals(temporary);
        throw Failure(FailureKind::CannotWrite, {.file = to.string(), .reason = error.what()});
    } catch (...) {
        removeWithJournals(temporary);
        throw;
    }
    syncFolder(to.parent_path());
    return entries;
}

CopyCounts copyList(std::string_view from, std::string_view to) {
    if (from == to ||
        (isSqlite(from) && isSqlite(to) && sameFile(sqlitePath(from), sqlitePath(to)))) {
        throw Failure(FailureKind::InvalidArgument,
                      {.text = shownDatabase(to), .reason = "copying a list onto itself"});
    }
    CopyCounts counts;
    const std::map<std::string, ListedEntry> best = bestPerName(from, &counts.read);
    counts.names = best.size();
    // Makes or migrates the target's schema, as serve would; the blocked names go along.
    const std::unique_ptr<HighscoreStore> target = openStore(to);
    for (const BlockedName& blocked :
         openStore(from, {}, {.access = StoreAccess::Read})->blocked()) {
        counts.blocked += target->block(blocked.name, blocked.since) ? 1 : 0;
    }

    const std::unique_ptr<TargetWriter> writer = writerFor(to);
    counts.targetBefore = writer->count();
    // In order of names, as the service touches them, so a running instance never waits on
    // the copy in a cycle.
    std::vector<const ListedEntry*> chunk;
    for (const auto& [name, entry] : best) {
        chunk.push_back(&entry);
        if (chunk.size() == entriesPerTransaction) {
            counts.changed += writer->merge(chunk);
            chunk.clear();
        }
    }
    if (!chunk.empty()) {
        counts.changed += writer->merge(chunk);
    }
    counts.targetAfter = writer->count();

    // Read back: every name arrived with at least its best score.
    const std::map<std::string, ListedEntry> arrived = bestPerName(to, nullptr);
    for (const auto& [name, entry] : best) {
        const auto found = arrived.find(name);
        if (found == arrived.end() || found->second.score < entry.score) {
            throw Failure(FailureKind::DatabaseUnavailable,
                          {.text = name,
                           .reason = "the copy lacks this name's score; nothing was lost from " +
                                     shownDatabase(from) + ", try again"});
        }
    }
    return counts;
}

namespace {

// The one text row that `sql` answers, or a failure.
std::string answerOf(const SqliteConnection& connection, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection.handle(), sql, -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW) {
        sqlite3_finalize(statement);
        connection.fail(sql);
    }
    const auto* text = sqlite3_column_text(statement, 0);
    std::string answer = text ? reinterpret_cast<const char*>(text) : "";
    sqlite3_finalize(statement);
    return answer;
}

}  // namespace

std::size_t restoreList(const std::filesystem::path& from, std::string_view database) {
    if (!isSqlite(database)) {
        throw Failure(FailureKind::InvalidArgument,
                      {.text = shownDatabase(database),
                       .reason = "restore replaces a SQLite list (sqlite:PATH); for PostgreSQL use "
                                 "copy --from sqlite:FILE --to postgresql://..."});
    }
    const std::filesystem::path to = sqlitePath(database);
    if (!std::filesystem::is_regular_file(from)) {
        throw Failure(FailureKind::FileNotFound, {.file = from.string(), .reason = "no such file"});
    }
    // The file must be a whole list before the list in use is touched.
    try {
        const SqliteConnection backup(from, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        const std::string verdict = answerOf(backup, "PRAGMA quick_check");
        if (verdict != "ok") {
            throw Failure(FailureKind::CannotRead, {.file = from.string(), .reason = verdict});
        }
        backup.count();
    } catch (const Failure& failure) {
        throw Failure(FailureKind::CannotRead,
                      {.file = from.string(),
                       .reason = "not a highscore list, nothing restored: " +
                                 failure.details().reason});
    }
    if (std::filesystem::exists(to)) {
        // Leaving WAL mode needs the only connection to the list, so a running service is
        // noticed here; it also folds the old list's journal into its file, so that no journal
        // of the old list is left beside the new one.
        // A damaged list is what a restore is for: only a list in use stops it.
        bool left = false;
        int rc = SQLITE_OK;
        {
            const SqliteConnection old(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
            sqlite3_busy_timeout(old.handle(), 2000);
            sqlite3_stmt* statement = nullptr;
            rc = sqlite3_prepare_v2(old.handle(), "PRAGMA journal_mode = DELETE", -1, &statement,
                                    nullptr);
            if (rc == SQLITE_OK) {
                rc = sqlite3_step(statement);
                left = rc == SQLITE_ROW &&
                       std::string_view(reinterpret_cast<const char*>(
                           sqlite3_column_text(statement, 0))) == "delete";
            }
            sqlite3_finalize(statement);
        }
        if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED ||
            (rc == SQLITE_ROW && !left)) {
            throw Failure(FailureKind::DatabaseUnavailable,
                          {.file = to.string(),
                           .reason = "the list is in use; stop the service first "
                                     "(systemctl stop vandrel-highscores)"});
        }
        if (!left) {
            // The journal of a list that SQLite cannot read belongs to nothing once it is gone.
            std::error_code ignored;
            std::filesystem::remove(to.string() + "-wal", ignored);
            std::filesystem::remove(to.string() + "-shm", ignored);
        }
    }
    const std::size_t entries = backupList("sqlite:" + from.string(), to);
    // The list belongs to whoever owns its folder: under systemd's DynamicUser that is the
    // service's user, which could not open a file of root's.
    struct stat folder {};
    if (::geteuid() == 0 && ::stat(to.parent_path().empty() ? "." : to.parent_path().c_str(),
                                   &folder) == 0) {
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

}  // namespace vandrel
