#include "server/store/highscore_store.h"

#include <algorithm>

#include "core/failure.h"
#include "server/name.h"
#include "server/store/postgresql_store.h"
#include "server/store/sqlite_store.h"

namespace vandrel {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool isPostgresql(std::string_view database) {
    return startsWith(database, "postgresql://") || startsWith(database, "postgres://");
}

[[noreturn]] void keepsNoBlockedNames() {
    throw Failure(FailureKind::InvalidArgument,
                  {.reason = "this list keeps no blocked names; block works on a database"});
}

}  // namespace

// Through the whole ranking: right for any store, and quick enough for the small ones that
// keep no index of their own.
std::vector<ListedEntry> HighscoreStore::ranked(std::size_t offset, std::size_t limit) {
    std::vector<ListedEntry> listed;
    std::size_t seen = 0;
    forEach([&](const ListedEntry& e) {
        if (seen++ >= offset && listed.size() < limit) {
            listed.push_back(e);
        }
    });
    return listed;
}

// Ids from 1 in rank order where the store gives none.
std::vector<ListedEntry> HighscoreStore::entriesAfter(std::int64_t afterId, std::size_t limit) {
    std::vector<ListedEntry> listed;
    std::int64_t position = 0;
    forEach([&](const ListedEntry& e) {
        ++position;
        ListedEntry numbered = e;
        numbered.id = e.id != 0 ? e.id : position;
        if (numbered.id > afterId) {
            listed.push_back(std::move(numbered));
        }
    });
    std::ranges::sort(listed, {}, &ListedEntry::id);
    listed.resize(std::min(listed.size(), limit));
    return listed;
}

std::size_t HighscoreStore::count() {
    std::size_t entries = 0;
    forEach([&](const ListedEntry&) { ++entries; });
    return entries;
}

std::optional<std::size_t> HighscoreStore::rankOf(std::string_view name) {
    std::optional<std::size_t> found;
    std::size_t rank = 0;
    const std::string key = nameKey(name);
    forEach([&](const ListedEntry& e) {
        ++rank;
        if (!found && nameKey(e.name) == key) {
            found = rank;
        }
    });
    return found;
}

bool HighscoreStore::block(std::string_view, std::int64_t) {
    keepsNoBlockedNames();
}

bool HighscoreStore::unblock(std::string_view) {
    keepsNoBlockedNames();
}

std::vector<BlockedName> HighscoreStore::blocked() {
    return {};
}

std::size_t HighscoreStore::backupTo(const std::filesystem::path&) {
    refuseBackup();
}

void refuseBackup() {
    throw Failure(FailureKind::InvalidArgument,
                  {.reason = "backup copies a SQLite list (sqlite:PATH); back up PostgreSQL with "
                             "pg_dump"});
}

bool isSqliteDatabase(std::string_view database) {
    return startsWith(database, "sqlite:") && database.size() > 7;
}

bool sameDatabase(std::string_view a, std::string_view b) {
    if (!isSqliteDatabase(a) || !isSqliteDatabase(b)) {
        return false;
    }
    std::error_code error;
    return std::filesystem::equivalent(a.substr(7), b.substr(7), error);
}

std::unique_ptr<HighscoreStore> openStore(std::string_view database, StoreRules rules,
                                          StoreOptions options) {
    if (isSqliteDatabase(database)) {
        return openSqliteStore(std::string(database.substr(7)), rules, options);
    }
    if (isPostgresql(database)) {
        return openPostgresqlStore(std::string(database), rules, options);
    }
    throw Failure(FailureKind::InvalidArgument,
                  {.text = shownDatabase(database),
                   .reason = "\"" + shownDatabase(database) +
                             "\": a database is sqlite:PATH or postgresql://..."});
}

std::string shownDatabase(std::string_view given) {
    // Any address with a password, a mistyped scheme's too.
    if (given.find("://") == std::string_view::npos) {
        return std::string(given);
    }
    // A password may also come as a parameter: ...?password=secret&...
    std::string masked(given);
    for (std::size_t at = masked.find("password="); at != std::string::npos;
         at = masked.find("password=", at + 1)) {
        const std::size_t value = at + 9;
        const std::size_t end = std::min(masked.find('&', value), masked.size());
        masked.replace(value, end - value, "***");
    }
    const std::string_view database(masked);
    // postgresql://user:password@host/...: the password lies between the first ':' after the
    // scheme and the last '@' of the authority.
    const std::size_t start = database.find("://") + 3;
    const std::size_t authorityEnd = std::min(database.find('/', start), database.size());
    const std::size_t at = database.rfind('@', authorityEnd);
    if (at == std::string_view::npos || at < start) {
        return std::string(database);
    }
    const std::size_t colon = database.find(':', start);
    if (colon == std::string_view::npos || colon > at) {
        return std::string(database);
    }
    return std::string(database.substr(0, colon + 1)) + "***" + std::string(database.substr(at));
}

}  // namespace vandrel
