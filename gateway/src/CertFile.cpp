// SPDX-License-Identifier: Apache-2.0
// Reading the client certificate file.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#include "gateway/Transport.h"

int32_t getcertcontent(const char* path, unsigned char* buffer) {
    if (path == nullptr || buffer == nullptr) return 0;
    // O_NONBLOCK: a FIFO planted at the path must not block the open.
    const kest::common::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return 0;
    struct stat st {};
    int32_t result = 0;
    if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kCertContentMax)) {
        const size_t size = static_cast<size_t>(st.st_size);
        size_t got = 0;
        while (got < size) {
            ssize_t n = read(fd.get(), buffer + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == size) result = static_cast<int32_t>(size);
    }
    return result;
}
