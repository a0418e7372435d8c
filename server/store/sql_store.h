// The list in an SQL database, written once: the schema and its migrations, the batch algorithm
// and the ranking. An engine (SQLite, PostgreSQL) supplies only what it does its own way:
// transactions, running a statement, the few column types that differ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "server/store/highscore_store.h"

namespace vandrel::sql {

// Every statement the list runs; parameters are written $1, $2, ... in both engines.
enum class Statement : std::size_t {
    RememberRecord,  // $1 record, $2 received at, $3 retry window: changes a row unless a retry
    KeepBest,       // $1 name, $2 score, $3 score text, $4 extra, $5 date, $6 name's key: changes a
                    // row if better
    KeepEvery,      // the same parameters: always a new row
    ForgetRecords,  // $1 oldest date still remembered
    Top,            // $1 limit: the ranking's first rows
    Ranked,         // the whole ranking
    Remove,         // $1 name's key
    ReadVersion,    // the schema's version, 0 for none
    ClearVersion,
    WriteVersion,  // $1 version
    TouchVersion,  // a write that changes nothing: proves that a write can be committed now
    KeptAlready,   // $1 name, $2 score text, $3 extra: whether the name's entry is this record
    AnyBlocked,    // a row when any name is blocked
    IsBlocked,     // $1 name's key: a row when it is blocked
    Block,         // $1 name, $2 date, $3 name's key: changes a row unless blocked already
    Unblock,       // $1 name's key
    Blocked,       // every blocked name with its date
    RankedFrom,    // $1 limit, $2 offset: a part of the ranking
    CountEntries,  // how many entries there are
    BestOfName,    // $1 name's key: score, date and id of the best entry of that name
    Ahead,         // $1 score, $2 date, $3 id: how many entries rank before that one
    // Engines with arrays only: KeepBest for a whole batch of distinct names in one statement,
    // $1 names, $2 scores, $3 score texts, $4 extras, $5 dates, $6 names' keys, each an array;
    // rows ('b', name)
    // for each blocked name, ('s', name) for each name whose entry it stored, and ('h', name,
    // score, score text, extra) for the entry each name held before.
    KeepBestBatch,
    // Migrating to the names' keys: the names of entries without a key, a name's key set ($1
    // name, $2 key); the blocked names, earliest first, a blocked name's key set, and one dropped
    // ($1 name).
    NamesWithoutKey,
    SetNameKey,
    BlockedNamesInOrder,
    SetBlockedKey,
    DropBlockedName,
    TrimTo,  // $1 entries: the lowest-ranked beyond that many are dropped
    // The list's log of changes, which copies of the list in memory follow.
    LogChange,       // $1 name, $2 origin, $3 date
    LastChange,      // the newest change's number, 0 for none
    PruneChanges,    // $1 the newest number that may go; the newest change always stays
    ChangesAfter,    // $1 number, $2 origin: each change after it, with the name's entries now
    ChangesBetween,  // $1 first number, $2 origin, $3 last number: the same for those changes
    EntriesAfter,    // $1 id, $2 limit: entries in the order of ids, from the one after $1
    LogTrimmed,      // $1 entries, $2 origin, $3 date: logs the names that TrimTo will drop
    Count
};

inline constexpr std::size_t statementCount = static_cast<std::size_t>(Statement::Count);

std::string_view statementText(Statement statement);
// A name for engines that prepare statements by name.
std::string statementName(Statement statement);

using Value = std::variant<std::int64_t, double, std::string>;

// A result row: name, score text, score, extra, date, id for the ranking statements.
class Row {
  public:
    virtual std::string text(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;

  protected:
    ~Row() = default;
};

// One open transaction of an engine.
class Transaction {
  public:
    // Runs the statement; how many rows it inserted, updated or deleted (an upsert whose WHERE
    // refuses the row it met changes none).
    virtual std::size_t run(Statement statement, std::initializer_list<Value> values = {}) = 0;
    virtual void query(Statement statement, std::initializer_list<Value> values,
                       const std::function<void(const Row&)>& each) = 0;
    // Runs SQL text as it is (a migration step).
    virtual void execute(const std::string& sql) = 0;

  protected:
    ~Transaction() = default;
};

// What the schema's text needs to know of an engine.
struct Dialect {
    std::string_view idColumn;     // an ascending key given by the database
    std::string_view realType;     // a double-precision number
    std::string_view integerType;  // a 64-bit integer
    std::string_view keyedTable;   // what follows a table that is only its primary key
    // What adds a column to a table; where the engine can, only when it is missing.
    std::string_view addColumn;
    // A statement that lets one instance at a time migrate; empty when the write transaction
    // already excludes every other writer.
    std::string_view migrationLock;
    // One statement takes a whole batch as array parameters (KeepBestBatch).
    bool arrays = false;
    // Several instances share the database: each logs its commits for the others' copies of the
    // list (the command line's changes are logged on every engine).
    bool shared = false;
    // SQL that makes every insert into the log of changes signal the instances at its commit;
    // empty where the engine has no such signal.
    std::string_view changeSignal;
};

// The primitives in which the engines differ.
class Engine {
  public:
    virtual ~Engine() = default;
    virtual const Dialect& dialect() const = 0;
    // Runs `body` in one write transaction and commits it. Throws a Failure when it fails; then
    // nothing of it is stored. An engine may run `body` again from its start when the database
    // reports that two instances waited for each other.
    virtual void write(const std::function<void(Transaction&)>& body) = 0;
    // Runs `body` in one read transaction, which sees one state of the list (for a list in
    // memory: on the one connection, after the writes before it).
    virtual void read(const std::function<void(Transaction&)>& body) = 0;
    // Before a probe: folds what the engine has logged ahead into the database, so that the
    // probe's write has to find new room on the disk, as a batch would.
    virtual void beforeProbe() {}
    // See HighscoreStore::backupTo; an engine that cannot fails with InvalidArgument.
    virtual std::size_t backupTo(const std::filesystem::path& to);
    // See HighscoreStore.
    virtual void interrupt() {}
    // See HighscoreStore; `changed` is told the origin of the change (empty when unknown).
    virtual void onChanges(std::function<void(const std::string&)> changed) { (void)changed; }
};

// The schema's version that this program writes.
inline constexpr int schemaVersion = 5;

// SQL text with the engine's words in place of {id}, {real}, {integer}, {keyed} and
// {add_column}.
std::string engineSql(std::string_view sql, const Dialect& dialect);

// Creates or migrates the schema, then stores by the rules. Fails with the engine's failure, or
// with DatabaseUnavailable when the schema is newer than this program. With StoreAccess::Read
// it only reads the schema's version, and fails with InvalidArgument when there is none.
std::unique_ptr<HighscoreStore> makeSqlStore(std::unique_ptr<Engine> engine, StoreRules rules,
                                             std::string shownName,
                                             StoreAccess access = StoreAccess::Serve);

}  // namespace vandrel::sql
