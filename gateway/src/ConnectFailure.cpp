// SPDX-License-Identifier: Apache-2.0
#include "gateway/ConnectFailure.h"

#include <cerrno>
#include <utility>

namespace kest::gateway {

namespace {
thread_local ConnectFailure t_lastFailure = ConnectFailure::None;
thread_local RefusedCertificate t_refused;
}  // namespace

ConnectFailure LastConnectFailure() { return t_lastFailure; }

void NoteConnectFailure(ConnectFailure cause) {
    t_lastFailure = cause;
    t_refused = {};
}

RefusedCertificate LastRefusedCertificate() { return t_refused; }

void NoteRefusedCertificate(RefusedCertificate certificate) { t_refused = std::move(certificate); }

void NoteConnectErrno(int err) {
    t_refused = {};
    t_lastFailure = err == ECONNREFUSED ? ConnectFailure::Refused
                    : err == ETIMEDOUT  ? ConnectFailure::TimedOut
                                        : ConnectFailure::None;
}

}  // namespace kest::gateway
