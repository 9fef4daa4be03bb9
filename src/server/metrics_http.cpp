/*
 * Serves the metrics over plain HTTP on asio. metricsHttpOpen parses and binds the address, and
 * metricsHttpStart starts an accept loop that re-arms itself. Each connection becomes a
 * MetricsScrape kept in h.scrapes under its id, with a deadline timer. Its bytes are read up to
 * the blank line that ends the request head, answered with h.body for GET /metrics or with a 404,
 * then closed by finish. Handlers hold h by reference and the scrape by shared_ptr, so h must
 * outlive every pending handler, and a scrape lives until its last handler has run.
 */
#include "server/metrics_http.h"

#include <array>
#include <cstdlib>

#include <asio.hpp>

#include "server/log.h"

using asio::ip::tcp;

struct MetricsScrape {
    explicit MetricsScrape(tcp::socket s) : sock(std::move(s)), timer(sock.get_executor()) {}
    uint64_t id = 0;
    tcp::socket sock;
    asio::steady_timer timer;
    std::array<char, 1024> chunk;
    std::string request;
    std::string answer;
};

namespace {

typedef std::shared_ptr<MetricsScrape> ScrapePtr;

const char kHeadEnd[] = "\r\n\r\n";
const char kMetricsPath[] = "/metrics";
const char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";
const long kMaxPort = 65535;

// Called by whichever ends first, the timer or the read and write, and maybe again by the other.
// The error_code overloads keep a second close from throwing, and erasing an id already gone does
// nothing.
void finish(MetricsHttp& h, const ScrapePtr& s) {
    std::error_code ec;
    s->timer.cancel();
    s->sock.shutdown(tcp::socket::shutdown_both, ec);
    s->sock.close(ec);
    h.scrapes.erase(s->id);
}

std::string response(const char* status, const char* type, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The reply is kept in s->answer so its bytes outlive the asynchronous write; the write's result
// is not looked at, and the scrape ends either way.
void answer(MetricsHttp& h, const ScrapePtr& s) {
    if (metricsRequestWanted(s->request) && h.body)
        s->answer = response("200 OK", kContentType, h.body());
    else
        s->answer = response("404 Not Found", "text/plain; charset=utf-8", "Not found: try GET /metrics\n");
    asio::async_write(s->sock, asio::buffer(s->answer), [&h, s](std::error_code, size_t) { finish(h, s); });
}

void readMore(MetricsHttp& h, const ScrapePtr& s) {
    s->sock.async_read_some(asio::buffer(s->chunk), [&h, s](std::error_code ec, size_t got) {
        if (ec || !s->sock.is_open()) {
            finish(h, s);
            return;
        }
        s->request.append(s->chunk.data(), got);
        // The whole accumulated request is searched, so a head end split across two reads is still
        // found; the size cap is checked only when it is not.
        if (s->request.find(kHeadEnd) != std::string::npos) {
            answer(h, s);
            return;
        }
        if (s->request.size() > kMetricsMaxRequest) {
            finish(h, s);
            return;
        }
        readMore(h, s);
    });
}

void acceptNext(MetricsHttp& h) {
    h.acceptor.async_accept([&h](std::error_code ec, tcp::socket sock) {
        if (h.stopping) return;
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            logError("Metrics: accept failed: %s", ec.message().c_str());
            acceptNext(h);
            return;
        }
        // Beyond kMetricsMaxScrapes open scrapes, a connection is accepted and closed at once, and
        // accepting goes on.
        if (h.scrapes.size() >= static_cast<size_t>(kMetricsMaxScrapes)) {
            std::error_code ignored;
            sock.close(ignored);
            acceptNext(h);
            return;
        }
        ScrapePtr s = std::make_shared<MetricsScrape>(std::move(sock));
        s->id = h.nextId++;
        h.scrapes[s->id] = s;
        s->timer.expires_after(std::chrono::milliseconds(kMetricsTimeoutMs));
        // A cancel from finish gives an error here and is ignored; only a real expiry closes the
        // scrape.
        s->timer.async_wait([&h, s](std::error_code e) {
            if (!e) finish(h, s);
        });
        readMore(h, s);
        acceptNext(h);
    });
}

}  // namespace

// The last colon splits host from port, so "[::1]:9100" gives host ::1, while "::1:9100" without
// brackets is refused. The host must be a numeric address, so a name such as localhost fails
// make_address. The port's first character must be a digit, which refuses "+80", " 80" and "-1",
// and the end check refuses "80x".
bool metricsParseAddress(const std::string& text, std::string& host, int& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    std::string h = text.substr(0, colon);
    if (h.front() == '[') {
        if (h.size() < 3 || h.back() != ']') return false;
        h = h.substr(1, h.size() - 2);
    } else if (h.find(':') != std::string::npos) {
        return false;   // IPv6 goes in brackets
    }
    std::error_code ec;
    asio::ip::make_address(h, ec);
    if (ec) return false;
    const std::string p = text.substr(colon + 1);
    char* end = nullptr;
    long v = strtol(p.c_str(), &end, 10);
    if (*end != 0 || p[0] < '0' || p[0] > '9' || v < 0 || v > kMaxPort) return false;
    host = h;
    port = static_cast<int>(v);
    return true;
}

// Only the first line counts: "GET /metrics?x=1 HTTP/1.1" is wanted, while HEAD, POST or a target
// of "/metrics/" are not.
bool metricsRequestWanted(const std::string& head) {
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    const std::string get = "GET ";
    if (first.compare(0, get.size(), get) != 0) return false;
    size_t pathEnd = first.find(' ', get.size());
    if (pathEnd == std::string::npos) return false;
    std::string target = first.substr(get.size(), pathEnd - get.size());
    // Prometheus may add parameters; they change nothing here.
    target = target.substr(0, target.find('?'));
    return target == kMetricsPath && first.compare(pathEnd + 1, 5, "HTTP/") == 0;
}

bool metricsHttpOpen(MetricsHttp& h, const std::string& address, std::string& error) {
    std::string host;
    int port = 0;
    if (!metricsParseAddress(address, host, port)) {
        error = "not HOST:PORT: " + address;
        return false;
    }
    std::error_code ec;
    tcp::endpoint ep(asio::ip::make_address(host, ec), static_cast<unsigned short>(port));
    // Each step runs only when the ones before it succeeded, so error carries the first failure.
    if (!ec) h.acceptor.open(ep.protocol(), ec);
    if (!ec) h.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) h.acceptor.bind(ep, ec);
    if (!ec) h.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

void metricsHttpStart(MetricsHttp& h) {
    if (h.acceptor.is_open()) acceptNext(h);
}

void metricsHttpStop(MetricsHttp& h) {
    // Set before the close, so the accept handler that then completes does not re-arm. The scrapes
    // are swapped out first, so the finish calls from their aborted handlers erase from an empty
    // map.
    h.stopping = true;
    std::error_code ec;
    h.acceptor.close(ec);
    std::map<uint64_t, ScrapePtr> all;
    all.swap(h.scrapes);
    for (auto& kv : all) {
        kv.second->timer.cancel();
        kv.second->sock.close(ec);
    }
}
