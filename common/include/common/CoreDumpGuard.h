// SPDX-License-Identifier: Apache-2.0
// A client process holds the user's password in memory while it logs in. A
// crash must not write it to disk: no core file, and no other process of the
// same user may read this one's memory through ptrace or /proc.
#pragma once

#include <sys/prctl.h>
#include <sys/resource.h>

namespace kest::common {

// Call first thing in main. Answers true when both settings took.
inline bool KeepSecretsOutOfCoreFiles() {
    struct rlimit none {0, 0};
    bool coreOff = setrlimit(RLIMIT_CORE, &none) == 0;
    bool undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return coreOff && undumpable;
}

}  // namespace kest::common
