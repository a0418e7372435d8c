// What the service counts for GET /metrics, in the Prometheus text format: answers by status and
// reason, submissions stored, batch sizes and commit latency, and, read when asked, the queue
// depth, the size of the sender table, the store's health and the version.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// Every kind of answer the service gives; each has its status and a fixed reason label.
enum class AnswerKind : std::size_t {
    Stored,
    KeptBetter,
    Retry,
    RefusedUndecodable,  // 400: the numbers are no record
    RefusedNoName,
    RefusedControlCharacter,
    RefusedScore,     // not a number, beyond single precision, or not above zero
    Blocked,          // 403: the name is blocked
    RateLimited,      // 429
    QueueFull,        // 503: too many submissions wait
    StoreFailed,      // 503: the commit failed
    StoreUnreadable,  // 503: the list or the health check could not be read
    Page,             // 200: the page, JSON, the health check, the metrics
    NotAllowed,       // 403: the metrics asked by an address not allowed to see them
    BadRequest,       // 400: a parameter out of range
    NotFound,         // 404
    WrongMethod,      // 405
    TooLarge,         // 413, 414
    Count
};

// The refusal of a record, from the reason `acceptedEntry` gave.
AnswerKind refusalOf(std::string_view reason);

// The kind of an answer, from its status and body as the router made them.
AnswerKind answerKind(unsigned status, std::string_view body);

// The gauges, read when /metrics is asked.
struct MetricsGauges {
    std::size_t queueDepth = 0;
    std::size_t senders = 0;
    bool storeHealthy = false;
    std::uint64_t storeProbes = 0;
};

class Metrics {
  public:
    explicit Metrics(std::string version);

    void answered(AnswerKind answer) {
        answers_[static_cast<std::size_t>(answer)].fetch_add(1, std::memory_order_relaxed);
    }
    // A committed batch: its size, how many of it were stored, and how long its commit took.
    void committed(std::size_t size, std::size_t stored, double seconds);

    std::string text(const MetricsGauges& gauges) const;

  private:
    struct Histogram {
        explicit Histogram(std::vector<double> bounds);
        void observe(double value);
        std::vector<double> bounds;
        std::vector<std::atomic<std::uint64_t>> counts;  // one per bound, then +Inf
        std::atomic<double> sum{0};
    };

    std::string version_;
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(AnswerKind::Count)> answers_{};
    std::atomic<std::uint64_t> stored_{0};
    Histogram batchSizes_;
    Histogram commitSeconds_;
};

// Who may read /metrics, which tells more than the page: loopback, and the addresses given.
// `sender` is the request's sender, so a request through a trusted proxy counts as the client's.
bool metricsAllowed(const std::string& sender, const std::vector<std::string>& allowed);

}  // namespace vandrel
