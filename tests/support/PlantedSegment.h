// SPDX-License-Identifier: Apache-2.0
// Another local user's move against the exchange record: a segment made
// under the key of the shared memory's key file and handed to us.
#pragma once

#include <sys/types.h>

namespace testsupport {

// Plants a segment under the key of the key file as user `planter`, in a
// child that drops to that user, and hands it to this process's user
// (IPC_SET): the planter keeps every right to it as its creator. Answers its
// id, or -1 (also when this process may not act as another user).
int PlantSegmentAsAnotherUser(uid_t planter = 65534);

}  // namespace testsupport
