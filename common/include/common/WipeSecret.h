// SPDX-License-Identifier: Apache-2.0
// Overwrites a secret held in memory before its storage is given back, so a
// password does not linger in freed heap blocks (or in a core file).
#pragma once

#include <string>
#include <string.h>

namespace kest::common {

inline void WipeSecret(std::string& secret) {
    // The whole buffer, not only the current length: an earlier, longer value
    // may still sit behind the terminator.
    explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

}  // namespace kest::common

namespace kest::common {

// Overwrites a buffer that held a secret (a stack array, a request record)
// when the scope that filled it ends, on every return path.
class WipeOnExit {
public:
    WipeOnExit(void* buffer, size_t size) : buffer_(buffer), size_(size) {}
    ~WipeOnExit() { explicit_bzero(buffer_, size_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* buffer_;
    size_t size_;
};

}  // namespace kest::common
