// The list's rules as tables, run against every engine: SQLite in memory and on a file and, when
// VANDREL_TEST_POSTGRESQL names a server (the CTest run starts a throwaway cluster),
// PostgreSQL. Entries go through the real decoder, as submissions from the window do.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <pqxx/pqxx>
#include <random>
#include <thread>
#include <tuple>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "server/entry.h"
#include "server/store/highscore_store.h"
#include "server/store/memory_store.h"
#include "submission/submission.h"
#include "tests/support/temp_folder.h"

namespace vandrel {
namespace {

// Builds an Entry the way the receiver does: the record is encoded with WebCrypt and decoded again
// by acceptedEntry, with `at` as its time in seconds.
Entry entry(const std::string& name, const std::string& score, const std::string& extra,
            std::int64_t at) {
    return acceptedEntry(WebCrypt(submissionRecord(name, score, extra)), at);
}

// name picks the backend in open(); shared selects the engines that SharedDatabase runs on.
struct Engine {
    std::string name;
    bool shared;  // two stores opened on it are two instances on one database
};

// Lets googletest print the engine's name in failure messages.
void PrintTo(const Engine& engine, std::ostream* out) {
    *out << engine.name;
}

// Null when the variable is unset, and then PostgreSQL is left out of engines().
const char* postgresqlServer() {
    return std::getenv("VANDREL_TEST_POSTGRESQL");
}

std::vector<Engine> engines() {
    // Each memory store is its own list, so Memory is not shared.
    std::vector<Engine> all{{"Memory", false}, {"SQLite", true}};
    if (postgresqlServer()) {
        all.push_back({"PostgreSQL", true});
    }
    return all;
}

class StoreRules : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override { fresh(); }

    // An empty database: a new SQLite folder, an empty PostgreSQL schema.
    void fresh() {
        folder.emplace();
        if (GetParam().name == "PostgreSQL") {
            pqxx::connection c(postgresqlServer());
            pqxx::nontransaction n(c);
            n.exec("DROP TABLE IF EXISTS entries, recent_records, blocked_names, schema_version");
        }
    }

    // Within one fresh() every SQLite open uses the same file, so two stores opened here share one
    // database.
    std::unique_ptr<HighscoreStore> open(vandrel::StoreRules rules = {}) {
        const std::string& engine = GetParam().name;
        if (engine == "Memory") {
            return makeMemoryStore(rules, rules.capacity);
        }
        if (engine == "SQLite") {
            return openStore("sqlite:" + (folder->path() / "highscores.db").string(), rules);
        }
        return openStore(postgresqlServer(), rules);
    }

    std::optional<test::TempFolder> folder;
};

// One submission and the outcome its batch must report for it.
struct Step {
    std::string name, score, extra;
    std::int64_t at;
    StoreOutcome expected;
};

// One row that top() must show, in rank order.
struct Listed {
    std::string name, score, extra;
    std::int64_t at;
};

struct RuleCase {
    const char* title;
    KeepRule keep;
    std::vector<std::vector<Step>> batches;  // each batch is one transaction
    std::vector<Listed> top;
    std::vector<std::string> blocked = {};  // blocked before the first batch
};

// Short names keep each row of the tables below on one line.
constexpr auto stored = StoreOutcome::Stored;
constexpr auto keptBetter = StoreOutcome::KeptBetter;
constexpr auto storedAlready = StoreOutcome::StoredAlready;
constexpr auto blocked = StoreOutcome::Blocked;
constexpr auto best = KeepRule::BestPerName;
constexpr auto every = KeepRule::Every;

// Under best, a later lower or equal score is KeptBetter, but an equal score with an earlier time
// replaces the kept one, in separate batches or in one.
TEST_P(StoreRules, KeepTheBestOrEveryEntryAndStoreARetryOnce) {
    // Scores compare as single-precision numbers, so 16777217 rounds to 16777216 (2^24) and is no
    // better; the score text is shown as sent, as with " +7 " and "0000250". A record received
    // again within the 300 s window is StoredAlready, at 299 s but not at 300 s, and blocked names
    // are refused in every spelling the rows list.
    const RuleCase cases[] = {
        {"a name keeps its best score",
         best,
         {{{"Ace", "100", "1", 0, stored}},
          {{"Ace", "90", "2", 10, keptBetter}},
          {{"Ace", "150", "3", 20, stored}}},
         {{"Ace", "150", "3", 20}}},
        {"a tie keeps the earlier entry",
         best,
         {{{"Ace", "100", "x", 0, stored}}, {{"Ace", "100", "y", 10, keptBetter}}},
         {{"Ace", "100", "x", 0}}},
        {"an equal score submitted earlier replaces the later, as a copy brings it",
         best,
         {{{"Ace", "100", "x", 10, stored}}, {{"Ace", "100", "y", 5, stored}}},
         {{"Ace", "100", "y", 5}}},
        {"an earlier equal score in one batch is the one kept",
         best,
         {{{"Ace", "100", "x", 10, stored}, {"Ace", "100", "y", 5, stored}}},
         {{"Ace", "100", "y", 5}}},
        {"scores compare as numbers and show as sent",
         best,
         {{{"A", "99", "-", 0, stored},
           {"B", "100", "-", 0, stored},
           {"C", " +7 ", "-", 0, stored},
           {"D", "0000250", "-", 0, stored}}},
         {{"D", "0000250", "-", 0},
          {"B", "100", "-", 0},
          {"A", "99", "-", 0},
          {"C", " +7 ", "-", 0}}},
        {"scores compare in single precision, as the window's score test does",
         best,
         {{{"Ace", "16777216", "a", 0, stored}}, {{"Ace", "16777217", "b", 1, keptBetter}}},
         {{"Ace", "16777216", "a", 0}}},
        {"names in one batch keep the best, the earlier on a tie",
         best,
         {{{"Ace", "100", "a", 0, stored},
           {"Bob", "5", "a", 0, stored},
           {"Ace", "200", "b", 0, stored},
           {"Ace", "200", "c", 0, keptBetter},
           {"Ace", "150", "d", 0, keptBetter}}},
         {{"Ace", "200", "b", 0}, {"Bob", "5", "a", 0}}},
        {"names differ by case",
         best,
         {{{"ace", "1", "-", 0, stored}, {"Ace", "2", "-", 0, stored}}},
         {{"Ace", "2", "-", 0}, {"ace", "1", "-", 0}}},
        {"keep all keeps every submission, equal scores by date",
         every,
         {{{"Ace", "100", "-", 5, stored}},
          {{"Ace", "90", "-", 6, stored}},
          {{"Bob", "100", "-", 3, stored}}},
         {{"Bob", "100", "-", 3}, {"Ace", "100", "-", 5}, {"Ace", "90", "-", 6}}},
        {"the same record within the retry window is stored once, later again",
         every,
         {{{"Ace", "100", "3", 0, stored}},
          {{"Ace", "100", "3", 299, storedAlready}},
          {{"Ace", "100", "3", 300, stored}},
          {{"Ace", "100", "4", 301, stored}}},
         {{"Ace", "100", "3", 0}, {"Ace", "100", "3", 300}, {"Ace", "100", "4", 301}}},
        {"a retry in the same batch is stored once",
         every,
         {{{"Ace", "100", "3", 0, stored}, {"Ace", "100", "3", 0, storedAlready}}},
         {{"Ace", "100", "3", 0}}},
        {"a retry of a name's best is stored once, also in the same batch",
         best,
         {{{"Ace", "100", "3", 0, stored}, {"Ace", "100", "3", 0, storedAlready}},
          {{"Ace", "100", "3", 60, storedAlready}}},
         {{"Ace", "100", "3", 0}}},
        {"a retry of a score since beaten is not better",
         best,
         {{{"Ace", "100", "3", 0, stored}},
          {{"Ace", "200", "3", 1, stored}},
          {{"Ace", "100", "3", 2, keptBetter}}},
         {{"Ace", "200", "3", 1}}},
        {"names that look like SQL or markup are plain text",
         best,
         {{{"';DROP--", "5", "'); --", 0, stored},
           {"x' OR '1", "6", "\"", 0, stored},
           {"<b>x</b>", "7", "<i>", 0, stored},
           {"M\xFC"
            "ller;x",
            "8", "\xE4\x80", 0, stored},
           {"%s%n\\", "9", "NULL", 0, stored}}},
         {{"%s%n\\", "9", "NULL", 0},
          {"M\xFC"
           "ller;x",
           "8", "\xE4\x80", 0},
          {"<b>x</b>", "7", "<i>", 0},
          {"x' OR '1", "6", "\"", 0},
          {"';DROP--", "5", "'); --", 0}}},
        {"names look alike yet are kept as typed, each its own entry",
         best,
         {{{"Ace", "100", "-", 0, stored}, {"Ace ", "200", "-", 0, stored}},
          {{"ACE", "300", "-", 1, stored}, {"Ace", "150", "-", 1, stored}}},
         {{"ACE", "300", "-", 1}, {"Ace ", "200", "-", 0}, {"Ace", "150", "-", 1}}},
        // Blocked names: the batch of one statement and the statements per entry meet the same
        // cases. A block holds for every spelling of the name.
        {"a blocked name is refused in every spelling, in one batch",
         best,
         {{{"Bob", "5", "-", 0, stored},
           {"Ace", "100", "-", 0, blocked},
           {"Ace ", "100", "-", 0, blocked},
           {" Ace", "100", "-", 0, blocked},
           {"Ace\xA0", "100", "-", 0, blocked},
           {"A\xAD"
            "ce",
            "100", "-", 0, blocked},
           {"ace", "100", "-", 0, blocked},
           {"ACE", "100", "-", 0, blocked},
           {"Aces", "100", "-", 0, stored}}},
         {{"Aces", "100", "-", 0}, {"Bob", "5", "-", 0}},
         {"Ace"}},
        {"a blocked name is refused in batches of its own",
         best,
         {{{"ACE", "100", "-", 0, blocked}}, {{"ace ", "100", "-", 1, blocked}}},
         {},
         {" Ace"}},
        {"a blocked name keeps no entry under keep all, and its retry is refused again",
         every,
         {{{"Ace", "100", "-", 0, blocked}, {"Ace", "100", "-", 0, blocked}},
          {{"Bob", "1", "-", 0, stored},
           {"\xC0"
            "ce",
            "1", "-", 0, blocked},             // À and à are one letter
           {"Ac\xE9", "1", "-", 1, stored}}},  // e and é are not
         {{"Bob", "1", "-", 0}, {"Ac\xE9", "1", "-", 1}},
         {"ace",
          "\xE0"
          "CE "}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.title);
        fresh();
        // Each case opens a new store on an empty database, so the blocks and entries of one case
        // never reach the next.
        const auto store = open({.keep = c.keep, .retryWindowSeconds = 300});
        for (const std::string& name : c.blocked) {
            // block returns true when the name was not blocked before.
            ASSERT_TRUE(store->block(name, 0)) << name;
        }
        for (const std::vector<Step>& batch : c.batches) {
            std::vector<Entry> entries;
            std::vector<StoreOutcome> expected;
            for (const Step& step : batch) {
                entries.push_back(entry(step.name, step.score, step.extra, step.at));
                expected.push_back(step.expected);
            }
            // store returns one outcome per entry, in batch order; the message names the batch by
            // its first entry.
            EXPECT_EQ(store->store(entries), expected) << "batch with " << batch[0].name;
        }
        std::vector<Listed> listed;
        for (const ListedEntry& e : store->top(100)) {
            listed.push_back({e.name, e.scoreText, e.extra, e.submittedAt});
        }
        // An assertion, so the loop below never indexes past the end of c.top.
        ASSERT_EQ(listed.size(), c.top.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].name, c.top[i].name) << "rank " << i + 1;
            EXPECT_EQ(listed[i].score, c.top[i].score) << "rank " << i + 1;
            EXPECT_EQ(listed[i].extra, c.top[i].extra) << "rank " << i + 1;
            EXPECT_EQ(listed[i].at, c.top[i].at) << "rank " << i + 1;
        }
    }
}

TEST_P(StoreRules, AFailedBatchStoresNoneOfItsEntries) {
    // Under Every all three entries would be kept, so only the third one's own score can make the
    // store refuse the batch.
    const auto store = open({.keep = KeepRule::Every});
    std::vector<Entry> batch{entry("Ace", "100", "-", 0), entry("Bob", "90", "-", 0)};
    // The copy gets another record, so it is not taken as a retry of Bob's.
    batch.push_back(batch.back());
    batch.back().record = "another record";
    batch.back().score = -1;  // refused by the store itself, after the others went in
    // Ace and Bob were written before the refusal, and the throw must take them out again.
    EXPECT_THROW(store->store(batch), Failure);
    EXPECT_TRUE(store->top(10).empty());
    // Nothing of the failed batch counts as received: the same submissions are new.
    batch.pop_back();
    EXPECT_EQ(store->store(batch), (std::vector{StoreOutcome::Stored, StoreOutcome::Stored}));
}

TEST_P(StoreRules, ListsAtMostTheLimitWalksEveryEntryAndRemovesByName) {
    const auto store = open({.keep = KeepRule::Every});
    std::vector<Entry> batch;
    // Scores 1 to 120 alternate between Ace (odd i) and Bob (even i), so Ace holds the 60 odd
    // scores.
    for (int i = 1; i <= 120; ++i) {
        batch.push_back(entry(i % 2 ? "Ace" : "Bob", std::to_string(i), "-", i));
    }
    store->store(batch);
    // top stops at its limit of 100, highest score first.
    const std::vector<ListedEntry> top = store->top(100);
    ASSERT_EQ(top.size(), 100u);
    EXPECT_EQ(top.front().scoreText, "120");
    std::vector<std::string> walked;
    // forEach walks all 120 without a limit, in rank order, ending at the lowest score.
    store->forEach([&](const ListedEntry& e) { walked.push_back(e.scoreText); });
    ASSERT_EQ(walked.size(), 120u);
    EXPECT_EQ(walked.back(), "1");

    // remove returns how many entries went; the second call finds none, and "Bobby" does not match
    // Bob.
    EXPECT_EQ(store->remove("Ace"), 60u);
    EXPECT_EQ(store->remove("Ace"), 0u);
    EXPECT_EQ(store->remove("Bobby"), 0u);
    // 120 - 60 = 60 entries are left, all of them Bob's.
    EXPECT_EQ(store->top(1000).size(), 60u);
}

// Removing, finding, blocking and unblocking a name all compare names the one way; what is shown
// stays as typed.
TEST_P(StoreRules, NamesCompareByTheirKeyEverywhere) {
    const auto store = open();
    // "Ace " and "ace" are kept as two entries, yet a lookup by key finds both.
    store->store(std::vector{entry("Ace ", "300", "-", 0), entry("ace", "200", "-", 0),
                             entry("Bob", "100", "-", 0), entry("Zw\xF6lf", "50", "-", 0)});
    for (const auto& [asked, rank] :
         std::initializer_list<std::pair<std::string, std::size_t>>{{"ACE", 1},
                                                                    {"\xA0"
                                                                     "ace",
                                                                     1},
                                                                    {"A\xAD"
                                                                     "ce",
                                                                     1},
                                                                    {" bob ", 3},
                                                                    {"ZW\xD6LF", 4}}) {
        // rankOf gives the best rank among entries whose key matches: "ACE" finds "Ace " at 1 (its
        // 300 is above "ace"'s 200), and " bob " finds Bob at 3.
        EXPECT_EQ(store->rankOf(asked), rank) << asked;
    }
    EXPECT_EQ(store->rankOf("Aces"), std::nullopt);
    EXPECT_EQ(store->top(1).front().name, "Ace ");
    // Both "Ace " and "ace" share the key of "ACE", which leaves Bob first.
    EXPECT_EQ(store->remove("ACE"), 2u);
    EXPECT_EQ(store->rankOf("Bob"), 1u);

    // The second argument is the time the block starts, which blocked() reports back as since.
    EXPECT_TRUE(store->block("Ace ", 7));
    EXPECT_FALSE(store->block("ACE", 8)) << "blocked already, in another spelling";
    ASSERT_EQ(store->blocked().size(), 1u);
    EXPECT_EQ(store->blocked().front().name, "Ace ");  // as the maintainer typed it
    EXPECT_EQ(store->blocked().front().since, 7);
    // A different spelling with the blocked key is refused as well.
    EXPECT_EQ(store->store(std::vector{entry("\xA0"
                                             "aCe",
                                             "1", "-", 9)}),
              std::vector{StoreOutcome::Blocked});
    EXPECT_TRUE(store->unblock("ace"));
    // Already unblocked through another spelling, so there is nothing left to remove.
    EXPECT_FALSE(store->unblock("Ace"));
    EXPECT_TRUE(store->blocked().empty());
    EXPECT_EQ(store->store(std::vector{entry("aCe", "1", "-", 9)}),
              std::vector{StoreOutcome::Stored});
}

// A list may be bounded (the receiver's in memory is): the lowest-ranked make room, whatever the
// batch, on every engine.
TEST_P(StoreRules, KeepsAtMostItsCapacityOfTheBestEntries) {
    // The first batch drops B (1), leaving C 9, D 7 and A 5; then E (8) pushes out A, so the walk
    // in rank order is C, E, D.
    const auto store = open({.keep = KeepRule::BestPerName, .capacity = 3});
    store->store(std::vector{entry("A", "5", "-", 0), entry("B", "1", "-", 0),
                             entry("C", "9", "-", 0), entry("D", "7", "-", 0)});
    store->store(std::vector{entry("E", "8", "-", 1)});
    std::vector<std::string> names;
    store->forEach([&](const ListedEntry& e) { names.push_back(e.name); });
    EXPECT_EQ(names, (std::vector<std::string>{"C", "E", "D"}));
    EXPECT_EQ(store->count(), 3u);
}

// Engines whose database two stores, as two instances, can share.
class SharedDatabase : public StoreRules {};

std::vector<Engine> sharedEngines() {
    std::vector<Engine> shared;
    // Keeps only the engines whose stores can share one database.
    std::ranges::copy_if(engines(), std::back_inserter(shared),
                         [](const Engine& e) { return e.shared; });
    return shared;
}

// A list written before names had keys opens, keeps its entries and its blocked names, and then
// compares names by their keys. The database is made as that version made it.
TEST_P(SharedDatabase, AListFromBeforeTheNamesKeysGetsThem) {
    // The tables are made by hand in the older layout, then open() has to migrate them.
    const bool sqlite = GetParam().name == "SQLite";
    // Entries carry no key; an Every entry has a NULL slot, and two of the blocked names differ
    // only by case.
    std::string old = R"sql(
        CREATE TABLE schema_version (version INTEGER NOT NULL);
        INSERT INTO schema_version VALUES (3);
        CREATE TABLE entries (
            id {id}, slot TEXT UNIQUE, name TEXT NOT NULL,
            score {real} NOT NULL CHECK (score > 0), score_text TEXT NOT NULL,
            extra TEXT NOT NULL, submitted_at {integer} NOT NULL);
        CREATE INDEX entries_rank ON entries (score DESC, submitted_at, id);
        CREATE TABLE recent_records (record TEXT PRIMARY KEY, received_at {integer} NOT NULL){keyed};
        CREATE INDEX recent_records_age ON recent_records (received_at);
        CREATE INDEX entries_name_every ON entries (name) WHERE coalesce(slot, '') = '';
        CREATE TABLE blocked_names (name TEXT PRIMARY KEY, blocked_at {integer} NOT NULL){keyed};
        INSERT INTO entries (slot, name, score, score_text, extra, submitted_at) VALUES
            ('Ace', 'Ace', 300, '300', 'a', 1), ('ACE ', 'ACE ', 200, '200', 'b', 2),
            ('Zwölf', 'Zwölf', 100, '100', 'c', 3),
            (NULL, 'zwÖlf', 50, '50', 'd', 4);
        INSERT INTO blocked_names VALUES ('Eve', 9), ('EVE', 5), ('Mallory', 6);
    )sql";
    // The engines' words as that version wrote them.
    for (const auto& [placeholder, sqliteWord, postgresqlWord] :
         {std::tuple{"{id}", "INTEGER PRIMARY KEY",
                     "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"},
          std::tuple{"{real}", "REAL", "DOUBLE PRECISION"},
          std::tuple{"{integer}", "INTEGER", "BIGINT"},
          std::tuple{"{keyed}", " WITHOUT ROWID", ""}}) {
        // Each search starts from the front again, which ends because no replacement word contains
        // a brace.
        for (std::size_t at = old.find(placeholder); at != std::string::npos;
             at = old.find(placeholder)) {
            old.replace(at, std::string_view(placeholder).size(),
                        sqlite ? sqliteWord : postgresqlWord);
        }
    }
    if (sqlite) {
        sqlite3* db = nullptr;
        const std::string file = (folder->path() / "highscores.db").string();
        // The script goes into the same file that open() then uses, through the sqlite3 API
        // directly; sqlite3_exec runs every statement in it.
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, old.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    } else {
        pqxx::connection c(postgresqlServer());
        pqxx::nontransaction n(c);
        // A nontransaction runs the whole script as it stands, on the server that open() then
        // connects to.
        n.exec(old);
    }
    // Opening finds the older layout and migrates it.
    const auto store = open();
    std::vector<std::string> names;
    store->forEach([&](const ListedEntry& e) { names.push_back(e.name); });
    EXPECT_EQ(names, (std::vector<std::string>{"Ace", "ACE ", "Zw\xF6lf", "zw\xD6lf"}));
    // "Ace" and "ACE " now share a key, so "ace" finds rank 1, and the two Zwölf spellings sit at
    // 3 and 4.
    EXPECT_EQ(store->rankOf("ace"), 1u);
    EXPECT_EQ(store->rankOf("ZW\xD6LF"), 3u);
    // Of two blocked names that are one name now, the earlier block stays.
    const std::vector<BlockedName> blocks = store->blocked();
    // Eve (9) and EVE (5) merge, EVE's block being earlier, and Mallory follows.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].name, "EVE");
    EXPECT_EQ(blocks[0].since, 5);
    EXPECT_EQ(blocks[1].name, "Mallory");
    EXPECT_EQ(store->store(std::vector{entry("eve", "1", "-", 10)}),
              std::vector{StoreOutcome::Blocked});
    // Each removal takes both entries that share a key.
    EXPECT_EQ(store->remove("zw\xF6lf"), 2u);
    EXPECT_EQ(store->remove("ace"), 2u);
    // Opened again, nothing more is migrated.
    EXPECT_TRUE(open()->top(10).empty());
}

TEST_P(SharedDatabase, TwoInstancesShareTheBestPerNameAndTheRetryRule) {
    const auto first = open();
    // Two stores of each keep rule sit on the same database.
    const auto second = open();  // opening again finds the schema in place

    const auto everyFirst = open({.keep = KeepRule::Every});
    const auto everySecond = open({.keep = KeepRule::Every});
    EXPECT_EQ(everyFirst->store(std::vector{entry("Ace", "100", "3", 0)}),
              std::vector{StoreOutcome::Stored});
    // Thirty seconds later is within the retry window, so the record that came through the first
    // store is a retry through the second; at 300 s it is new.
    EXPECT_EQ(everySecond->store(std::vector{entry("Ace", "100", "3", 30)}),
              std::vector{StoreOutcome::StoredAlready});
    EXPECT_EQ(everySecond->store(std::vector{entry("Ace", "100", "3", 300)}),
              std::vector{StoreOutcome::Stored});
    // Under BestPerName the upsert stores a retry once, whichever instance it reaches.
    EXPECT_EQ(first->store(std::vector{entry("Bob", "100", "3", 0)}),
              std::vector{StoreOutcome::Stored});
    EXPECT_EQ(second->store(std::vector{entry("Bob", "100", "3", 30)}),
              std::vector{StoreOutcome::StoredAlready});
    // Under Every, Ace has two entries; under BestPerName, Bob keeps one.
    EXPECT_EQ(first->remove("Ace"), 2u);
    EXPECT_EQ(first->remove("Bob"), 1u);

    // Both write the same names at once; each name must end with its best score.
    std::map<std::string, double> sent;
    std::vector<std::vector<Entry>> batches(2);
    // A fixed seed, so the same scores are drawn, and any failure repeats, on every run.
    std::mt19937 random(11);
    // 400 entries over the names N0 to N19, with scores from 1 to 100000, dealt alternately to the
    // two batches; using i as the extra and 100 + i as the time makes every record distinct.
    for (int i = 0; i < 400; ++i) {
        const std::string name = "N" + std::to_string(i % 20);
        const int score = static_cast<int>(random() % 100000) + 1;
        batches[static_cast<std::size_t>(i % 2)].push_back(
            entry(name, std::to_string(score), std::to_string(i), 100 + i));
        sent[name] = std::max(sent[name], static_cast<double>(score));
    }
    auto write = [](HighscoreStore& store, const std::vector<Entry>& entries) {
        // Writes in batches of ten, and min trims the last one; each batch of 200 splits into 20
        // full ones.
        for (std::size_t at = 0; at < entries.size(); at += 10) {
            store.store(
                std::span(entries).subspan(at, std::min<std::size_t>(10, entries.size() - at)));
        }
    };
    // std::ref and std::cref pass the stores and batches by reference instead of copying them into
    // the threads.
    std::thread a(write, std::ref(*first), std::cref(batches[0]));
    std::thread b(write, std::ref(*second), std::cref(batches[1]));
    a.join();
    b.join();
    std::map<std::string, double> kept;
    for (const ListedEntry& e : first->top(100)) {
        if (e.name != "Ace") {
            // emplace reports false when the name is already in kept, meaning the list holds two
            // entries for it.
            EXPECT_TRUE(kept.emplace(e.name, e.score).second) << "two entries of " << e.name;
        }
    }
    // Every score is an integer up to 100000, which a float holds exactly, so the comparison of
    // doubles is exact.
    EXPECT_EQ(kept, sent);
}

// The lambda names each instance after its engine, as in Engines/StoreRules.X/SQLite.
INSTANTIATE_TEST_SUITE_P(Engines, StoreRules, ::testing::ValuesIn(engines()),
                         [](const auto& info) { return info.param.name; });
// Runs the shared-database tests on SQLite, and on PostgreSQL only when a server is named.
INSTANTIATE_TEST_SUITE_P(Engines, SharedDatabase, ::testing::ValuesIn(sharedEngines()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vandrel
