// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as a proxy's replies: the HTTPS CONNECT and the SOCKS5
// dialogues read them from the far end of a socket pair, which is closed
// once the bytes are written.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "gateway/ProxyTunnel.h"
#include "gateway/Transport.h"

namespace {

bool RunDialogue(const uint8_t* data, size_t size, bool socks, bool credentials) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    // Small replies fit into the socket buffer at once; the rest is cut.
    size_t n = size > 4096 ? 4096 : size;
    if (n > 0 && send(sv[1], data, n, MSG_NOSIGNAL) < 0) {
        close(sv[0]);
        close(sv[1]);
        return false;
    }
    shutdown(sv[1], SHUT_WR);
    const char* user = credentials ? "proxyuser" : nullptr;
    const char* pass = credentials ? "proxypass" : nullptr;
    // Targets that need no name look-up: the fuzzer must not query a resolver.
    if (socks) {
        Socks5Dialogue(sv[0], "127.0.0.1", 443, user, pass);
    } else {
        HttpsConnectDialogue(sv[0], "gateway.invalid", 443, user, pass);
    }
    close(sv[0]);
    close(sv[1]);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        SetIoOverTime(1);
        return true;
    }();
    (void)once;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    HttpsProxyReplyAccepted(reinterpret_cast<const char*>(data + 1), size - 1);
    RunDialogue(data + 1, size - 1, (mode & 1) != 0, (mode & 2) != 0);
    return 0;
}
