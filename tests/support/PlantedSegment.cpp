// SPDX-License-Identifier: Apache-2.0
#include "PlantedSegment.h"

#include <grp.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tandem/ShareMemory.h"

namespace testsupport {

int PlantSegmentAsAnotherUser(uid_t planter) {
    const uid_t victim = geteuid();
    int channel[2];
    if (pipe(channel) != 0) return -1;
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(channel[0]);
        int id = -1;
        key_t key = ftok(TANDEM_KEY_FILE, TANDEM_PROJECT_ID);
        if (key != -1 && setgroups(0, nullptr) == 0 && setresgid(planter, planter, planter) == 0 &&
            setresuid(planter, planter, planter) == 0) {
            id = shmget(key, TANDEM_RECORD_SIZE, IPC_CREAT | IPC_EXCL | 0600);
            struct shmid_ds ds;
            if (id >= 0 && shmctl(id, IPC_STAT, &ds) == 0) {
                ds.shm_perm.uid = victim;
                if (shmctl(id, IPC_SET, &ds) != 0) id = -1;
            }
        }
        _exit(write(channel[1], &id, sizeof id) == sizeof id ? 0 : 1);
    }
    close(channel[1]);
    int id = -1;
    if (read(channel[0], &id, sizeof id) != sizeof id) id = -1;
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return id;
}

}  // namespace testsupport
