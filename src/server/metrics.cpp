/*
 * Holds the metrics' label names, the histograms' bucket bounds and the one shared Metrics, and
 * renders them for a scrape. metrics() builds the set on its first call and ties each histogram to
 * its bounds. After that any thread adds to it through relaxed atomic increments in
 * histogramObserve, countSignIn and countRefusal. metricsText reads each atomic once and writes
 * the Prometheus text format: a HELP and TYPE head per family, one sample line per label value,
 * and histograms as cumulative buckets with _sum and _count.
 */
#include "server/metrics.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

// Each name table is indexed by its enum, so its order must follow the enum's; a swapped entry
// labels another state's numbers.
const char* const kConnStateName[kConnStateCount] = {"handshake", "signed_out", "signing_in",
                                                     "signed_in", "in_game",    "closing"};
const char* const kSignInKindName[kSignInKindCount] = {"login", "register"};
const char* const kSignInResultName[kSignInResultCount] = {"ok",          "wrong",     "taken", "invalid",
                                                           "unavailable", "throttled", "busy",  "failed"};
const char* const kLimitName[kLimitCount] = {"per_address",        "total",
                                             "accept_rate",        "handshake_rate",
                                             "chat_rate",          "move_rate",
                                             "line_size",          "handshake_deadline",
                                             "signin_deadline",    "line_deadline"};
const char* const kDbOpName[kDbOpCount] = {"load_progress", "credit",     "buy",
                                           "read_verifier", "name_taken", "add_user"};

namespace {

// Histogram sums are kept as whole nanoseconds, so a plain integer atomic can add them.
const double kNsPerSecond = 1e9;

// A password check takes about a second at the shipped work; a wait of
// many seconds is a queue that does not keep up.
const double kHashWaitBounds[] = {0.001, 0.005, 0.01, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
// A tick is 1/30 s: its work should be a small part of that.
const double kTickDurationBounds[] = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.02, 0.033, 0.1};
const double kTickLatenessBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.02, 0.033, 0.1, 0.25, 1};
// A PostgreSQL call is given up after kStoreCallMs (1.5 s).
const double kDbBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};

// A histogram with N bounds uses N+1 counts, the last for +Inf, so N may be at most kMaxBuckets.
// Only the pointer is kept, which holds because the bound arrays have static storage.
template <size_t N>
void setBounds(Histogram& h, const double (&bounds)[N]) {
    static_assert(N <= kMaxBuckets, "more bounds than buckets");
    h.bounds = bounds;
    h.boundCount = static_cast<int>(N);
}

// Runs once, from the static initialisation in metrics(), which C++ makes thread-safe, so no
// thread can observe into a histogram before its bounds are set.
Metrics& made() {
    static Metrics m;
    setBounds(m.hashWait, kHashWaitBounds);
    setBounds(m.tickDuration, kTickDurationBounds);
    setBounds(m.tickLateness, kTickLatenessBounds);
    for (Histogram& h : m.db) setBounds(h, kDbBounds);
    return m;
}

void line(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Formats into a fixed buffer; vsnprintf cuts anything past 511 bytes, and the line feed is added
// after.
void line(std::string& out, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += buf;
    out += '\n';
}

void head(std::string& out, const char* name, const char* type, const char* help) {
    line(out, "# HELP %s %s", name, help);
    line(out, "# TYPE %s %s", name, type);
}

// Relaxed loads are enough because each number stands alone; a scrape may see counters from
// slightly different moments.
uint64_t load(const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); }

void counter(std::string& out, const char* name, const char* help, const std::atomic<uint64_t>& v) {
    head(out, name, "counter", help);
    line(out, "%s %" PRIu64, name, load(v));
}

void gauge(std::string& out, const char* name, const char* help, int64_t v) {
    head(out, name, "gauge", help);
    line(out, "%s %" PRId64, name, v);
}

// One histogram's series; labels is "" or `key="value",`.
void histogramSeries(std::string& out, const char* name, const std::string& labels, const Histogram& h) {
    // Buckets are stored one by one but shown cumulatively. With bounds {0.1, 1} and counts {2, 3,
    // 1}, le=0.1 shows 2, le=1 shows 5, +Inf shows 6, and _count is that same 6.
    uint64_t cumulative = 0;
    for (int i = 0; i < h.boundCount; i++) {
        cumulative += load(h.counts[i]);
        line(out, "%s_bucket{%sle=\"%g\"} %" PRIu64, name, labels.c_str(), h.bounds[i], cumulative);
    }
    cumulative += load(h.counts[h.boundCount]);
    line(out, "%s_bucket{%sle=\"+Inf\"} %" PRIu64, name, labels.c_str(), cumulative);
    // The trailing comma of labels is cut for _sum and _count, so operation="buy", becomes
    // {operation="buy"}; with no labels these lines take no braces.
    std::string bare = labels.empty() ? "" : "{" + labels.substr(0, labels.size() - 1) + "}";
    line(out, "%s_sum%s %.9f", name, bare.c_str(), static_cast<double>(load(h.sumNs)) / kNsPerSecond);
    line(out, "%s_count%s %" PRIu64, name, bare.c_str(), cumulative);
}

}  // namespace

Metrics& metrics() {
    static Metrics& m = made();
    return m;
}

// Goes to the first bucket whose bound is at or above the value, so a value equal to a bound
// counts in that bucket. With the tick bounds, 0.02 lands at 0.02 and 0.05 at 0.1, and anything
// past 0.1 goes to the last count. Negative times count as zero, and the sum drops fractions of a
// nanosecond.
void histogramObserve(Histogram& h, double seconds) {
    if (seconds < 0) seconds = 0;
    int i = 0;
    while (i < h.boundCount && seconds > h.bounds[i]) i++;
    h.counts[i].fetch_add(1, std::memory_order_relaxed);
    h.sumNs.fetch_add(static_cast<uint64_t>(seconds * kNsPerSecond), std::memory_order_relaxed);
}

void histogramSince(Histogram& h, MetricsClock::time_point start) {
    histogramObserve(h, std::chrono::duration<double>(MetricsClock::now() - start).count());
}

void countSignIn(SignInKind kind, SignInResult result) {
    metrics().signIns[kind][result].fetch_add(1, std::memory_order_relaxed);
}

void countRefusal(LimitKind limit) { metrics().refusals[limit].fetch_add(1, std::memory_order_relaxed); }

// Every label combination gets a line even at zero, so all series exist from the first scrape: 2
// kinds by 8 results give 16 sign-in lines. Gauges come from g, the loop's count; counters and
// histograms come from m.
std::string metricsText(const Metrics& m, const MetricsGauges& g) {
    std::string out;
    head(out, "brakvel_connections", "gauge", "Open client connections by state.");
    for (int s = 0; s < kConnStateCount; s++)
        line(out, "brakvel_connections{state=\"%s\"} %" PRId64, kConnStateName[s], g.connections[s]);
    gauge(out, "brakvel_players", "Players signed in on this server.", g.players);
    gauge(out, "brakvel_rooms", "Rooms open.", g.rooms);

    head(out, "brakvel_sign_ins_total", "counter", "Sign-ins and registrations by how they ended.");
    for (int k = 0; k < kSignInKindCount; k++)
        for (int r = 0; r < kSignInResultCount; r++)
            line(out, "brakvel_sign_ins_total{kind=\"%s\",result=\"%s\"} %" PRIu64, kSignInKindName[k],
                 kSignInResultName[r], load(m.signIns[k][r]));
    head(out, "brakvel_refusals_total", "counter", "Connections refused or closed, and messages refused, by limit.");
    for (int l = 0; l < kLimitCount; l++)
        line(out, "brakvel_refusals_total{limit=\"%s\"} %" PRIu64, kLimitName[l], load(m.refusals[l]));

    counter(out, "brakvel_messages_received_total", "Lines received from clients.", m.messagesIn);
    counter(out, "brakvel_messages_sent_total", "Lines queued to clients.", m.messagesOut);
    counter(out, "brakvel_received_bytes_total", "Bytes read from clients.", m.bytesIn);
    counter(out, "brakvel_sent_bytes_total", "Bytes written to clients.", m.bytesOut);
    counter(out, "brakvel_send_queue_drops_total", "Clients dropped for a full send queue.", m.sendQueueDrops);

    gauge(out, "brakvel_hash_queue_depth", "Password checks waiting for a hashing worker.",
          m.hashQueue.load(std::memory_order_relaxed));
    head(out, "brakvel_hash_queue_wait_seconds", "histogram", "Time a password check waited for a worker.");
    histogramSeries(out, "brakvel_hash_queue_wait_seconds", "", m.hashWait);
    head(out, "brakvel_room_tick_duration_seconds", "histogram", "Time the rooms' tick took.");
    histogramSeries(out, "brakvel_room_tick_duration_seconds", "", m.tickDuration);
    head(out, "brakvel_room_tick_lateness_seconds", "histogram", "How late a rooms' tick ran after its time.");
    histogramSeries(out, "brakvel_room_tick_lateness_seconds", "", m.tickLateness);
    head(out, "brakvel_database_duration_seconds", "histogram", "Time a database call took, by operation.");
    // One head for the whole family, then six series told apart by their operation label.
    for (int op = 0; op < kDbOpCount; op++)
        histogramSeries(out, "brakvel_database_duration_seconds", std::string("operation=\"") + kDbOpName[op] + "\",",
                        m.db[op]);
    return out;
}
