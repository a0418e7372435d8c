// Submissions per second and latency of the highscore list on loopback: keep-alive clients send
// unique submissions for a bounded time to the same library's bare handler (answers 200, stores
// nothing), to SQLite, and to PostgreSQL when VANDREL_BENCH_POSTGRESQL names a server. Afterwards
// the rows are counted: every submission answered 200 must be there. Then reads, on a SQLite list
// of VANDREL_BENCH_READ_ENTRIES entries (1,000,000): the time until the service is ready and the
// memory its list takes, then the first page, a deep page, a page past the last, a name's place
// and a search against a plain 404 of the same process. A benchmark, not a test.
//
// usage: highscores_bench [SECONDS] [CLIENTS] [ROUNDS]

#include <curl/curl.h>

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cipher/cipher.h"
#include "server/http/service.h"
#include "server/store/highscore_store.h"
#include "submission/submission.h"

namespace vandrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int clientThreads = 4;
constexpr int clientNice = 10;

struct Result {
    std::string mode;
    std::size_t answered = 0;  // 200
    std::size_t failed = 0;    // anything else, or no answer
    double seconds = 0;
    double p50 = 0, p99 = 0;  // milliseconds
    double cpuSeconds = 0;    // of the whole process, clients included
    std::size_t rows = 0;     // rows the run added
};

// Names never repeat within a run nor between runs close in time: each submission is a new
// record, so that every one answered 200 must be a row of its own.
std::string uniqueName() {
    static constexpr char digits[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static std::atomic<std::uint64_t> next{static_cast<std::uint64_t>(
        std::chrono::system_clock::now().time_since_epoch() / std::chrono::microseconds(1))};
    std::uint64_t count = next++;
    std::string name;
    do {
        name += digits[count % 62];
        count /= 62;
    } while (count > 0);
    return name;  // at most 10 characters for the next few centuries
}

size_t discard(char*, size_t, size_t size, void*) {
    return size;
}

// What the clients ask for: the next target, and the status that counts as answered.
struct Asking {
    std::function<std::string()> target;
    long status = 200;
};

Asking submissions() {
    return {[] {
                return std::string(defaultRoute) +
                       WebCrypt(submissionRecord(uniqueName(), "250", "3"));
            },
            200};
}

std::unique_ptr<HighscoreService> serve(HighscoreStore* store) {
    return std::make_unique<HighscoreService>(
        store, ServiceSettings{.listen = "127.0.0.1:0",
                               .submissionsPerMinute = 1e9,
                               .connectionLimit = 4096,
                               .perAddressLimit = 4096,
                               .bare = store == nullptr,
                               .log = [](Severity, const std::string&) {}});
}

// The clients against services that run already, spread over them.
Result measureOn(const std::string& mode, const std::vector<std::string>& bases, double seconds,
                 int clients, const Asking& asking);

// One service per store (the bare handler for a null one), the clients spread over them.
Result measure(const std::string& mode, const std::vector<HighscoreStore*>& stores, double seconds,
               int clients, const Asking& asking = submissions()) {
    std::vector<std::unique_ptr<HighscoreService>> services;
    std::vector<std::string> bases;
    for (HighscoreStore* store : stores) {
        services.push_back(serve(store));
        bases.push_back("http://" + services.back()->address());
    }
    Result result = measureOn(mode, bases, seconds, clients, asking);
    for (const auto& service : services) {
        service->stop();
    }
    return result;
}

Result measureOn(const std::string& mode, const std::vector<std::string>& bases, double seconds,
                 int clients, const Asking& asking) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds));
    // A few threads, each driving its share of the connections through one curl multi handle,
    // so that the clients take little of the machine's CPU away from the service.
    const int threadCount = std::min(clients, clientThreads);
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threadCount));
    std::vector<std::size_t> failures(static_cast<std::size_t>(threadCount));
    rusage usageBefore{};
    getrusage(RUSAGE_SELF, &usageBefore);
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // The clients stand for players elsewhere: they yield the CPU to the service.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), clientNice);
            struct Client {
                CURL* curl;
                const std::string* base;
                std::string url;
                Clock::time_point sent;
            };
            CURLM* multi = curl_multi_init();
            std::vector<Client> mine;
            for (int c = t; c < clients; c += threadCount) {
                mine.push_back(
                    {curl_easy_init(), &bases[static_cast<std::size_t>(c) % bases.size()], {}, {}});
            }
            const auto send = [&](Client& client) {
                client.url = *client.base + asking.target();
                curl_easy_setopt(client.curl, CURLOPT_URL, client.url.c_str());
                client.sent = Clock::now();
                curl_multi_add_handle(multi, client.curl);
            };
            for (Client& client : mine) {
                curl_easy_setopt(client.curl, CURLOPT_WRITEFUNCTION, discard);
                curl_easy_setopt(client.curl, CURLOPT_TIMEOUT_MS, 30000L);
                curl_easy_setopt(client.curl, CURLOPT_NOSIGNAL, 1L);
                curl_easy_setopt(client.curl, CURLOPT_PRIVATE, &client);
                send(client);
            }
            int running = static_cast<int>(mine.size());
            while (running > 0) {
                curl_multi_perform(multi, &running);
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                    if (message->msg != CURLMSG_DONE) {
                        continue;
                    }
                    Client* client = nullptr;
                    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &client);
                    long status = 0;
                    if (message->data.result == CURLE_OK) {
                        curl_easy_getinfo(client->curl, CURLINFO_RESPONSE_CODE, &status);
                    }
                    const auto now = Clock::now();
                    if (status == asking.status) {
                        latencies[static_cast<std::size_t>(t)].push_back(
                            std::chrono::duration<double, std::milli>(now - client->sent).count());
                    } else {
                        ++failures[static_cast<std::size_t>(t)];
                    }
                    curl_multi_remove_handle(multi, client->curl);
                    if (now < until) {
                        send(*client);
                        ++running;
                    }
                }
                if (running > 0) {
                    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
                }
            }
            for (Client& client : mine) {
                curl_easy_cleanup(client.curl);
            }
            curl_multi_cleanup(multi);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    Result result{.mode = mode};
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    rusage usageAfter{};
    getrusage(RUSAGE_SELF, &usageAfter);
    const auto cpu = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    result.cpuSeconds = cpu(usageAfter) - cpu(usageBefore);
    std::vector<double> all;
    for (std::size_t c = 0; c < latencies.size(); ++c) {
        all.insert(all.end(), latencies[c].begin(), latencies[c].end());
        result.failed += failures[c];
    }
    result.answered = all.size();
    std::ranges::sort(all);
    if (!all.empty()) {
        result.p50 = all[all.size() / 2];
        result.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return result;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::string readName(std::size_t i) {
    char name[24];
    std::snprintf(name, sizeof name, "R%07zu", i);
    return name;
}

// A list of `count` entries with distinct names and scores spread over the list, stored through
// the store in large transactions.
void fill(HighscoreStore& store, std::size_t count) {
    std::vector<Entry> batch;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t score = (i * 7919) % 1000003 + 1;
        batch.push_back({.name = readName(i),
                         .scoreText = std::to_string(score),
                         .score = static_cast<double>(score),
                         .extra = "3",
                         .record = readName(i),
                         .receivedAt = 1800000000});
        if (batch.size() == 10000 || i + 1 == count) {
            store.store(batch);
            batch.clear();
        }
    }
}

long statusOf(const std::string& url) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_easy_cleanup(curl);
    return status;
}

// Reads of a list of `count` entries, each kind against a plain 404 of the same process.
void measureReads(const std::filesystem::path& folder, std::size_t count, double seconds,
                  int clients, int rounds) {
    std::unique_ptr<HighscoreStore> store = openStore("sqlite:" + (folder / "read.db").string());
    const auto filling = Clock::now();
    fill(*store, count);
    std::printf("\nreads on a SQLite list of %zu entries (filled in %.1f s)\n", count,
                std::chrono::duration<double>(Clock::now() - filling).count());
    const std::size_t before = residentBytes();
    const auto starting = Clock::now();
    std::unique_ptr<HighscoreService> service = serve(store.get());
    const std::string base = "http://" + service->address();
    while (statusOf(base + "/healthz") != 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double ready = std::chrono::duration<double>(Clock::now() - starting).count();
    const double perEntry =
        static_cast<double>(residentBytes() - std::min(before, residentBytes())) /
        static_cast<double>(std::max<std::size_t>(1, count));
    std::printf(
        "ready (/healthz 200) after %.2f s; the service's memory grew by %.0f bytes an "
        "entry\n",
        ready, perEntry);
    const std::size_t pages = (count + 99) / 100;
    const auto pick = [](std::size_t from, std::size_t below) {
        thread_local std::mt19937_64 random(std::random_device{}());
        return from + random() % std::max<std::size_t>(1, below - from);
    };
    struct Read {
        const char* name;
        Asking asking;
        std::vector<double> rates{};
    };
    std::vector<Read> reads = {
        {"GET /nothing", {[] { return std::string("/nothing"); }, 404}},
        {"first page", {[] { return std::string("/"); }, 200}},
        {"deep page",
         {[&] { return "/?page=" + std::to_string(pick(2, pages + 1)); }, count > 100 ? 200 : 404}},
        {"past the last", {[&] { return "/?page=" + std::to_string(pages + 1); }, 404}},
        {"rank", {[&] { return "/api/rank?name=" + readName(pick(0, count)); }, 200}},
        {"search", {[&] { return "/?name=" + readName(pick(0, count)); }, 200}},
    };
    for (int round = 0; round < rounds; ++round) {
        for (Read& read : reads) {
            const Result r = measureOn("reads", {base}, seconds, clients, read.asking);
            read.rates.push_back(static_cast<double>(r.answered) / r.seconds);
            if (r.failed > 0) {
                std::printf("  %zu reads of %s were not answered as expected\n", r.failed,
                            read.name);
            }
        }
    }
    service->stop();
    const double plain = median(reads.front().rates);
    std::printf("%-14s %14s %8s\n", "", "requests/s", "vs 404");
    for (const Read& read : reads) {
        std::printf("%-14s %14.0f %8.2f\n", read.name, median(read.rates),
                    median(read.rates) / plain);
    }
}

int run(int argc, char* argv[]) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 128;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (seconds <= 0 || seconds > 600 || clients < 1 || clients > 1000 || rounds < 1 ||
        rounds > 100) {
        std::fprintf(stderr,
                     "usage: highscores_bench [SECONDS (at most 600)] [CLIENTS] [ROUNDS]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);  // the clients set no handler of their own per request
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const StoreRules rules{};  // the service's own default: the best entry per name
    const auto folder =
        std::filesystem::temp_directory_path() / ("vandrel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    // A mode: the services it runs (their stores; null for the bare handler). Two instances
    // share one PostgreSQL database, as behind a load balancer.
    struct Mode {
        std::string name;
        std::vector<HighscoreStore*> stores;
        std::size_t missing = 0;  // answered 200 but not a row
        std::vector<Result> results{};
    };
    std::unique_ptr<HighscoreStore> sqlite =
        openStore("sqlite:" + (folder / "bench.db").string(), rules);
    std::unique_ptr<HighscoreStore> postgresql, postgresqlSecond;
    if (const char* address = std::getenv("VANDREL_BENCH_POSTGRESQL")) {
        postgresql = openStore(address, rules);
        postgresqlSecond = openStore(address, rules);
    }
    std::vector<Mode> modes;
    modes.push_back({"bare handler", {nullptr}});
    modes.push_back({"SQLite", {sqlite.get()}});
    if (postgresql) {
        modes.push_back({"PostgreSQL", {postgresql.get()}});
        modes.push_back({"PostgreSQL x2", {postgresql.get(), postgresqlSecond.get()}});
    }
    // VANDREL_BENCH_MODES="SQLite,PostgreSQL" keeps only those modes (and the bare handler, the
    // measure of the rest), e.g. to profile one of them.
    if (const char* only = std::getenv("VANDREL_BENCH_MODES")) {
        const std::string wanted = std::string(",") + only + ",";
        std::erase_if(modes, [&](const Mode& mode) {
            return mode.stores.front() != nullptr &&
                   wanted.find("," + mode.name + ",") == std::string::npos;
        });
    }
    std::printf("%d keep-alive clients on loopback, %d rounds of %.0f s per mode, taken in turn\n",
                clients, rounds, seconds);
    std::fflush(stdout);
    // The modes take turns, so that a change in the machine's load falls on all of them. Rows
    // are counted around each run, since two modes may share a database.
    for (int round = 0; round < rounds; ++round) {
        for (Mode& mode : modes) {
            HighscoreStore* counted = mode.stores.front();
            const std::size_t before = counted ? counted->count() : 0;
            mode.results.push_back(measure(mode.name, mode.stores, seconds, clients));
            if (counted) {
                const std::size_t rows = counted->count() - before;
                const std::size_t answered = mode.results.back().answered;
                mode.missing += answered > rows ? answered - rows : 0;
                mode.results.back().rows = rows;
            }
        }
    }

    std::printf("%-13s %14s %9s %9s %8s %9s %10s %9s %8s\n", "", "submissions/s", "p50 ms",
                "p99 ms", "vs bare", "CPU us", "answered", "rows", "missing");
    double floor = 0;
    int status = 0;
    for (Mode& mode : modes) {
        std::vector<double> rates, p50s, p99s, cpus;
        std::size_t answered = 0, failed = 0;
        for (const Result& r : mode.results) {
            rates.push_back(static_cast<double>(r.answered) / r.seconds);
            p50s.push_back(r.p50);
            p99s.push_back(r.p99);
            cpus.push_back(r.cpuSeconds * 1e6 /
                           static_cast<double>(std::max<std::size_t>(1, r.answered)));
            answered += r.answered;
            failed += r.failed;
        }
        const double rate = median(rates);
        floor = floor == 0 ? rate : floor;
        const bool stores = mode.stores.front() != nullptr;
        std::size_t counted = 0;
        for (const Result& r : mode.results) {
            counted += r.rows;
        }
        const long missing = static_cast<long>(mode.missing);
        std::printf("%-13s %14.0f %9.2f %9.2f %8.2f %9.1f %10zu %9s %8s\n", mode.name.c_str(), rate,
                    median(p50s), median(p99s), rate / floor, median(cpus), answered,
                    stores ? std::to_string(counted).c_str() : "-",
                    stores ? std::to_string(missing).c_str() : "-");
        if (failed > 0) {
            std::printf("  %zu requests were not answered 200\n", failed);
        }
        if (missing != 0) {
            status = 1;
        }
    }
    if (status != 0) {
        std::printf("rows are missing: answered 200 but not stored\n");
    }

    // Reads come from the list in memory that the writer keeps: any page and any place should
    // cost about what a plain answer of the same process costs, however long the list.
    std::size_t readEntries = 1000000;
    if (const char* entries = std::getenv("VANDREL_BENCH_READ_ENTRIES")) {
        readEntries = static_cast<std::size_t>(std::strtoull(entries, nullptr, 10));
    }
    if (readEntries > 0) {
        measureReads(folder, readEntries, seconds, clients, rounds);
    }
    modes.clear();
    sqlite.reset();
    postgresql.reset();
    postgresqlSecond.reset();
    std::filesystem::remove_all(folder);
    curl_global_cleanup();
    return status;
}

}  // namespace
}  // namespace vandrel

int main(int argc, char* argv[]) {
    return vandrel::run(argc, argv);
}
