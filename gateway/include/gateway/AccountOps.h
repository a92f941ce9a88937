// SPDX-License-Identifier: Apache-2.0
// Single-request account exchanges around a login: the graphic-code image,
// the password change, the forgotten-password request and the changes of the
// bound e-mail address and phone number. Each opens its own connection without
// client certificate and tears it down before it returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway/GatewaySession.h"
#include "gateway/ProxyInfo.h"

// Size of the receiver text the forgotten-password request fills.
constexpr size_t kPwdReceiverSize = 64;

// Fetches the graphic-code image into GidImage/nGidImageLen and its cookie into
// szCgid. 0; -1 when the image is larger than GidImage; else the code of the
// failed set-up, write or read.
int32_t GetServerGid(const char* host, uint16_t port, GatewaySession* pSSL, const _PROXY_INFO* proxy);

// userName null: the request carries no user name (an empty text is sent as
// an empty one). 0; the positive magnitude of the gateway's refusal code (its
// text in szLastResult); -1 when the answer has no result or no code, or the
// request would not hold the passwords whole; else the code of the failed
// set-up, write or read.
int32_t ModifyPasswordFromZentServer(const char* host, uint16_t port, const char* userName, const char* oldPwd,
                                     const char* newPwd, const char* sessionId, GatewaySession* pSSL,
                                     const _PROXY_INFO* proxy);

// Asks the gateway to send a new password; on 0 receiver (kPwdReceiverSize
// bytes) holds where it went (e-mail address or phone number). Refusals come
// back as the gateway code with its sign; -1 for other failures after the
// set-up, whose own code is passed on.
int32_t ForgetPasswd(const char* host, uint16_t port, const char* userName, const char* cgid, const char* gid,
                     GatewaySession* pSSL, const _PROXY_INFO* proxy, char* receiver);

// 0, the gateway code with its sign, -1, or the set-up's code.
int32_t ModifyMail(const char* host, uint16_t port, const char* mail, const char* sessionId,
                   GatewaySession* pSSL, const _PROXY_INFO* proxy);
int32_t ModifyPhone(const char* host, uint16_t port, const char* phone, const char* sessionId,
                    GatewaySession* pSSL, const _PROXY_INFO* proxy);

// The evaluation of an answer already read into ResponseBuf, as the exchanges
// above apply it after their read; with the same results as they have.
int32_t EvaluateGidAnswer(GatewaySession* pSSL);
int32_t EvaluatePasswordChangeAnswer(GatewaySession* pSSL);
int32_t EvaluateForgetPasswdAnswer(const GatewaySession* pSSL, char* receiver);
int32_t EvaluateContactChangeAnswer(const GatewaySession* pSSL);
