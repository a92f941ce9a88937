// Creates the exchange segment under the key of KEY_FILE with MODE (octal), as
// whatever user runs it, and prints its id. Tests run it as another user.
//   foreign_segment KEY_FILE MODE
#include <cstdio>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    key_t key = ftok(argv[1], 123);
    if (key == -1) {
        perror("ftok");
        return 1;
    }
    int mode = static_cast<int>(strtol(argv[2], nullptr, 8)) & 0777;
    int id = shmget(key, 1872, IPC_CREAT | IPC_EXCL | mode);
    if (id < 0) {
        perror("shmget");
        return 1;
    }
    printf("%d\n", id);
    return 0;
}
