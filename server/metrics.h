// What the service counts for GET /metrics, in the Prometheus text format: answers by status and
// kind, those decided but never delivered apart, submissions stored, batch sizes and commit
// latency, and, read when asked, the queue depth, the size of the sender table, the store's health
// and the version.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/answer.h"

namespace vandrel {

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

    // An answer sent whole.
    void answered(AnswerKind answer) {
        answers_[static_cast<std::size_t>(answer)].fetch_add(1, std::memory_order_relaxed);
    }
    // An answer decided but not delivered: the client left before it, or the connection failed
    // or timed out while it was sent.
    void unanswered(AnswerKind answer) {
        unanswered_[static_cast<std::size_t>(answer)].fetch_add(1, std::memory_order_relaxed);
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
    std::array<std::atomic<std::uint64_t>, answerKinds> answers_{};
    std::array<std::atomic<std::uint64_t>, answerKinds> unanswered_{};
    std::atomic<std::uint64_t> stored_{0};
    Histogram batchSizes_;
    Histogram commitSeconds_;
};

// Who may read /metrics, which tells more than the page: loopback, and the addresses given.
// `sender` is the request's sender, so a request through a trusted proxy counts as the client's.
bool metricsAllowed(const std::string& sender, const std::vector<std::string>& allowed);

}  // namespace vandrel
