// Submissions per second and latency of the highscore list on loopback: keep-alive clients send
// unique submissions for a bounded time to the same library's bare handler (answers 200, stores
// nothing), to SQLite, and to PostgreSQL when VANDREL_BENCH_POSTGRESQL names a server. Afterwards
// the rows are counted: every submission answered 200 must be there. Then reads: the page of the
// full list against a plain 404 of the same process. A benchmark, not a test.
//
// usage: highscores_bench [SECONDS] [CLIENTS]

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
#include <functional>
#include <memory>
#include <optional>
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

// One service per store (the bare handler for a null one), the clients spread over them.
Result measure(const std::string& mode, const std::vector<HighscoreStore*>& stores, double seconds,
               int clients, const Asking& asking = submissions()) {
    std::vector<std::unique_ptr<HighscoreService>> services;
    std::vector<std::string> bases;
    for (HighscoreStore* store : stores) {
        ServiceSettings settings{.listen = "127.0.0.1:0",
                                 .submissionsPerMinute = 1e9,
                                 .connectionLimit = 4096,
                                 .perAddressLimit = 4096,
                                 .bare = store == nullptr,
                                 .log = [](Severity, const std::string&) {}};
        services.push_back(std::make_unique<HighscoreService>(store, settings));
        bases.push_back("http://" + services.back()->address());
    }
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
    for (const auto& service : services) {
        service->stop();
    }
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

    // Reads come from the snapshot the writer keeps: the page of a full list should cost about
    // what a plain answer of the same process costs. A later page is read through the store.
    const Asking page{[] { return std::string("/"); }, 200};
    const Asking plain{[] { return std::string("/nothing"); }, 404};
    const Asking second{[] { return std::string("/?page=2"); }, 200};
    std::vector<double> pages, plains, seconds2;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [asking, rates] : {std::pair{&page, &pages}, std::pair{&plain, &plains},
                                            std::pair{&second, &seconds2}}) {
            const Result r = measure("reads", {sqlite.get()}, seconds, clients, *asking);
            rates->push_back(static_cast<double>(r.answered) / r.seconds);
            if (r.failed > 0) {
                std::printf("  %zu reads were not answered as expected\n", r.failed);
            }
        }
    }
    std::printf(
        "\n%-13s %14s\n%-13s %14.0f\n%-13s %14.0f\n%-13s %14.0f\nread ratio (GET / against a "
        "404): %.2f; GET /?page=2 against a 404: %.2f\n",
        "", "requests/s", "GET / (page)", median(pages), "GET /nothing", median(plains),
        "GET /?page=2", median(seconds2), median(pages) / median(plains),
        median(seconds2) / median(plains));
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
