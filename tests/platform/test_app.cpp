// A stand-in application for the workspace tests: copied into a test bundle,
// it records its arguments and waits to be ended.
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1) {
        if (FILE* f = fopen(argv[1], "w")) {
            fprintf(f, "%d\n", argc - 1);
            fclose(f);
        }
    }
    for (int i = 0; i < 600; ++i) sleep(1);
    return 0;
}
