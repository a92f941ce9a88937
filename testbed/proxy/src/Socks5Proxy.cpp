// SPDX-License-Identifier: Apache-2.0
// SOCKS5 proxy stand-in (RFC 1928, user/password per RFC 1929): records the
// greeting, the credentials and the connect request, then relays.
#include <arpa/inet.h>
#include <unistd.h>

#include <mutex>

#include "ProxyServer.h"

namespace kest::testbed {

namespace {
std::string Bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

void Reply(int fd, uint8_t rep) {
    // VER REP RSV ATYP=IPv4 BND.ADDR=127.0.0.1 BND.PORT=0: ten bytes.
    const unsigned char r[10] = {0x05, rep, 0x00, 0x01, 127, 0, 0, 1, 0, 0};
    SendAll(fd, r, sizeof r);
}
}  // namespace

void TestSocks5Proxy::Impl::handle(int fd, uint64_t id) {
    Socks5ProxyConfig cfg;
    const size_t index = addRecord(id, &cfg);
    const auto& stopping = server.stopping();

    // Greeting: VER NMETHODS METHODS...
    unsigned char head[2];
    if (!ReadExact(fd, head, 2, stopping)) return;
    unsigned char methods[255];
    bool gotMethods = ReadExact(fd, methods, head[1], stopping);
    update(index, [&](ProxyRecord& r) { r.greeting = Bytes(head, 2) + Bytes(methods, gotMethods ? head[1] : 0); });
    if (!gotMethods || head[0] != 0x05) return;
    const uint8_t wanted = cfg.userName.empty() ? 0x00 : 0x02;
    bool offered = false;
    for (unsigned i = 0; i < head[1]; ++i) offered = offered || methods[i] == wanted;
    if (cfg.refuseMethods || !offered) {
        const unsigned char no[2] = {0x05, 0xFF};
        SendAll(fd, no, 2);
        return;
    }
    const unsigned char chosen[2] = {0x05, wanted};
    if (!SendAll(fd, chosen, 2)) return;

    if (wanted == 0x02) {
        // VER ULEN UNAME PLEN PASSWD
        unsigned char ver_ulen[2], plen;
        unsigned char user[255], pass[255];
        if (!ReadExact(fd, ver_ulen, 2, stopping) || !ReadExact(fd, user, ver_ulen[1], stopping) ||
            !ReadExact(fd, &plen, 1, stopping) || !ReadExact(fd, pass, plen, stopping))
            return;
        update(index, [&](ProxyRecord& r) {
            r.auth = Bytes(ver_ulen, 2) + Bytes(user, ver_ulen[1]) + Bytes(&plen, 1) + Bytes(pass, plen);
        });
        bool ok = ver_ulen[0] == 0x01 && Bytes(user, ver_ulen[1]) == cfg.userName && Bytes(pass, plen) == cfg.password;
        const unsigned char status[2] = {0x01, static_cast<unsigned char>(ok ? 0x00 : 0x01)};
        SendAll(fd, status, 2);
        if (!ok) return;
    }

    // Request: VER CMD RSV ATYP DST.ADDR DST.PORT
    unsigned char req[4];
    if (!ReadExact(fd, req, 4, stopping)) return;
    std::string raw = Bytes(req, 4);
    std::string host;
    bool domain = false;
    if (req[3] == 0x01) {
        unsigned char a[4];
        if (!ReadExact(fd, a, 4, stopping)) return;
        raw += Bytes(a, 4);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, a, text, sizeof text);
        host = text;
    } else if (req[3] == 0x03) {
        unsigned char len;
        unsigned char name[255];
        if (!ReadExact(fd, &len, 1, stopping) || !ReadExact(fd, name, len, stopping)) return;
        raw += Bytes(&len, 1) + Bytes(name, len);
        host = Bytes(name, len);
        domain = true;
    } else if (req[3] == 0x04) {
        unsigned char a[16];
        if (!ReadExact(fd, a, 16, stopping)) return;
        raw += Bytes(a, 16);
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, a, text, sizeof text);
        host = text;
    } else {
        update(index, [&](ProxyRecord& r) { r.request = raw; });
        Reply(fd, 0x08);   // address type not supported
        return;
    }
    unsigned char p[2];
    if (!ReadExact(fd, p, 2, stopping)) return;
    raw += Bytes(p, 2);
    uint16_t port = static_cast<uint16_t>((p[0] << 8) | p[1]);
    update(index, [&](ProxyRecord& r) {
        r.request = raw;
        r.targetHost = host;
        r.targetPort = port;
        r.addressIsDomainName = domain;
    });
    if (req[0] != 0x05 || req[1] != 0x01) {
        Reply(fd, 0x07);   // command not supported
        return;
    }
    if (cfg.connectReply != 0x00) {
        Reply(fd, cfg.connectReply);
        return;
    }
    const kest::common::UniqueFd target = DialLoopback(host, port, cfg.aliases);
    if (!target) {
        Reply(fd, 0x05);   // connection refused
        return;
    }
    Reply(fd, 0x00);
    update(index, [](ProxyRecord& r) { r.granted = true; });
    Relay(fd, target.get(), stopping, [&](size_t to, size_t from) {
        update(index, [&](ProxyRecord& r) {
            r.bytesToTarget += to;
            r.bytesFromTarget += from;
        });
    });
}

}  // namespace kest::testbed
