// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as a gateway answer: read through ReadServerReturnFrom in
// pieces of varying size, then judged by every response rule of the
// exchanges (body length, result line, markers and values, login and
// operation parameters, security check, challenges, account answers).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "LoginExchange.h"
#include "gateway/AccountOps.h"
#include "gateway/GatewaySession.h"
#include "gateway/HttpExchange.h"
#include "gateway/ResponseRules.h"

namespace {

struct Replay {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t piece;   // largest piece handed out per read
};

int32_t ReadReplay(void* context, char* buf, int32_t len, int32_t* classification) {
    auto* r = static_cast<Replay*>(context);
    if (r->pos >= r->size) {
        *classification = 6;  // the gateway closed the connection
        return 0;
    }
    size_t n = r->size - r->pos;
    if (n > static_cast<size_t>(len)) n = static_cast<size_t>(len);
    if (n > r->piece) n = r->piece;
    memcpy(buf, r->data + r->pos, n);
    r->pos += n;
    return static_cast<int32_t>(n);
}

GatewaySession* Session() {
    static auto* s = new GatewaySession();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    GatewaySession* s = Session();
    Replay replay{data + 1, size - 1, 0, static_cast<size_t>(data[0]) + 1};
    ReadServerReturnFrom(s, ResponseSource{ReadReplay, &replay});

    // The buffer must always stay terminated, whatever arrived.
    if (s->ResponseBuf[kSessionBufSize - 1] != '\0') __builtin_trap();

    GetContentLength(s);
    CopyResultLine(s);
    char value[64];
    static const char* const kMarkers[][2] = {
        {"kestafasfasfassession_id=", ";"}, {"sv_un=", ";"}, {"Challenge_state=", ";"},
        {"varnelsvaaa=", ";"}, {"varnelsveee=", ";"}, {"pwd_remind:", ","}, {"account_end:", ","},
        {"X-sv-ret: ", "\r\n"}, {"fingerprint=\"", "\""}, {"", ";"}, {"a", ""},
    };
    for (const auto& m : kMarkers) CopyMarkerValue(s->ResponseBuf, m[0], m[1], value, sizeof(value));
    RecordLoginParams(s);
    RecordOperationParams(s, false);
    // The answers of the logins and the account exchanges.
    kest::gateway::RecordChallenge(s);
    kest::gateway::RecordDynamicCodeCookies(s);
    int32_t number = 0;
    kest::gateway::CookieNumber(s->ResponseBuf, "varnelsveee=", &number);
    char receiver[kPwdReceiverSize] = {};
    EvaluateForgetPasswdAnswer(s, receiver);
    if (strnlen(receiver, sizeof receiver) == sizeof receiver) __builtin_trap();
    EvaluateContactChangeAnswer(s);
    EvaluatePasswordChangeAnswer(s);
    EvaluateGidAnswer(s);
    if (s->nGidImageLen < 0 || static_cast<size_t>(s->nGidImageLen) > kGidImageSize) __builtin_trap();
    strstri(s->ResponseBuf, "s_code:\"no\"");
    strstri(s->ResponseBuf, "X-sv-ret: 0");
    return 0;
}
