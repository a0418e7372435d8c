// vandrel-highscores: the internet highscore list that the settings window submits to, and the
// commands to look after its database.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cipher/windows1252.h"
#include "core/failure.h"
#include "server/http/service.h"
#include "server/http/stop_signals.h"
#include "server/listing.h"
#include "server/log.h"
#include "server/name.h"
#include "server/sender.h"
#include "server/store/highscore_store.h"
#include "server/store/sqlite_store.h"
#include "server/store/transfer.h"
#include "vandrel_version.h"

namespace vandrel {
namespace {

// The values the process exits with, as the usage text lists them: 1 for a command that failed or
// changed nothing, 2 for a command line that was refused.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr std::string_view defaultDatabase = "sqlite:highscores.db";

// Thrown by parsing and by argument checks; main prints it as one line and exits with exitUsage.
struct UsageError {
    std::string message;
};

// Printed whole only for --help or -h; a usage error prints one line that refers to it.
const char* const usage =
    "usage: vandrel-highscores serve [--listen HOST:PORT] [--database DB] [--route ROUTE]\n"
    "                                [--keep best|all] [--rate N] [--retry-window SECONDS]\n"
    "                                [--trust-proxy ADDR]... [--threads N] [--connections N]\n"
    "                                [--per-address N] [--timeout SECONDS]\n"
    "                                [--database-timeout SECONDS] [--time-zone ZONE]\n"
    "                                [--metrics-from ADDR]...\n"
    "       vandrel-highscores list [--database DB] [--limit N] [--blocked]\n"
    "       vandrel-highscores remove NAME [--database DB]\n"
    "       vandrel-highscores block NAME [--database DB]\n"
    "       vandrel-highscores unblock NAME [--database DB]\n"
    "       vandrel-highscores export --csv [--database DB]\n"
    "       vandrel-highscores backup --to FILE [--database sqlite:PATH]\n"
    "       vandrel-highscores restore --from FILE [--database sqlite:PATH]\n"
    "       vandrel-highscores copy --from DB --to DB\n"
    "       vandrel-highscores --help\n"
    "\n"
    "serve runs the highscore list: GET ROUTE<numbers> stores a submission, GET / is the page\n"
    "\"Highscoreliste\", GET /api/top?limit=N the same as JSON, GET /healthz a health check.\n"
    "One log line per request goes to standard error; SIGTERM, SIGINT or SIGHUP finishes\n"
    "the requests under way and stops.\n"
    "\n"
    "  --database DB           sqlite:PATH (default sqlite:highscores.db, created at the\n"
    "                          first start) or postgresql://USER@HOST/NAME for several instances\n"
    "  --listen HOST:PORT      default 127.0.0.1:8642; HOST may be a name such as localhost;\n"
    "                          port 0 picks a free one\n"
    "  --route ROUTE           what precedes the numbers: a path and query (default\n"
    "                          /highscore?eintrag=) or the base address in high.hsl\n"
    "  --keep best|all         one entry per name with its best score (default), or every\n"
    "                          submission\n"
    "  --rate N                submissions a minute per sender (default 6)\n"
    "  --retry-window SECONDS  the same record again within this time is stored once\n"
    "                          (default 300)\n"
    "  --trust-proxy ADDR      a request from this address (a reverse proxy) is from the\n"
    "                          address it appended to X-Forwarded-For; may be repeated\n"
    "  --threads N             threads receiving requests, 2 to 64 (default: one per\n"
    "                          processor, at least 2)\n"
    "  --connections N         connections at once (default 1024)\n"
    "  --per-address N         connections at once from one address (default 32)\n"
    "  --timeout SECONDS       an idle connection is closed after this time (default 10)\n"
    "  --time-zone ZONE        the zone of the page's dates, e.g. Europe/Berlin (default:\n"
    "                          the system's)\n"
    "  --metrics-from ADDR     besides loopback, an address that may read GET /metrics;\n"
    "                          may be repeated\n"
    "  --database-timeout SECONDS\n"
    "                          every database call ends within about this time, answered\n"
    "                          or failed, even when the database stops answering (default 10)\n"
    "  --limit N               entries that list prints (default 100)\n"
    "  --blocked               list prints the blocked names instead\n"
    "  --csv                   export writes CSV, the one format it has\n"
    "  --to FILE|DB            the file that backup writes, the database that copy writes\n"
    "  --from DB               the database that copy reads\n"
    "\n"
    "block refuses further submissions under NAME (403) on every instance of the database,\n"
    "until unblock; remove deletes its entries.\n"
    "\n"
    "backup copies a SQLite list into FILE while serve runs (SQLite's online backup). copy\n"
    "moves a list into another database, SQLite or PostgreSQL, keeping the best entry of each\n"
    "name; run again, it changes nothing. Both count the entries on each side. restore\n"
    "replaces a stopped SQLite list with a backup, once FILE has proved to be a whole list,\n"
    "and gives it to the owner of the list's folder (the service's user).\n"
    "\n"
    "The manual page vandrel-highscores(1) explains each option in full.\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 usage error.\n";

// Filled by parse. Each field keeps its default unless its option is given, and commands ignore
// the fields that do not concern them.
struct Options {
    std::string command;
    std::vector<std::string> words;  // arguments that are not options
    std::string database = std::string(defaultDatabase);
    ServiceSettings service;
    StoreRules rules;
    std::size_t limit = pageLength;
    bool csv = false;
    bool blocked = false;  // list: the blocked names
    std::string timeZone;  // serve: empty for the system's
    std::string from, to;  // backup and copy
    // Bounds each database call, and also serve's wait for requests to finish at shutdown.
    std::chrono::milliseconds deadline = std::chrono::seconds(10);
};

// The cap of nine digits keeps std::stoul from overflowing: the largest accepted text, 999999999,
// fits even a 32-bit unsigned long. Signs and spaces fail the digit check, and leading zeros are
// allowed ("007" is 7). The range check then reports the bounds, so "--rate 0" reads "--rate takes
// a number from 1 to 100000".
unsigned long number(const std::string& option, const std::string& text, unsigned long low,
                     unsigned long high) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError{option + " takes a whole number, not \"" + text + "\""};
    }
    const unsigned long value = std::stoul(text);
    if (value < low || value > high) {
        throw UsageError{option + " takes a number from " + std::to_string(low) + " to " +
                         std::to_string(high)};
    }
    return value;
}

// What --database (and copy's --from and --to) may name. Anything else is a usage error: no
// engine is asked to make sense of it.
std::string databaseArgument(const std::string& option, const std::string& value) {
    // The length check refuses a bare "sqlite:" with no path after the prefix.
    const bool sqlite = value.starts_with("sqlite:") && value.size() > 7;
    // Only the scheme is checked here; the rest of a PostgreSQL address is left to the store.
    const bool postgresql = value.starts_with("postgresql://") || value.starts_with("postgres://");
    if (!sqlite && !postgresql) {
        throw UsageError{option + " \"" + shownDatabase(value) +
                         "\": a database is sqlite:PATH or postgresql://..."};
    }
    return value;
}

// The options of each command; any other is refused rather than ignored.
const std::map<std::string, std::vector<std::string_view>, std::less<>> commandOptions{
    {"serve",
     {"--listen", "--database", "--route", "--keep", "--rate", "--retry-window", "--trust-proxy",
      "--threads", "--connections", "--per-address", "--timeout", "--time-zone", "--metrics-from",
      "--database-timeout"}},
    {"list", {"--database", "--limit", "--blocked", "--database-timeout"}},
    {"remove", {"--database", "--database-timeout"}},
    {"block", {"--database", "--database-timeout"}},
    {"unblock", {"--database", "--database-timeout"}},
    {"export", {"--csv", "--database", "--database-timeout"}},
    {"backup", {"--to", "--database"}},
    {"copy", {"--from", "--to"}},
    {"restore", {"--from", "--database"}},
};

// The first argument picks the command, and the others may come in any order. Repeating a
// single-valued option keeps the last value, while --trust-proxy and --metrics-from collect every
// value given.
Options parse(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) {
        throw UsageError{"no command given"};
    }
    o.command = args[0];
    const auto command = commandOptions.find(o.command);
    if (command == commandOptions.end()) {
        throw UsageError{"unknown command " + o.command};
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Anything not starting with "--" is a word, "-h" included outside the first position.
        // expectWords later refuses words that a command does not take.
        if (!arg.starts_with("--")) {
            o.words.push_back(arg);
            continue;
        }
        // For example, "list --route /x" reads "list does not take --route", while "list --colour"
        // reads "unknown option --colour".
        if (std::ranges::find(command->second, arg) == command->second.end()) {
            const bool known = std::ranges::any_of(commandOptions, [&](const auto& other) {
                return std::ranges::find(other.second, arg) != other.second.end();
            });
            throw UsageError{known ? o.command + " does not take " + arg : "unknown option " + arg};
        }
        if (arg == "--csv") {
            o.csv = true;
            continue;
        }
        if (arg == "--blocked") {
            o.blocked = true;
            continue;
        }
        // Every option except the two flags above takes the next argument as its value, even one
        // that begins with "--": "--route --keep" sets the route to "--keep".
        if (i + 1 >= args.size()) {
            throw UsageError{arg + " needs a value"};
        }
        const std::string& value = args[++i];
        if (arg == "--database") {
            o.database = databaseArgument(arg, value);
        } else if (arg == "--listen") {
            o.service.listen = value;
        } else if (arg == "--route") {
            o.service.route = value;
        } else if (arg == "--keep") {
            if (value != "best" && value != "all") {
                throw UsageError{"--keep takes best or all"};
            }
            // Only these two words are accepted; the check above already refused anything else.
            o.rules.keep = value == "best" ? KeepRule::BestPerName : KeepRule::Every;
        } else if (arg == "--rate") {
            o.service.submissionsPerMinute = static_cast<double>(number(arg, value, 1, 100000));
        } else if (arg == "--retry-window") {
            // 0 is allowed, and the store's rules interpret it.
            o.rules.retryWindowSeconds = static_cast<std::int64_t>(number(arg, value, 0, 86400));
        } else if (arg == "--trust-proxy") {
            // The address is kept in the form normalAddress returns; a host name yields nothing
            // and is refused.
            const std::optional<std::string> address = normalAddress(value);
            if (!address) {
                throw UsageError{"--trust-proxy takes a numeric address, not \"" + value + "\""};
            }
            o.service.trustedProxies.push_back(*address);
        } else if (arg == "--threads") {
            o.service.threads = static_cast<unsigned>(number(arg, value, 2, 64));
        } else if (arg == "--connections") {
            o.service.connectionLimit = static_cast<unsigned>(number(arg, value, 1, 100000));
        } else if (arg == "--per-address") {
            o.service.perAddressLimit = static_cast<unsigned>(number(arg, value, 1, 100000));
        } else if (arg == "--timeout") {
            o.service.timeoutSeconds = static_cast<unsigned>(number(arg, value, 1, 3600));
        } else if (arg == "--time-zone") {
            o.timeZone = value;
        } else if (arg == "--metrics-from") {
            const std::optional<std::string> address = normalAddress(value);
            if (!address) {
                throw UsageError{"--metrics-from takes a numeric address, not \"" + value + "\""};
            }
            o.service.metricsFrom.push_back(*address);
        } else if (arg == "--from") {
            // copy reads a database; restore, a backup file
            o.from = o.command == "copy" ? databaseArgument(arg, value) : value;
        } else if (arg == "--to") {
            // backup writes a file; copy, a database
            o.to = o.command == "copy" ? databaseArgument(arg, value) : value;
        } else if (arg == "--database-timeout") {
            // Whole seconds from 1 to 600, held as milliseconds for the store and for serve's
            // shutdown.
            o.deadline = std::chrono::seconds(number(arg, value, 1, 600));
        } else if (arg == "--limit") {
            o.limit = number(arg, value, 1, 1000000);
        } else {
            throw UsageError{"unknown option " + arg};
        }
    }
    return o;
}

// Carries nothing; main reports errno, which the failed write left behind.
struct OutputFailure {};

// SQLite tells a folder, or a file that this user may not read, only as "unable to open
// database file": each is named for what it is before SQLite is asked. A file that is missing
// is left to the command, which creates it or says that there is no list.
void checkDatabaseFile(std::string_view database) {
    // Other engines are not touched here.
    if (!database.starts_with("sqlite:")) {
        return;
    }
    // Drops the seven characters of "sqlite:", leaving the path.
    const std::string file(database.substr(7));
    struct stat status {};
    // A missing file (ENOENT) falls through to the command. Only EACCES, a folder on the path that
    // cannot be searched, is named here.
    if (::stat(file.c_str(), &status) != 0) {
        if (errno == EACCES) {
            throw Failure(FailureKind::AccessDenied,
                          {.file = file, .reason = "a folder on its path may not be searched"});
        }
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        throw Failure(FailureKind::NotRegularFile,
                      {.file = file, .reason = "a folder; the database is a file in it"});
    }
    if (!S_ISREG(status.st_mode)) {
        throw Failure(FailureKind::NotRegularFile, {.file = file, .reason = "not a file"});
    }
    // Opened only to learn whether this user can read the file, then closed at once.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        std::string reason = std::string("cannot be read: ") + std::strerror(error);
        // sqliteAccessProblem adds its finding only when it returns a non-empty text.
        if (const std::string problem = sqliteAccessProblem(file); !problem.empty()) {
            reason += "; " + problem;
        }
        throw Failure(error == EACCES ? FailureKind::AccessDenied : FailureKind::CannotRead,
                      {.file = file, .reason = std::move(reason)});
    }
    ::close(fd);
}

// The file checks come first, so the store opens only a path already known to be a readable
// regular file, or one that does not exist yet.
std::unique_ptr<HighscoreStore> openList(const Options& o, StoreAccess access) {
    checkDatabaseFile(o.database);
    return openStore(o.database, o.rules, {.access = access, .deadline = o.deadline});
}

// The commands that look after a database never create one: a mistyped path is an error.
std::unique_ptr<HighscoreStore> openExisting(const Options& o) {
    return openList(o, StoreAccess::Existing);
}

// list and export only read: the file is opened read-only, and a file that is not a list stays
// as it was.
std::unique_ptr<HighscoreStore> openToRead(const Options& o) {
    return openList(o, StoreAccess::Read);
}

// 0 when everything printed reached standard output, else the failure (a full disk, a closed
// pipe).
int written() {
    // The flush forces buffered output out, so a failing write sets the stream's state before it
    // is tested.
    std::cout.flush();
    if (!std::cout) {
        throw OutputFailure{};
    }
    return 0;
}

// Only counts 0 and 1 occur, so the message names either no arguments or one NAME.
void expectWords(const Options& o, std::size_t count) {
    if (o.words.size() != count) {
        throw UsageError{o.command +
                         (count == 0 ? " takes no further arguments" : " takes exactly one NAME")};
    }
}

// Settings are validated before anything is opened, and their Failure becomes a UsageError so a
// bad value exits 2. Next come the signal handler, the store, and a write probe. Only then does
// the service start accepting connections.
int serve(Options& o) {
    expectWords(o, 0);
    try {
        parseListenAddress(o.service.listen);
        // The route is replaced by routeFrom's form of it, which later becomes the route shown in
        // the log line.
        o.service.route = routeFrom(o.service.route);
        useTimeZone(o.timeZone);  // before any thread starts: it sets the process's zone
    } catch (const Failure& failure) {
        throw UsageError{failure.details().text + ": " + failure.details().reason};
    }
    o.service.version = VANDREL_VERSION;
    const StopSignals signals;  // before any thread starts
    // StoreAccess::Serve, unlike the maintenance commands, may create the list at the first start,
    // as the usage text states.
    const std::unique_ptr<HighscoreStore> store = openList(o, StoreAccess::Serve);
    // A list that cannot store would answer every submission 503 while it looked alive.
    try {
        store->probeWrite();
    } catch (const Failure& failure) {
        // The kind and file are kept, and only the reason is prefixed, so main prints one line
        // that says what the list cannot do.
        throw Failure(failure.kind(),
                      {.file = failure.details().file,
                       .reason = "cannot store submissions: " + failure.details().reason});
    }
    HighscoreService service(store.get(), o.service);
    // Standard output carries the address and the page, while writeLog keeps the fuller startup
    // line for the log.
    std::cout << "listening on " << service.address() << '\n'
              << "page http://" << service.address() << "/\n"
              << std::flush;
    writeLog(Severity::Notice,
             "listening on " + service.address() + ", " + shownDatabase(o.database) + ", keep " +
                 (o.rules.keep == KeepRule::BestPerName ? "best" : "all") + ", route " +
                 o.service.route);
    // Blocks the main thread until one of the stop signals arrives, while the service's threads
    // answer requests.
    const int signal = signals.wait();
    // Any signal other than SIGTERM and SIGHUP is named SIGINT, the third signal StopSignals
    // handles.
    writeLog(Severity::Notice, std::string(signal == SIGTERM  ? "SIGTERM"
                                           : signal == SIGHUP ? "SIGHUP"
                                                              : "SIGINT") +
                                   ", finishing the requests under way");
    // Within the database deadline when it is shorter: a stalled database delays the end no more.
    service.stop(std::min<std::chrono::milliseconds>(std::chrono::seconds(10), o.deadline));
    // Checked after stop, so lines lost during shutdown are counted too.
    if (const std::uint64_t lost = logLinesLost(); lost > 0) {
        writeLog(Severity::Warning,
                 counted(lost, "log line", "log lines") + " could not be written");
    }
    writeLog(Severity::Notice, "stopped");
    return 0;
}

// --blocked swaps the ranked entries for the blocked names, and limit does not apply to them.
int list(const Options& o) {
    expectWords(o, 0);
    const std::unique_ptr<HighscoreStore> store = openToRead(o);
    if (o.blocked) {
        const std::vector<BlockedName> names = store->blocked();
        if (names.empty()) {
            std::cout << "no blocked names\n";
        }
        for (const BlockedName& blocked : names) {
            std::cout << shownName(blocked.name) << "  blocked since " << shownTime(blocked.since)
                      << '\n';
        }
        return 0;
    }
    // At most o.limit entries, pageLength unless --limit was given.
    const std::vector<ListedEntry> ranked = store->top(o.limit);
    if (ranked.empty()) {
        std::cout << "no entries\n";
    }
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        // Ranks start at 1 in the order top returns the entries.
        std::cout << terminalRow(i + 1, ranked[i]) << '\n';
    }
    // A failed write to standard output becomes an OutputFailure, so list exits 1 rather than 0.
    return written();
}

// Declared here because remove uses it before its definition below.
std::string nameArgument(const Options& o);

int remove(const Options& o) {
    const std::string name = nameArgument(o);
    const std::unique_ptr<HighscoreStore> store = openExisting(o);
    // The count of deleted entries. Zero means the name had none, which the exit status reports.
    const std::size_t removed = store->remove(name);
    std::cout << "removed " << removed << (removed == 1 ? " entry" : " entries") << '\n';
    const int status = written();
    // The output is checked first, so a failed write ends in OutputFailure even when something was
    // removed.
    return removed == 0 ? exitFailure : status;
}

int exportCsv(const Options& o) {
    expectWords(o, 0);
    // --csv is required even though it is the only format, so a later format cannot silently
    // change what export writes.
    if (!o.csv) {
        throw UsageError{"export needs --csv, the one format it writes"};
    }
    const std::unique_ptr<HighscoreStore> store = openToRead(o);
    std::cout << csvHeader();
    // Rows are numbered in the order forEach hands them over.
    std::size_t rank = 0;
    store->forEach([&](const ListedEntry& entry) {
        std::cout << csvRow(++rank, entry);
        // Checked per row, so a failed write stops the walk at once instead of reading every
        // remaining entry.
        if (!std::cout) {
            throw OutputFailure{};  // a full disk: no use reading on
        }
    });
    return written();
}

// A NAME that no submission can carry would block, unblock or remove nothing.
std::string nameArgument(const Options& o) {
    expectWords(o, 1);
    std::string why;
    // possibleName fills `why` only when it refuses, and the message quotes the NAME as typed.
    std::optional<std::string> name = possibleName(o.words[0], &why);
    if (!name) {
        throw UsageError{"no entry can have the NAME \"" + o.words[0] + "\": " + why};
    }
    // The Windows-1252 form goes to the store, while the messages of remove, block and unblock
    // echo the UTF-8 word as typed.
    return std::move(*name);
}

// Blocking a name that is blocked already, or unblocking one that is not, changes nothing and
// says so with status 1, as remove does for a name without entries.
int block(const Options& o) {
    const std::string name = nameArgument(o);
    const std::unique_ptr<HighscoreStore> store = openExisting(o);
    // Unix time in whole seconds, which block stores as the time the name has been blocked since
    // and which list shows.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // false means the name was blocked already, and nothing is written.
    if (!store->block(name, now)) {
        std::cout << o.words[0] << " is blocked already\n";
        return exitFailure;
    }
    std::cout << "blocked " << o.words[0] << '\n';
    return 0;
}

int unblock(const Options& o) {
    const std::string name = nameArgument(o);
    const std::unique_ptr<HighscoreStore> store = openExisting(o);
    if (!store->unblock(name)) {
        std::cout << o.words[0] << " is not blocked\n";
        return exitFailure;
    }
    std::cout << "unblocked " << o.words[0] << '\n';
    return 0;
}

// The source is checked only as a SQLite file; the copy itself is backupList's work.
int backup(const Options& o) {
    expectWords(o, 0);
    if (o.to.empty()) {
        throw UsageError{"backup needs --to FILE"};
    }
    checkDatabaseFile(o.database);
    // backupList returns the number of entries it counted in the copy, printed below.
    const std::size_t entries = backupList(o.database, o.to);
    std::cout << "backed up " << entries << (entries == 1 ? " entry" : " entries") << " to " << o.to
              << '\n';
    return 0;
}

int restore(const Options& o) {
    expectWords(o, 0);
    if (o.from.empty()) {
        throw UsageError{"restore needs --from FILE"};
    }
    // restoreList does the work and returns the entry count of the restored list.
    const std::size_t entries = restoreList(o.from, o.database);
    std::cout << "restored " << entries << (entries == 1 ? " entry" : " entries") << " from "
              << o.from << " into " << shownDatabase(o.database) << '\n';
    return written();
}

int copy(const Options& o) {
    expectWords(o, 0);
    if (o.from.empty() || o.to.empty()) {
        throw UsageError{"copy needs --from DB and --to DB"};
    }
    // Each side is checked only when it is a sqlite: address; PostgreSQL passes through.
    checkDatabaseFile(o.from);
    checkDatabaseFile(o.to);
    // copyList returns what was read, the target's size before and after, and what changed,
    // printed on two lines.
    const CopyCounts counts = copyList(o.from, o.to);
    std::cout << shownDatabase(o.from) << ": " << counts.read << " entries, " << counts.names
              << " names\n"
              << shownDatabase(o.to) << ": " << counts.targetBefore << " entries before, "
              << counts.targetAfter << " after; " << counts.changed << " added or improved";
    if (counts.blocked > 0) {
        std::cout << "; " << counts.blocked << " names blocked";
    }
    if (counts.leftOut > 0) {
        std::cout << "; " << counts.leftOut << " entries of blocked names left out";
    }
    std::cout << '\n';
    return 0;
}

// --help anywhere wins before parsing, so "list --bogus --help" prints the usage and exits 0. -h
// counts only as the first argument.
int run(const std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" ||
                          std::ranges::find(args, "--help") != args.end())) {
        std::cout << usage;
        return 0;
    }
    Options o = parse(args);
    // serve takes Options& because it rewrites the route, and the others take const Options&. The
    // capture-less lambdas convert to the common int(*)(Options&) type so one map holds them all.
    static const std::map<std::string, int (*)(Options&)> commands{
        {"serve", serve},
        {"list", [](Options& x) { return list(x); }},
        {"remove", [](Options& x) { return remove(x); }},
        {"export", [](Options& x) { return exportCsv(x); }},
        {"backup", [](Options& x) { return backup(x); }},
        {"block", [](Options& x) { return block(x); }},
        {"unblock", [](Options& x) { return unblock(x); }},
        {"copy", [](Options& x) { return copy(x); }},
        {"restore", [](Options& x) { return restore(x); }},
    };
    // at() cannot fail here, because parse accepts only the commands this map lists.
    return commands.at(o.command)(o);  // parse refused any other
}

}  // namespace
}  // namespace vandrel

// The program name is left out, so args[0] is the command.
int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return vandrel::run(args);
    } catch (const vandrel::OutputFailure&) {
        // strerror(errno) reports the error of the write that failed, since nothing runs between
        // it and this line.
        std::cerr << "vandrel-highscores: cannot write the output: " << std::strerror(errno)
                  << '\n';
    } catch (const vandrel::UsageError& error) {
        // One line: a service's usage error goes to its journal, where the whole usage would
        // bury it; under journald it carries the error's priority.
        std::cerr << vandrel::journalPrefix(vandrel::Severity::Error)
                  << "vandrel-highscores: " << error.message
                  << " (vandrel-highscores --help tells the usage)\n";
        // Usage errors alone exit 2, and every other caught failure falls through to exitFailure
        // below.
        return vandrel::exitUsage;
    } catch (const std::exception& error) {
        std::cerr << vandrel::journalPrefix(vandrel::Severity::Error)
                  << "vandrel-highscores: " << error.what() << '\n';
    }
    // Reached after a failed write or any other exception, so the exit status is 1.
    return vandrel::exitFailure;
}
