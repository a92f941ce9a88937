// SPDX-License-Identifier: Apache-2.0
// Listener and connection threads of the test gateway: accept, TLS
// handshake, request loop, faults on demand, clean shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "Endpoints.h"
#include "GatewayImpl.h"
#include "RequestParser.h"
#include "ServerTls.h"
#include "testbed/net/Listener.h"

namespace kest::testbed {

namespace {

bool IsConnectionFault(Fault f) { return f == Fault::SilentAccept || f == Fault::NoHandshake; }

// Takes one use of the scenario's fault when it applies here.
Fault ClaimFault(GatewayState& st, bool atConnection, const std::string& path) {
    Scenario& sc = st.scenario;
    if (sc.fault == Fault::None || sc.faultTimes == 0) return Fault::None;
    if (IsConnectionFault(sc.fault) != atConnection) return Fault::None;
    if (!atConnection && !sc.faultPath.empty() && sc.faultPath != path) return Fault::None;
    if (sc.faultTimes > 0) --sc.faultTimes;
    return sc.fault;
}

bool WriteAll(SSL* ssl, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, 16384));
        int n = SSL_write(ssl, bytes.data() + sent, chunk);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Waits, reading and dropping whatever arrives, until the peer closes or
// the server stops.
void IdleUntilClosed(int fd, const std::atomic<bool>& stopping) {
    char sink[4096];
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) return;
        if (r > 0) {
            ssize_t n = recv(fd, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }
}

void CutWithoutNotify(int fd) {
    linger l{1, 0};   // close with a reset, as a crashed gateway would
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::string FaultBytes(Fault fault, bool lowerCase) {
    Reply r;
    r.body = "{result:\"ok\",}";
    switch (fault) {
    case Fault::CloseMidBody:
    case Fault::ResetMidBody: {
        r.body = std::string(100, 'x');
        std::string whole = SerializeReply(r, lowerCase);
        return whole.substr(0, whole.size() - 90);   // headers announce 100, 10 arrive
    }
    case Fault::NoContentLength:
        return SerializeReply(r, lowerCase, false);
    case Fault::ZeroContentLength:
        r.body.clear();
        return SerializeReply(r, lowerCase);
    case Fault::OversizeBody:
        r.body = std::string(150000, 'x');
        return SerializeReply(r, lowerCase);
    case Fault::HeaderWithoutEnd:
        return "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(120000, 'a');
    default:
        return std::string();
    }
}

}  // namespace

int TestGateway::Impl::start() {
    if (running) return 0;
    Scenario sc;
    {
        std::lock_guard<std::mutex> lock(mu);
        sc = state.scenario;
    }
    std::string error;
    ctx = MakeServerContext(sc, &error);
    if (!ctx) {
        std::lock_guard<std::mutex> lock(mu);
        lastError = error;
        return -1;
    }

    uint16_t boundPort = 0;
    kest::common::UniqueFd listener(kest::testbed::ListenOn(sc.bindAddress, sc.port, &boundPort, &error));
    if (!listener) {
        ctx.reset();
        std::lock_guard<std::mutex> lock(mu);
        lastError = error;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        port = boundPort;
    }
    listenFd = std::move(listener);
    stopping = false;
    running = true;
    acceptThread = std::thread([this] { acceptLoop(); });
    return 0;
}

void TestGateway::Impl::stop() {
    if (!running) return;
    stopping = true;
    shutdown(listenFd.get(), SHUT_RDWR);   // wakes the accept loop at once
    if (acceptThread.joinable()) acceptThread.join();
    listenFd.reset();
    {
        std::lock_guard<std::mutex> lock(workersMu);
        for (int fd : openFds) shutdown(fd, SHUT_RDWR);   // wakes blocked reads and writes
    }
    std::list<Worker> all;
    {
        std::lock_guard<std::mutex> lock(workersMu);
        all.swap(workers);
    }
    for (auto& w : all)
        if (w.thread.joinable()) w.thread.join();
    ctx.reset();
    running = false;
}

void TestGateway::Impl::reapFinishedWorkers() {
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(workersMu);
        for (auto it = workers.begin(); it != workers.end();) {
            if (*it->done) {
                finished.splice(finished.end(), workers, it++);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : finished) w.thread.join();
}

void TestGateway::Impl::closeFd(int fd) {
    std::lock_guard<std::mutex> lock(workersMu);
    openFds.erase(fd);
    close(fd);
}

// The proxies' ProxyServer runs the same loop; this one stays apart because
// every connection is recorded before it is served and the fault scenarios
// close the descriptor in the middle of serve().
void TestGateway::Impl::acceptLoop() {
    while (!stopping) {
        pollfd p{listenFd.get(), POLLIN, 0};
        int r = poll(&p, 1, 100);
        reapFinishedWorkers();
        if (r <= 0) continue;
        int fd = accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        uint64_t id;
        {
            std::lock_guard<std::mutex> lock(mu);
            ConnectionInfo info;
            info.id = connections.size() + 1;
            id = info.id;
            connections.push_back(info);
        }
        timeval tv{60, 0};   // a stuck peer never holds a thread for ever
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // An answer goes out in several writes; without this the second one
        // waits for the client's delayed acknowledgement.
        int noDelay = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> lock(workersMu);
        openFds.insert(fd);
        workers.push_back({std::thread([this, fd, id, done] {
                               serve(fd, id);
                               *done = true;
                           }),
                           done});
    }
}

void TestGateway::Impl::serve(int fd, uint64_t id) {
    struct MarkClosed {
        Impl* impl;
        uint64_t id;
        ~MarkClosed() {
            std::lock_guard<std::mutex> lock(impl->mu);
            impl->connections[id - 1].closed = true;
        }
    } markClosed{this, id};
    // A peer that closes early must not kill the process with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    Fault connFault;
    {
        std::lock_guard<std::mutex> lock(mu);
        connFault = ClaimFault(state, true, std::string());
    }
    if (connFault == Fault::SilentAccept) {
        IdleUntilClosed(fd, stopping);
        closeFd(fd);
        return;
    }
    if (connFault == Fault::NoHandshake) {
        char hello[4096];
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) > 0) (void)recv(fd, hello, sizeof hello, 0);
        CutWithoutNotify(fd);
        closeFd(fd);
        return;
    }

    kest::common::SslPtr owner(SSL_new(ctx.get()));
    SSL* ssl = owner.get();
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
        ERR_clear_error();
        owner.reset();
        closeFd(fd);
        return;
    }
    PeerInfo peer = PeerOf(ssl);
    {
        std::lock_guard<std::mutex> lock(mu);
        ++handshakes;
        ConnectionInfo& c = connections[id - 1];
        c.resumed = SSL_session_reused(ssl) == 1;
        if (c.resumed) ++resumedHandshakes;
        c.handshakeDone = true;
        c.tlsVersion = SSL_get_version(ssl);
        c.cipher = SSL_get_cipher_name(ssl);
        c.clientCertCN = peer.clientCertCN;
    }

    std::string buf;
    size_t lastIndex = SIZE_MAX;   // this connection's previous request in `requests`
    uint64_t lastGeneration = 0;   // records generation lastIndex belongs to
    size_t indexInConnection = 0;
    bool keepOpen = true;
    bool notify = true;            // send a TLS close notify at the end
    char chunk[16384];
    while (keepOpen && !stopping) {
        // CR LF sent after a body belong to the request before.
        size_t le = LeadingLineEnds(buf);
        if (le > 0) {
            if (lastIndex != SIZE_MAX) {
                std::lock_guard<std::mutex> lock(mu);
                if (lastGeneration == recordsGeneration) requests[lastIndex].raw += buf.substr(0, le);
            }
            buf.erase(0, le);
        }
        RecordedRequest req;
        size_t consumed = 0;
        std::string error;
        ParseStatus status = buf.empty() ? ParseStatus::NeedMore : ParseRequest(buf, &req, &consumed, &error);
        if (status == ParseStatus::NeedMore) {
            int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n > 0) {
                buf.append(chunk, static_cast<size_t>(n));
                continue;
            }
            if (SSL_get_error(ssl, n) != SSL_ERROR_ZERO_RETURN) notify = false;
            ERR_clear_error();
            if (!buf.empty()) {   // the peer left in the middle of a request
                req = RecordedRequest();
                req.raw = buf;
                req.complete = false;
                std::string_view b(buf);
                req.method = std::string(b.substr(0, b.find(' ')));
                std::lock_guard<std::mutex> lock(mu);
                req.connection = id;
                req.indexInConnection = indexInConnection;
                req.clientCertCN = peer.clientCertCN;
                requests.push_back(req);
            }
            break;
        }
        if (status == ParseStatus::Bad) {
            req = RecordedRequest();
            req.raw = buf;
            Reply r = Refusal(code::kBadRequest, "bad request");
            r.status = 400;
            r.reason = "Bad Request";
            std::string bytes;
            {
                std::lock_guard<std::mutex> lock(mu);
                req.connection = id;
                req.indexInConnection = indexInConnection;
                req.clientCertCN = peer.clientCertCN;
                requests.push_back(req);
                bytes = SerializeReply(r, state.scenario.lowerCaseHeaders);
            }
            WriteAll(ssl, bytes);
            break;
        }

        buf.erase(0, consumed);
        le = LeadingLineEnds(buf);
        req.raw += buf.substr(0, le);
        buf.erase(0, le);
        req.connection = id;
        req.indexInConnection = indexInConnection++;
        req.clientCertCN = peer.clientCertCN;

        Fault fault;
        std::string bytes;
        std::string logPath;
        bool closeAfterAnswer = false;
        {
            std::lock_guard<std::mutex> lock(mu);
            requests.push_back(req);
            lastIndex = requests.size() - 1;
            lastGeneration = recordsGeneration;
            ++connections[id - 1].requestCount;
            if (req.path == "/zent/login/logout") ++logouts;
            logPath = requestLogPath;
            fault = ClaimFault(state, false, req.path);
            if (fault == Fault::ActThenClose) {
                (void)HandleRequest(state, req, peer);   // done, but the answer never leaves
            } else if (fault == Fault::None) {
                Reply r = HandleRequest(state, req, peer);
                closeAfterAnswer = state.scenario.connectionMode == ConnectionMode::CloseAfterAnswer;
                r.closeConnection = closeAfterAnswer;
                bytes = SerializeReply(r, state.scenario.lowerCaseHeaders);
            } else {
                bytes = FaultBytes(fault, state.scenario.lowerCaseHeaders);
            }
            if (!logPath.empty()) {
                // Path only: a query may hold a password.
                if (FILE* f = std::fopen(logPath.c_str(), "a")) {
                    std::fprintf(f, "%s %s\n", req.method.c_str(), req.path.c_str());
                    std::fclose(f);
                }
            }
        }

        switch (fault) {
        case Fault::Silence:
            IdleUntilClosed(fd, stopping);
            keepOpen = false;
            notify = false;
            break;
        case Fault::CloseUnanswered:
        case Fault::ActThenClose:
            keepOpen = false;
            break;
        case Fault::CloseMidBody:
        case Fault::NoContentLength:
        case Fault::HeaderWithoutEnd:
            WriteAll(ssl, bytes);
            keepOpen = false;
            break;
        case Fault::ResetMidBody:
            WriteAll(ssl, bytes);
            CutWithoutNotify(fd);
            keepOpen = false;
            notify = false;
            break;
        default:
            if (!WriteAll(ssl, bytes)) {
                keepOpen = false;
                notify = false;
            } else if (closeAfterAnswer) {
                keepOpen = false;
            }
            break;
        }
    }
    if (notify) SSL_shutdown(ssl);
    ERR_clear_error();
    owner.reset();
    closeFd(fd);
}

}  // namespace kest::testbed
