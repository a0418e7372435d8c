#include "server/store/transfer.h"

#include <map>
#include <set>
#include <vector>

#include "core/failure.h"
#include "server/store/highscore_store.h"
#include "server/store/sqlite_store.h"

namespace vandrel {
namespace {

constexpr std::size_t entriesPerTransaction = 1000;

// The best entry of each name of a list, by name: in rank order the first entry of a name is its
// best (a tie: the earlier).
std::map<std::string, ListedEntry> bestPerName(HighscoreStore& store) {
    std::map<std::string, ListedEntry> best;
    store.forEach([&](const ListedEntry& e) { best.try_emplace(e.name, e); });
    return best;
}

}  // namespace

std::size_t backupList(std::string_view database, const std::filesystem::path& to) {
    if (!isSqliteDatabase(database)) {
        refuseBackup();  // without connecting: no server need answer to be told so
    }
    return openStore(database, {}, {.access = StoreAccess::Existing})->backupTo(to);
}

std::size_t restoreList(const std::filesystem::path& from, std::string_view database) {
    if (!isSqliteDatabase(database)) {
        throw Failure(FailureKind::InvalidArgument,
                      {.text = shownDatabase(database),
                       .reason = "restore replaces a SQLite list (sqlite:PATH); for PostgreSQL use "
                                 "copy --from sqlite:FILE --to postgresql://..."});
    }
    return restoreSqliteList(from, std::string(database.substr(7)));
}

CopyCounts copyList(std::string_view from, std::string_view to) {
    if (from == to || sameDatabase(from, to)) {
        throw Failure(FailureKind::InvalidArgument,
                      {.text = shownDatabase(to), .reason = "copying a list onto itself"});
    }
    const std::unique_ptr<HighscoreStore> source =
        openStore(from, {}, {.access = StoreAccess::Read});
    // Makes or migrates the target's schema, as serve would; it keeps the best entry per name.
    const std::unique_ptr<HighscoreStore> target = openStore(to);
    CopyCounts counts;
    counts.targetBefore = target->count();
    // The blocks first: then the target's own rule refuses every entry of a name blocked on
    // either side, as it would refuse a submission.
    for (const BlockedName& blocked : source->blocked()) {
        counts.blocked += target->block(blocked.name, blocked.since) ? 1 : 0;
    }

    std::set<std::string> names;
    std::set<std::string> refused;  // names whose entries the target refused: blocked there
    std::vector<Entry> chunk;
    const auto write = [&] {
        const std::vector<StoreOutcome> outcomes = target->store(chunk);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (outcomes[i] == StoreOutcome::Stored) {
                ++counts.changed;
            } else if (outcomes[i] == StoreOutcome::Blocked) {
                ++counts.leftOut;
                refused.insert(chunk[i].name);
            }
        }
        chunk.clear();
    };
    // The target's store() orders each chunk by name, as the service does, so a running
    // instance never waits on the copy in a cycle.
    source->forEach([&](const ListedEntry& e) {
        ++counts.read;
        names.insert(e.name);
        chunk.push_back({.name = e.name,
                         .scoreText = e.scoreText,
                         .score = e.score,
                         .extra = e.extra,
                         .record = {},
                         .receivedAt = e.submittedAt});
        if (chunk.size() == entriesPerTransaction) {
            write();
        }
    });
    if (!chunk.empty()) {
        write();
    }
    counts.names = names.size();
    counts.targetAfter = target->count();

    // Read back: every name that was not refused arrived with at least its best score.
    const std::map<std::string, ListedEntry> arrived = bestPerName(*target);
    for (const auto& [name, entry] : bestPerName(*source)) {
        if (refused.contains(name)) {
            continue;
        }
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

}  // namespace vandrel
