// SPDX-License-Identifier: Apache-2.0
// A stand-in application for the workspace tests: copied into a test bundle,
// it reports what it was started with (arguments, open descriptors, ignored
// signals) into the file named by KEST_TEST_APP_REPORT and waits to be ended.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <dirent.h>
#include <unistd.h>

int main(int argc, char**) {
    if (const char* report = getenv("KEST_TEST_APP_REPORT")) {
        if (FILE* f = fopen((std::string(report) + ".tmp").c_str(), "w")) {
            fprintf(f, "args %d\nfds", argc - 1);
            if (DIR* d = opendir("/proc/self/fd")) {
                int own = dirfd(d);
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.' && atoi(e->d_name) != own && atoi(e->d_name) != fileno(f))
                        fprintf(f, " %s", e->d_name);
                closedir(d);
            }
            struct sigaction sa {};
            sigaction(SIGPIPE, nullptr, &sa);
            fprintf(f, "\nsigpipe %s\n", sa.sa_handler == SIG_IGN ? "ignored" : "default");
            fclose(f);
            rename((std::string(report) + ".tmp").c_str(), report);
        }
    }
    for (int i = 0; i < 600; ++i) sleep(1);
    return 0;
}
