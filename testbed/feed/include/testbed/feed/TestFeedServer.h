// A small HTTPS server on loopback for the updater's tests: it serves set
// bodies by path (the feed, a package), can declare no length, trickle its
// answer slowly, and records every request line it gets. One connection at a
// time, "Connection: close" after every answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kest::testbed {

struct FeedRoute {
    int status = 200;
    std::string body;
    // Without a Content-Length header the body ends with the connection.
    bool sendLength = true;
    // Waits this long before the answer (a stalled server).
    std::chrono::milliseconds delay{0};
};

class TestFeedServer {
public:
    // Listens on 127.0.0.1:port (0: a free port) with the given PEM
    // certificate and key. ok() tells whether it runs; error() why not.
    TestFeedServer(const std::string& certFile, const std::string& keyFile, uint16_t port = 0);
    ~TestFeedServer();
    TestFeedServer(const TestFeedServer&) = delete;
    TestFeedServer& operator=(const TestFeedServer&) = delete;

    bool ok() const;
    std::string error() const;
    uint16_t port() const;
    // https://localhost:<port><path>
    std::string url(const std::string& path) const;

    // A path without query; unknown paths answer 404.
    void setRoute(const std::string& path, FeedRoute route);
    // Request targets (path and query) in the order received.
    std::vector<std::string> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kest::testbed
