// zol_s: the console package manager.
#include <cstdio>
#include <cstring>

#include "core/zollog.h"

int main(int argc, char *argv[]) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("ZOL version 4.8.1\n");
            return 0;
        }
    }
    zolLog(ZOLLOG_ERR, "%s: the option parser is not built yet\n", argv[0]);
    return 1;
}
