// SPDX-License-Identifier: Apache-2.0
#include "login/status/StatusReader.h"

namespace kest::login {

StatusSnapshot StatusReader::read() {
    StatusSnapshot snapshot;
    options_.read(&snapshot, LockWait{options_.tryFor, {}});
    if (!snapshot.bServiceNotResponding) {
        busySince_.reset();
        last_ = snapshot;
        return snapshot;
    }
    const Clock::time_point now = options_.now();
    if (!busySince_) busySince_ = now;
    StatusSnapshot answer = last_;
    answer.bServiceNotResponding = now - *busySince_ >= options_.notRespondingAfter;
    return answer;
}

}  // namespace kest::login
