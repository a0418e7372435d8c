// Where the highscore list keeps its entries: one interface over one SQL store, whose engines are
// SQLite (on a file, or in memory for the print-only receiver) and PostgreSQL, all held to the
// same rules by the same statements.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/entry.h"

namespace vandrel {

enum class KeepRule {
    BestPerName,  // one entry per name with its best score; a tie keeps the earlier
    Every,        // every submission is an entry
};

struct StoreRules {
    KeepRule keep = KeepRule::BestPerName;
    // The same record received again within this many seconds is a retry and stored once.
    // (Under BestPerName a retry can never replace what it repeats, so only Every needs it.)
    std::int64_t retryWindowSeconds = 300;
    // At most this many entries, the lowest-ranked making room after each batch; 0: no bound.
    std::size_t capacity = 0;
};

enum class StoreOutcome {
    Stored,         // a new entry, or a better score for its name
    KeptBetter,     // the name keeps the score it has, which is at least as good
    StoredAlready,  // the same record again: under Every within the retry window, under
                    // BestPerName while it is the name's entry
    Blocked,        // the name is blocked: nothing of it is stored
};

// A name that may not submit, and since when (seconds since 1970, UTC).
struct BlockedName {
    std::string name;
    std::int64_t since = 0;
};

// What other processes changed in the list since a point of its log of changes.
struct ListChanges {
    std::int64_t last = 0;  // the newest change read: the next read starts after it
    // Each name changed, with every entry it has now (none: it has left the list).
    std::vector<std::pair<std::string, std::vector<ListedEntry>>> names;
};

class HighscoreStore {
  public:
    virtual ~HighscoreStore() = default;

    // Stores the entries in one transaction and says for each what became of it. Throws a
    // Failure when the transaction fails; then none of them is stored.
    virtual std::vector<StoreOutcome> store(std::span<const Entry> entries) = 0;

    // The best `limit` entries: score descending, the earlier first on a tie.
    virtual std::vector<ListedEntry> top(std::size_t limit) = 0;

    // Every entry in rank order, one at a time.
    virtual void forEach(const std::function<void(const ListedEntry&)>& each) = 0;

    // Names compare as nameKey says: "ACE", " Ace" and "ace" are the name "Ace".

    // Removes every entry of the name; returns how many there were.
    virtual std::size_t remove(std::string_view name) = 0;

    // `limit` entries in rank order from the one after the first `offset`.
    virtual std::vector<ListedEntry> ranked(std::size_t offset, std::size_t limit);
    // How many entries the list holds.
    virtual std::size_t count();
    // The rank (from 1) of the best entry of the name; nothing when the name has none.
    virtual std::optional<std::size_t> rankOf(std::string_view name);

    // Refuses further submissions under the name, in the database, so every instance on it
    // refuses them too, until unblock. False when it was blocked (or not) already. The name is
    // kept as given, to be shown. A store
    // without a database keeps no blocked names and fails with InvalidArgument.
    virtual bool block(std::string_view name, std::int64_t now);
    virtual bool unblock(std::string_view name);
    virtual std::vector<BlockedName> blocked();

    // For a copy of the list in memory (RankCache), loaded once and then kept in step. The
    // log of changes tells what others changed: `remove`, `block` and `unblock` from the command
    // line, and on a database that several instances share, each instance's commits.
    // The newest change in the log now; 0 when there is none (or no log).
    virtual std::int64_t lastChange() { return 0; }
    // The changes after `since` by anyone but this store, each name's entries read now. Changes
    // that commit late, after later ones were read, are looked for again for a while.
    virtual ListChanges changesSince(std::int64_t since) { return {since, {}}; }
    // Up to `limit` entries with an id above `afterId`, in the order of ids, ids filled in.
    virtual std::vector<ListedEntry> entriesAfter(std::int64_t afterId, std::size_t limit);
    // Calls `changed` (on a thread of the store's) soon after another process logged a change,
    // where the database can tell (PostgreSQL's NOTIFY); an empty function stops the calls, and
    // once it returns none is under way. Without it, the log is only read at its turns.
    virtual void onChanges(std::function<void()> changed) { (void)changed; }
    // Whether a stored entry replaces its name's (best per name) or joins them.
    virtual KeepRule keepRule() const { return KeepRule::BestPerName; }
    // Copies the whole list into the file `to` while the service may go on writing: one
    // consistent picture, made beside `to` and put in place by rename, then opened as a list.
    // Returns how many entries the copy holds. Only a SQLite list can; others fail with
    // InvalidArgument, as does a `to` that is the list itself.
    virtual std::size_t backupTo(const std::filesystem::path& to);

    // Commits a write that changes nothing, to tell whether a submission could be stored now.
    // Throws a Failure saying why not.
    virtual void probeWrite() {}

    // Cuts short the database calls under way, which then fail and store nothing; for a stop
    // that cannot wait for a database that does not answer. Callable from any thread.
    virtual void interrupt() {}
};

enum class StoreAccess {
    Serve,     // creates the database if it is missing
    Existing,  // only a database that exists: a mistyped path is an error, never a new file
    Read,      // only reads a list that exists: changes nothing, not even a schema's version
};

struct StoreOptions {
    StoreAccess access = StoreAccess::Serve;
    // Every database call ends within about this time, answered or failed, even when the
    // database has stopped answering: the client side keeps the time, not the server.
    std::chrono::milliseconds deadline = std::chrono::seconds(10);
};

// Opens "sqlite:PATH" or "postgresql://..." (also "postgres://"), creating or migrating the
// schema. Fails with InvalidArgument on any other text, or with the engine's failure.
std::unique_ptr<HighscoreStore> openStore(std::string_view database, StoreRules rules = {},
                                          StoreOptions options = {});

// Fails as backupTo does for a list that is not a SQLite file.
[[noreturn]] void refuseBackup();

// Whether the database text names a SQLite file ("sqlite:PATH").
bool isSqliteDatabase(std::string_view database);

// Whether two database texts name the same database (the same SQLite file).
bool sameDatabase(std::string_view a, std::string_view b);

// The database as it may be shown: a PostgreSQL password is replaced by "***".
std::string shownDatabase(std::string_view database);

}  // namespace vandrel
