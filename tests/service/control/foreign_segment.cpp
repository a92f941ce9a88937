// SPDX-License-Identifier: Apache-2.0
// Creates the exchange segment under the key of KEY_FILE with MODE (octal), as
// whatever user runs it, and prints its id. Tests run it as another user.
// With OWNER it then hands the segment to that uid (IPC_SET), as a planter
// does, keeping its own rights as the creator; SIZE gives another size.
//   foreign_segment KEY_FILE MODE [OWNER [SIZE]]
#include <cstdio>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) return 64;
    key_t key = ftok(argv[1], 123);
    if (key == -1) {
        perror("ftok");
        return 1;
    }
    int mode = static_cast<int>(strtol(argv[2], nullptr, 8)) & 0777;
    size_t size = argc > 4 ? strtoul(argv[4], nullptr, 10) : 1872;
    int id = shmget(key, size, IPC_CREAT | IPC_EXCL | mode);
    if (id < 0) {
        perror("shmget");
        return 1;
    }
    if (argc > 3) {
        struct shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) != 0) {
            perror("IPC_STAT");
            return 1;
        }
        ds.shm_perm.uid = static_cast<uid_t>(strtoul(argv[3], nullptr, 10));
        if (shmctl(id, IPC_SET, &ds) != 0) {
            perror("IPC_SET");
            return 1;
        }
    }
    printf("%d\n", id);
    return 0;
}
