// SPDX-License-Identifier: Apache-2.0
// HTTPS CONNECT proxy stand-in: reads the CONNECT request, checks Basic
// credentials when configured, answers with the configured status text and
// relays.
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <mutex>

#include "ProxyServer.h"

namespace kest::testbed {

namespace {

bool StartsWithNoCase(const std::string& s, size_t pos, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (pos + i >= s.size() || std::tolower(static_cast<unsigned char>(s[pos + i])) !=
                                       std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Value of the first header of that name, "" when absent.
std::string HeaderValue(const std::string& block, const char* name) {
    size_t pos = block.find("\r\n");
    while (pos != std::string::npos && pos + 2 < block.size()) {
        size_t start = pos + 2;
        size_t end = block.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        std::string n = std::string(name) + ":";
        if (StartsWithNoCase(block, start, n.c_str())) {
            size_t v = start + n.size();
            while (v < end && block[v] == ' ') ++v;
            return block.substr(v, end - v);
        }
        pos = end;
    }
    return std::string();
}

// OpenSSL's decoder, not the client's: the stand-in checks the client's
// credentials against an independent implementation.
std::string DecodeBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return std::string();
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::string();
    size_t pad = text.size() - text.find_last_not_of('=') - 1;
    out.resize(static_cast<size_t>(n) - std::min<size_t>(pad, 2));
    return out;
}

}  // namespace

void TestHttpsProxy::Impl::handle(int fd, uint64_t id) {
    HttpsProxyConfig cfg;
    const size_t index = addRecord(id, &cfg);
    std::string request;
    bool whole = ReadHeaderBlock(fd, &request, 8192, server.stopping());
    update(index, [&](ProxyRecord& r) { r.request = request; });
    if (!whole) return;
    if (!cfg.forcedReply.empty()) {
        SendAll(fd, cfg.forcedReply);
        return;
    }

    // "CONNECT host:port HTTP/1.x"
    size_t lineEnd = request.find("\r\n");
    std::string line = request.substr(0, lineEnd);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    std::string authority = sp2 == std::string::npos ? std::string() : line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t colon = authority.rfind(':');
    if (line.compare(0, 8, "CONNECT ") != 0 || colon == std::string::npos || colon == 0) {
        SendAll(fd, "HTTP/1.1 400 Bad Request\r\n\r\n");
        return;
    }
    std::string host = authority.substr(0, colon);
    int port = std::atoi(authority.c_str() + colon + 1);
    update(index, [&](ProxyRecord& r) {
        r.targetHost = host;
        r.targetPort = static_cast<uint16_t>(port);
    });
    if (port <= 0 || port > 65535) {
        SendAll(fd, "HTTP/1.1 400 Bad Request\r\n\r\n");
        return;
    }
    if (!cfg.userName.empty()) {
        std::string auth = HeaderValue(request, "Proxy-Authorization");
        bool ok = StartsWithNoCase(auth, 0, "Basic ") &&
                  DecodeBase64(auth.substr(6)) == cfg.userName + ":" + cfg.password;
        if (!ok) {
            SendAll(fd, cfg.authRequiredReply);
            return;
        }
    }
    const kest::common::UniqueFd target = DialLoopback(host, static_cast<uint16_t>(port), cfg.aliases);
    if (!target) {
        SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\n\r\n");
        return;
    }
    if (SendAll(fd, cfg.okReply)) {
        update(index, [](ProxyRecord& r) { r.granted = true; });
        Relay(fd, target.get(), server.stopping(), [&](size_t to, size_t from) {
            update(index, [&](ProxyRecord& r) {
                r.bytesToTarget += to;
                r.bytesFromTarget += from;
            });
        });
    }
}

}  // namespace kest::testbed
