// The metrics endpoint (--metrics ADDRESS:PORT): plain HTTP on its own
// listener in the server's event loop. GET /metrics answers with the text
// the body function writes at that moment; anything else is 404. A scrape
// is bounded in request size, in time and in how many run at once, and
// never blocks the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

const size_t kMetricsMaxRequest = 8192;   // bytes up to the blank line; more and the scrape is closed
const int kMetricsTimeoutMs = 5000;       // for the whole request and answer
const int kMetricsMaxScrapes = 8;         // at once; more are closed unanswered

struct MetricsScrape;

struct MetricsHttp {
    explicit MetricsHttp(asio::io_context& io) : acceptor(io) {}
    asio::ip::tcp::acceptor acceptor;
    std::function<std::string()> body;
    std::map<uint64_t, std::shared_ptr<MetricsScrape>> scrapes;
    uint64_t nextId = 1;
    bool stopping = false;
};

// "HOST:PORT", IPv6 in brackets ("[::1]:9108"); false when it is not.
bool metricsParseAddress(const std::string& text, std::string& host, int& port);

// Binds the listener; false with the reason when it cannot.
bool metricsHttpOpen(MetricsHttp& h, const std::string& address, std::string& error);
void metricsHttpStart(MetricsHttp& h);
// Closes the listener and every scrape under way.
void metricsHttpStop(MetricsHttp& h);

// What the endpoint answers a request of this head ("GET /metrics HTTP/1.1
// ..."): true for the metrics, false for 404.
bool metricsRequestWanted(const std::string& head);
