// SPDX-License-Identifier: Apache-2.0
#include "app/StatusFeed.h"

#include "platform/Dispatch.h"

namespace kest::app {

void StatusFeed::request(Answer answer) {
    if (answer) waiting_.push_back(std::move(answer));
    if (reading_) return;
    reading_ = true;
    namespace dispatch = platform::dispatch;
    dispatch::gatewayAsync([self = shared_from_this()] {
        login::StatusSnapshot snapshot = self->reader_->read();
        dispatch::mainAsync([self, snapshot] { self->arrived(snapshot); });
    });
}

void StatusFeed::arrived(const login::StatusSnapshot& snapshot) {
    reading_ = false;
    latest_ = snapshot;
    std::vector<Answer> answers;
    answers.swap(waiting_);
    for (Answer& answer : answers) answer(snapshot);
}

}  // namespace kest::app
