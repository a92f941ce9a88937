// SPDX-License-Identifier: Apache-2.0
// The one bounded copy into fixed character arrays: cut to size-1, always
// NUL-terminated. Returns true when the whole text fitted.
#pragma once

#include <cstddef>
#include <cstring>

namespace kest::common {

inline bool BoundedCopy(char* dst, size_t dstSize, const char* src) {
    if (dst == nullptr || dstSize == 0) return false;
    if (src == nullptr) {
        dst[0] = '\0';
        return true;
    }
    size_t len = strnlen(src, dstSize);
    bool fits = len < dstSize;
    if (!fits) len = dstSize - 1;
    memmove(dst, src, len);
    dst[len] = '\0';
    return fits;
}

// Same, for a source that is not NUL-terminated (a slice of a network buffer).
inline bool BoundedCopyN(char* dst, size_t dstSize, const char* src, size_t srcLen) {
    if (dst == nullptr || dstSize == 0) return false;
    if (src == nullptr) srcLen = 0;
    bool fits = srcLen < dstSize;
    size_t len = fits ? srcLen : dstSize - 1;
    if (len) memmove(dst, src, len);
    dst[len] = '\0';
    return fits;
}

template <size_t N>
inline bool BoundedCopy(char (&dst)[N], const char* src) {
    return BoundedCopy(dst, N, src);
}

}  // namespace kest::common
