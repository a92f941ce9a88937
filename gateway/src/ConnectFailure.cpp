// SPDX-License-Identifier: Apache-2.0
#include "gateway/ConnectFailure.h"

#include <cerrno>

namespace kest::gateway {

namespace {
thread_local ConnectFailure t_lastFailure = ConnectFailure::None;
}  // namespace

ConnectFailure LastConnectFailure() { return t_lastFailure; }

void NoteConnectFailure(ConnectFailure cause) { t_lastFailure = cause; }

void NoteConnectErrno(int err) {
    t_lastFailure = err == ECONNREFUSED ? ConnectFailure::Refused
                    : err == ETIMEDOUT  ? ConnectFailure::TimedOut
                                        : ConnectFailure::None;
}

}  // namespace kest::gateway
