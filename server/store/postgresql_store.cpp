#include "server/store/postgresql_store.h"

#include <libpq-fe.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <pqxx/pqxx>
#include <thread>

#include "core/failure.h"
#include "server/store/sql_store.h"

namespace vandrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t poolSize = 4;
constexpr int transactionAttempts = 3;
// Several instances may start at once; this lock lets one of them create or migrate the schema.
constexpr sql::Dialect postgresqlDialect{
    .idColumn = "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY",
    .realType = "DOUBLE PRECISION",
    .integerType = "BIGINT",
    .keyedTable = "",
    .addColumn = "ADD COLUMN IF NOT EXISTS",
    .migrationLock = "SELECT pg_advisory_xact_lock(33321174011372908)",  // "vandrel"
    .arrays = true,
    .shared = true,
    .changeSignal =
        "CREATE OR REPLACE FUNCTION vandrel_list_changed() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN PERFORM pg_notify('vandrel_list_changes', o::text) "
        "FROM (SELECT DISTINCT origin AS o FROM changed) AS origins; RETURN NULL; END $$; "
        "DROP TRIGGER IF EXISTS list_changes_signal ON list_changes; "
        "CREATE TRIGGER list_changes_signal AFTER INSERT ON list_changes "
        "REFERENCING NEW TABLE AS changed "
        "FOR EACH STATEMENT EXECUTE FUNCTION vandrel_list_changed();"};
constexpr const char* changeChannel = "LISTEN vandrel_list_changes";

std::string firstLine(const std::exception& error) {
    std::string reason = error.what();
    reason = reason.substr(0, reason.find('\n'));
    while (!reason.empty() && reason.back() == ' ') {
        reason.pop_back();
    }
    return reason;
}

// A failure to tell the caller about; the password never appears in it.
[[noreturn]] void fail(const std::exception& error) {
    FailureKind kind = FailureKind::DatabaseUnavailable;
    const auto* sql = dynamic_cast<const pqxx::sql_error*>(&error);
    if (sql && sql->sqlstate() == "25006") {
        kind = FailureKind::DatabaseReadOnly;  // a read-only server
    }
    // No right to a table or a schema ("permission denied for schema public"): the class tells,
    // as libpqxx 6 gives its own classes no SQLSTATE.
    if (dynamic_cast<const pqxx::insufficient_privilege*>(&error) ||
        (sql && sql->sqlstate() == "42501")) {
        kind = FailureKind::AccessDenied;
    }
    std::string reason = firstLine(error);
    // PostgreSQL 15 lets only the database's owner create tables in its schema public: a role
    // that was only granted rights on the database cannot make the list's tables.
    if (reason.find("permission denied for schema public") != std::string::npos) {
        reason += " (the list's role must own its database: createdb --owner ROLE NAME, or "
                  "ALTER DATABASE NAME OWNER TO ROLE)";
    }
    throw Failure(kind, {.file = "PostgreSQL", .reason = std::move(reason)});
}

bool hasParameter(const std::string& connection, std::string_view name) {
    return connection.find(std::string(name) + "=") != std::string::npos;
}

// Deadlines on the client's side: connecting, and TCP keepalives with a user timeout, so that
// a lost server or network fails the call; the caller's own settings win. A server that stops
// while its kernel still answers TCP is left to the watchdog.
std::string withDeadlines(const std::string& connection, std::chrono::milliseconds deadline) {
    const auto seconds =
        std::max<long long>(2, std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
    const std::pair<std::string, std::string> wanted[] = {
        {"connect_timeout", std::to_string(seconds)},
        {"keepalives", "1"},
        {"keepalives_idle", std::to_string(std::max<long long>(1, seconds / 2))},
        {"keepalives_interval", "1"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", std::to_string(deadline.count())},
    };
    const bool uri = connection.find("://") != std::string::npos;
    std::string given = connection;
    for (const auto& [name, value] : wanted) {
        if (hasParameter(connection, name)) {
            continue;
        }
        if (uri) {
            given += (given.find('?') == std::string::npos ? "?" : "&") + name + "=" + value;
        } else {
            given += " " + name + "=" + value;
        }
    }
    return given;
}

std::string parameterText(const sql::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*integer);
    }
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.17g", std::get<double>(value));  // exact
    return shown;
}

// How long a connection may take to come up, and whether to give up at once: set by the thread
// that connects, for the connection policy below (libpqxx makes the policy from the options
// alone). Without one, a connect (libpqxx reconnecting on its own) gets a deadline of its own.
struct ConnectWatch {
    Clock::time_point until;
    const std::atomic<bool>* cut = nullptr;
};
thread_local const ConnectWatch* connectWatch = nullptr;
constexpr std::chrono::seconds unwatchedConnect{10};

[[noreturn]] void failConnect(PGconn* c, const std::string& why) {
    std::string reason = why.empty() && c ? PQerrorMessage(c) : why;
    PQfinish(c);
    throw pqxx::broken_connection(reason.empty() ? "could not connect" : reason);
}

// Connects with libpq's asynchronous calls, polling the socket in short steps, so that a
// connect ends by `until` (with a frozen server, libpq's own connect_timeout would wait that long
// for each of the server's addresses) and at once when `cut` is set.
PGconn* connectPolling(const std::string& options, Clock::time_point until,
                       const std::atomic<bool>* cut) {
    PGconn* c = PQconnectStart(options.c_str());
    if (!c) {
        throw std::bad_alloc();
    }
    if (PQstatus(c) == CONNECTION_BAD) {
        failConnect(c, {});
    }
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            failConnect(c, {});
        }
        if (cut && cut->load()) {
            failConnect(c, "connecting was cut short");
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            failConnect(c, "no connection within the deadline");
        }
        pollfd ready{
            .fd = PQsocket(c),
            .events = static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT),
            .revents = 0};
        const int step = static_cast<int>(std::min<long long>(left.count(), 50));
        if (::poll(&ready, 1, step) > 0) {
            state = PQconnectPoll(c);
        }
    }
    return c;
}

// libpqxx makes its connection policy from the options alone: the deadline comes through
// connectWatch, set by the thread that connects.
class WatchedConnect final : public pqxx::connectionpolicy {
  public:
    explicit WatchedConnect(const std::string& options) : pqxx::connectionpolicy(options) {}

    handle do_startconnect(handle orig) override {
        if (orig) {
            return orig;
        }
        return connectPolling(options(),
                              connectWatch ? connectWatch->until : Clock::now() + unwatchedConnect,
                              connectWatch ? connectWatch->cut : nullptr);
    }
};
using Connection = pqxx::basic_connection_base<WatchedConnect>;

std::unique_ptr<Connection> connect(const std::string& connection,
                                    std::chrono::milliseconds deadline, Clock::time_point until,
                                    const std::atomic<bool>& cut) {
    const ConnectWatch watch{until, &cut};
    connectWatch = &watch;
    std::unique_ptr<Connection> c;
    try {
        c = std::make_unique<Connection>(connection);
    } catch (...) {
        connectWatch = nullptr;
        throw;
    }
    connectWatch = nullptr;
    pqxx::nontransaction setup(*c);
    setup.exec("SET statement_timeout = " + std::to_string(deadline.count()));
    setup.exec("SET lock_timeout = " + std::to_string(deadline.count()));
    // Every statement planned for its own parameters: a plan made once for any batch cannot
    // know how many names an array holds, and may read every entry to find a hundred.
    setup.exec("SET plan_cache_mode = force_custom_plan");
    setup.commit();
    for (std::size_t i = 0; i < sql::statementCount; ++i) {
        const auto statement = static_cast<sql::Statement>(i);
        c->prepare(sql::statementName(statement), std::string(sql::statementText(statement)));
    }
    return c;
}

class PostgresqlRow final : public sql::Row {
  public:
    explicit PostgresqlRow(const pqxx::row& row) : row_(row) {}
    std::string text(int column) const override { return row_[column].c_str(); }
    double real(int column) const override { return row_[column].as<double>(); }
    std::int64_t integer(int column) const override { return row_[column].as<std::int64_t>(); }

  private:
    const pqxx::row& row_;
};

class PostgresqlTransaction final : public sql::Transaction {
  public:
    explicit PostgresqlTransaction(pqxx::transaction_base& t) : t_(t) {}

    std::size_t run(sql::Statement which, std::initializer_list<sql::Value> values) override {
        return static_cast<std::size_t>(exec(which, values).affected_rows());
    }

    void query(sql::Statement which, std::initializer_list<sql::Value> values,
               const std::function<void(const sql::Row&)>& each) override {
        for (const pqxx::row& row : exec(which, values)) {
            each(PostgresqlRow(row));
        }
    }

    void execute(const std::string& sql) override { t_.exec(sql); }

  private:
    pqxx::result exec(sql::Statement which, std::initializer_list<sql::Value> values) {
        std::vector<std::string> texts;
        for (const sql::Value& value : values) {
            texts.push_back(parameterText(value));
        }
        return t_.exec_prepared(sql::statementName(which),
                                pqxx::prepare::make_dynamic_params(texts));
    }

    pqxx::transaction_base& t_;
};

// Connections are made as needed up to `poolSize`. A connection in use is watched: when a call
// on it outlasts the deadline, its TCP connection is reset under it, so that the call fails at
// once even if the server has stopped and its kernel still acknowledges every byte.
class ConnectionPool {
  public:
    ConnectionPool(std::string connection, std::chrono::milliseconds deadline)
        : connection_(std::move(connection)), deadline_(deadline), watchdog_([this] { watch(); }) {}
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        watched_.notify_all();
        watchdog_.join();
    }

    struct Busy {
        int socket;
        Clock::time_point since;
        bool cut = false;
    };

    class Lease {
      public:
        // Watched until `until`, the end of the call it serves.
        Lease(ConnectionPool& pool, std::unique_ptr<Connection> c, Clock::time_point until)
            : pool_(pool), c_(std::move(c)) {
            std::lock_guard lock(pool_.mutex_);
            busy_ =
                pool_.busy_.insert(pool_.busy_.end(), Busy{c_->sock(), until - pool_.deadline_});
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { pool_.giveBack(std::move(c_), busy_); }
        Connection& operator*() const { return *c_; }
        // Whether the watchdog cut this connection.
        bool cut() const {
            std::lock_guard lock(pool_.mutex_);
            return busy_->cut;
        }

      private:
        ConnectionPool& pool_;
        std::unique_ptr<Connection> c_;
        std::list<Busy>::iterator busy_;
    };

    // A connection to lease, by `until` (the end of the call): an idle one, or a new one,
    // connected within what is left of the call's deadline. Fails when none comes by then.
    std::unique_ptr<Connection> take(Clock::time_point until) {
        std::unique_lock lock(mutex_);
        if (cut_) {
            throw Failure(FailureKind::DatabaseUnavailable,
                          {.file = "PostgreSQL", .reason = "the calls were cut short"});
        }
        if (!available_.wait_until(lock, until,
                                   [&] { return !idle_.empty() || made_ < poolSize; })) {
            throw Failure(FailureKind::DatabaseUnavailable,
                          {.file = "PostgreSQL", .reason = "no database connection came free"});
        }
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return c;
        }
        ++made_;
        lock.unlock();
        try {
            return connect(connection_, deadline_, until, cut_);
        } catch (...) {
            std::lock_guard again(mutex_);
            --made_;
            available_.notify_one();
            throw;
        }
    }

    // After a lost connection the others are likely lost too (a restarted server): they are
    // dropped, so that the next call connects anew instead of failing on each of them.
    void dropIdle() {
        std::vector<std::unique_ptr<Connection>> dropped;
        {
            std::lock_guard lock(mutex_);
            made_ -= idle_.size();
            dropped = std::move(idle_);
            idle_.clear();
        }
        available_.notify_all();
    }

    // Cuts every call under way now, connects included, and refuses later ones: the store is
    // being given up.
    void interrupt() {
        std::lock_guard lock(mutex_);
        cut_ = true;
        for (Busy& busy : busy_) {
            cut(busy);
        }
        available_.notify_all();
    }

    std::chrono::milliseconds deadline() const { return deadline_; }

  private:
    void giveBack(std::unique_ptr<Connection> c, std::list<Busy>::iterator busy) {
        std::lock_guard lock(mutex_);
        const bool usable = c && !busy->cut && c->is_open();
        busy_.erase(busy);
        if (usable) {
            idle_.push_back(std::move(c));
        } else {
            --made_;
        }
        available_.notify_one();
    }

    // A reset, not a close: the socket stays libpq's, which then fails the call under way; and
    // a reset makes the server's kernel discard what was sent, so a stopped server that wakes up
    // finds no COMMIT it could still carry out.
    static void cut(Busy& busy) {
        if (!busy.cut && busy.socket >= 0) {
            sockaddr unspecified{};
            unspecified.sa_family = AF_UNSPEC;
            ::connect(busy.socket, &unspecified, sizeof unspecified);
            busy.cut = true;
        }
    }

    void watch() {
        pthread_setname_np(pthread_self(), "vandrel-pgwatch");
        std::unique_lock lock(mutex_);
        while (!ending_) {
            watched_.wait_for(lock, std::chrono::milliseconds(100));
            const auto now = Clock::now();
            for (Busy& busy : busy_) {
                if (now - busy.since > deadline_) {
                    cut(busy);
                }
            }
        }
    }

    std::string connection_;
    std::chrono::milliseconds deadline_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::condition_variable watched_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::list<Busy> busy_;
    std::size_t made_ = 0;
    bool ending_ = false;
    std::atomic<bool> cut_{false};
    std::thread watchdog_;
};

// A connection of its own that LISTENs for the signal of the log of changes and calls the
// function it was given with each signal's payload (the origin of the change); it connects again
// a second after losing the server.
class ChangeListener {
  public:
    ChangeListener(std::string connection, std::chrono::milliseconds deadline,
                   std::function<void(const std::string&)> changed)
        : connection_(std::move(connection)),
          deadline_(deadline),
          changed_(std::move(changed)),
          thread_([this] { listen(); }) {}
    ChangeListener(const ChangeListener&) = delete;
    ChangeListener& operator=(const ChangeListener&) = delete;
    ~ChangeListener() {
        ending_ = true;
        thread_.join();
    }

  private:
    void listen() {
        pthread_setname_np(pthread_self(), "vandrel-listen");
        while (!ending_) {
            PGconn* c = nullptr;
            try {
                c = connectPolling(connection_, Clock::now() + deadline_, &ending_);
            } catch (const std::exception&) {
                pause();
                continue;
            }
            if (PQsendQuery(c, changeChannel) == 1) {
                changed_({});  // whatever was missed while not listening
                watch(c);
            }
            PQfinish(c);
            pause();
        }
    }

    // Until the connection fails or the listener ends.
    void watch(PGconn* c) {
        while (!ending_) {
            pollfd ready{.fd = PQsocket(c), .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            if (PQconsumeInput(c) != 1) {
                return;
            }
            while (PQisBusy(c) == 0) {  // LISTEN's own answer, once
                PGresult* result = PQgetResult(c);
                if (!result) {
                    break;
                }
                PQclear(result);
            }
            while (PGnotify* notice = PQnotifies(c)) {
                const std::string origin = notice->extra ? notice->extra : "";
                PQfreemem(notice);
                changed_(origin);
            }
        }
    }

    void pause() {
        for (int step = 0; step < 10 && !ending_; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string connection_;
    std::chrono::milliseconds deadline_;
    std::function<void(const std::string&)> changed_;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

class PostgresqlEngine final : public sql::Engine {
  public:
    PostgresqlEngine(const std::string& connection, std::chrono::milliseconds deadline)
        : connection_(withDeadlines(connection, deadline)),
          deadline_(deadline),
          pool_(connection_, deadline) {}

    // Listens from the first call with a function on; stops with an empty one.
    void onChanges(std::function<void(const std::string&)> changed) override {
        std::lock_guard lock(changedMutex_);
        changed_ = std::move(changed);
        if (changed_ && !listener_) {
            listener_ = std::make_unique<ChangeListener>(
                connection_, deadline_, [this](const std::string& origin) {
                    std::lock_guard called(changedMutex_);
                    if (changed_) {
                        changed_(origin);
                    }
                });
        }
    }

    const sql::Dialect& dialect() const override { return postgresqlDialect; }

    void write(const std::function<void(sql::Transaction&)>& body) override {
        attempt([&](Connection& c) {
            pqxx::work work(c);
            PostgresqlTransaction transaction(work);
            body(transaction);
            work.commit();
        });
    }

    void read(const std::function<void(sql::Transaction&)>& body) override {
        attempt([&](Connection& c) {
            pqxx::read_transaction work(c);
            PostgresqlTransaction transaction(work);
            body(transaction);
        });
    }

    void interrupt() override { pool_.interrupt(); }

  private:
    // Two instances that wait on each other are told by PostgreSQL: the transaction is tried
    // again. A connection found lost (a restarted server) is tried once more on a new one,
    // unless the deadline cut it or a COMMIT was under way, whose outcome nobody can know. The
    // whole call, waiting for a connection, connecting and every attempt, ends by one deadline.
    template <typename Work>
    void attempt(Work&& work) {
        const Clock::time_point until = Clock::now() + pool_.deadline();
        bool reconnected = false;
        for (int attempt = 1;; ++attempt) {
            std::optional<ConnectionPool::Lease> lease;
            try {
                lease.emplace(pool_, pool_.take(until), until);
                work(**lease);
                return;
            } catch (const Failure&) {
                throw;
            } catch (const pqxx::transaction_rollback& error) {
                if (attempt >= transactionAttempts || Clock::now() >= until) {
                    fail(error);
                }
            } catch (const pqxx::broken_connection& error) {
                const bool cut = lease && lease->cut();
                lease.reset();
                pool_.dropIdle();
                if (cut || Clock::now() >= until) {
                    throw Failure(FailureKind::DatabaseUnavailable,
                                  {.file = "PostgreSQL",
                                   .reason = "no answer within " +
                                             std::to_string(pool_.deadline().count()) + " ms"});
                }
                if (reconnected) {
                    fail(error);
                }
                reconnected = true;
            } catch (const std::exception& error) {
                if (lease && lease->cut()) {
                    throw Failure(FailureKind::DatabaseUnavailable,
                                  {.file = "PostgreSQL",
                                   .reason = "no answer within " +
                                             std::to_string(pool_.deadline().count()) + " ms"});
                }
                fail(error);
            }
        }
    }

    std::string connection_;
    std::chrono::milliseconds deadline_;
    ConnectionPool pool_;
    std::mutex changedMutex_;
    std::function<void(const std::string&)> changed_;
    std::unique_ptr<ChangeListener> listener_;  // last: it calls changed_ until it is gone
};

}  // namespace

std::unique_ptr<HighscoreStore> openPostgresqlStore(const std::string& connection, StoreRules rules,
                                                    StoreOptions options) {
    try {
        return sql::makeSqlStore(std::make_unique<PostgresqlEngine>(connection, options.deadline),
                                 rules, "PostgreSQL", options.access);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& error) {
        fail(error);
    }
}

}  // namespace vandrel
