/*
 * Gathers the service's counters and histograms with relaxed atomics and renders them, along with
 * gauges passed in at read time, as Prometheus exposition text. Request handling calls answered or
 * unanswered per reply, and the writer calls committed per transaction. text only reads the
 * atomics, so it can run while other threads keep counting; each value is loaded on its own, so
 * one scrape need not reflect a single instant. metricsAllowed decides who may fetch the result.
 */
#include "server/metrics.h"

#include <cstdio>

#include "server/sender.h"

namespace vandrel {
namespace {

// Nine significant digits print the bucket bounds and sums without float noise: 0.0005 prints as
// "0.0005" and 1 as "1".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Each metric family gets its HELP line and then its TYPE line, as the Prometheus text format
// lists them before the samples.
void header(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void sample(std::string& out, const std::string& name, double value) {
    out += name;
    out += ' ';
    out += number(value);
    out += '\n';
}

}  // namespace

// counts has one slot more than bounds: the last slot holds values above every bound, printed as
// le="+Inf".
Metrics::Histogram::Histogram(std::vector<double> b)
    : bounds(std::move(b)), counts(bounds.size() + 1) {}

// The walk stops at the first bound that is not below the value, so a value equal to a bound
// counts in that bound's bucket, matching le ("less or equal"). For example, batch size 3 passes
// bounds 1 and 2 and stops at 4 (slot 2); a size of 300 passes all nine bounds and lands in slot
// 9, the +Inf slot.
void Metrics::Histogram::observe(double value) {
    std::size_t i = 0;
    while (i < bounds.size() && value > bounds[i]) {
        ++i;
    }
    counts[i].fetch_add(1, std::memory_order_relaxed);
    // The sum is an atomic double, so concurrent observers add to it without a lock.
    sum.fetch_add(value, std::memory_order_relaxed);
}

Metrics::Metrics(std::string version)
    : version_(std::move(version)),
      batchSizes_({1, 2, 4, 8, 16, 32, 64, 128, 256}),
      commitSeconds_(
          {0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}) {}

// size feeds the batch histogram and stored only the counter; stored may be smaller than size when
// submissions in the batch change nothing.
void Metrics::committed(std::size_t size, std::size_t stored, double seconds) {
    stored_.fetch_add(stored, std::memory_order_relaxed);
    batchSizes_.observe(static_cast<double>(size));
    commitSeconds_.observe(seconds);
}

std::string Metrics::text(const MetricsGauges& gauges) const {
    std::string out;
    // Prints one line for every AnswerKind index from 0 to answerKinds-1, including kinds that
    // never occurred, so every status/reason pair shows up from the first scrape.
    const auto byKind = [&](const char* name, const char* help, const auto& counts) {
        header(out, name, "counter", help);
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const auto kind = static_cast<AnswerKind>(i);
            out += std::string(name) + "{status=\"" + std::to_string(statusOf(kind)) +
                   "\",reason=\"" + std::string(labelOf(kind)) + "\"} " +
                   std::to_string(counts[i].load(std::memory_order_relaxed)) + "\n";
        }
    };
    byKind("vandrel_highscores_answers_total", "Answers sent, by HTTP status and kind.", answers_);
    byKind("vandrel_highscores_unanswered_total",
           "Answers decided but not delivered: the client left before them, or the connection "
           "failed or timed out while they were sent.",
           unanswered_);
    header(out, "vandrel_highscores_submissions_stored_total", "counter",
           "Submissions stored: a new entry or a better score of its name.");
    sample(out, "vandrel_highscores_submissions_stored_total",
           static_cast<double>(stored_.load(std::memory_order_relaxed)));

    const auto histogram = [&](const char* name, const char* help, const Histogram& h) {
        header(out, name, "histogram", help);
        std::uint64_t cumulative = 0;
        // Buckets are printed cumulatively, as the format requires: with per-slot counts 2, 0 and
        // 5, the lines read 2, 2 and 7.
        for (std::size_t i = 0; i <= h.bounds.size(); ++i) {
            cumulative += h.counts[i].load(std::memory_order_relaxed);
            out += std::string(name) + "_bucket{le=\"" +
                   (i < h.bounds.size() ? number(h.bounds[i]) : "+Inf") + "\"} " +
                   std::to_string(cumulative) + "\n";
        }
        sample(out, std::string(name) + "_sum", h.sum.load(std::memory_order_relaxed));
        // _count is the running total after the +Inf slot, so within one scrape it always equals
        // the last bucket line, even while observe runs concurrently.
        sample(out, std::string(name) + "_count", static_cast<double>(cumulative));
    };
    histogram("vandrel_highscores_batch_size", "Submissions per committed transaction.",
              batchSizes_);
    histogram("vandrel_highscores_commit_duration_seconds",
              "Time from the start of a batch's transaction to its commit.", commitSeconds_);

    header(out, "vandrel_highscores_queue_depth", "gauge", "Submissions waiting for the writer.");
    sample(out, "vandrel_highscores_queue_depth", static_cast<double>(gauges.queueDepth));
    header(out, "vandrel_highscores_senders", "gauge", "Senders in the rate limit's table.");
    sample(out, "vandrel_highscores_senders", static_cast<double>(gauges.senders));
    header(out, "vandrel_highscores_store_up", "gauge",
           "1 when the database answered the last health check, 0 otherwise.");
    sample(out, "vandrel_highscores_store_up", gauges.storeHealthy ? 1 : 0);
    header(out, "vandrel_highscores_store_probes_total", "counter",
           "Writes that change nothing, made after a quiet spell to learn whether a submission "
           "would be stored.");
    sample(out, "vandrel_highscores_store_probes_total", static_cast<double>(gauges.storeProbes));
    header(out, "vandrel_highscores_build_info", "gauge", "The version, as a label.");
    out += "vandrel_highscores_build_info{version=\"" + version_ + "\"} 1\n";
    return out;
}

bool metricsAllowed(const std::string& sender, const std::vector<std::string>& allowed) {
    // Loopback is recognised by its text: "::1" or any address beginning with "127.". Any other
    // sender must match an entry of `allowed` exactly as a string.
    if (sender == "::1" || sender.starts_with("127.")) {
        return true;
    }
    for (const std::string& address : allowed) {
        if (address == sender) {
            return true;
        }
    }
    return false;
}

}  // namespace vandrel
