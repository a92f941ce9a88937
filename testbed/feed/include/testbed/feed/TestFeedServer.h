// SPDX-License-Identifier: Apache-2.0
// A small HTTPS server on loopback for the updater's tests: it serves set
// bodies by path (the feed, a package), can declare no length, trickle its
// answer slowly, redirect, send a large generated body, hold a body halfway,
// and records every request line it gets. One connection at a
// time, "Connection: close" after every answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kest::testbed {

struct FeedRoute {
    // Positional, so callers name only the leading fields they need.
    FeedRoute(int status_ = 200, std::string body_ = {}, bool sendLength_ = true,
              std::chrono::milliseconds delay_ = {}, std::string location_ = {}, int64_t patternBytes_ = 0,
              int64_t holdAfter_ = -1)
        : status(status_), body(std::move(body_)), sendLength(sendLength_), delay(delay_),
          location(std::move(location_)), patternBytes(patternBytes_), holdAfter(holdAfter_) {}

    int status = 200;
    std::string body;
    // Without a Content-Length header the body ends with the connection.
    bool sendLength = true;
    // Waits this long before the answer (a stalled server).
    std::chrono::milliseconds delay{0};
    // Answers with a "Location" header (a redirect, with the status above).
    std::string location;
    // Instead of body: this many bytes of a fixed pattern, made as they are
    // sent, so a large package costs the server no memory.
    int64_t patternBytes = 0;
    // Stops after this many bytes of the body until release() is called.
    int64_t holdAfter = -1;
};

// The pattern of FeedRoute::patternBytes: byte i is PatternByte(i).
inline char PatternByte(int64_t i) { return static_cast<char>((i * 7 + i / 4096) & 0xff); }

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
    // Body bytes sent so far on the current (or last) answer.
    int64_t bodyBytesSent() const;
    // Lets a held answer go on.
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kest::testbed
