// package_bench FILE: reads a package file the way an install or a -K
// check does when the payload MD5 is the check left (header digest
// skipped), and prints the verdict. Timed by bench/package_bench.sh
// against md5sum of the same file.
#include <cstdio>

#include "core/digest.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "lib/header.h"
#include "lib/package.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    zollogSetMask(ZOLLOG_MASK_ALL);
    FD_t fd = Fopen(argv[1], "r.ufdio");
    if (fd == nullptr || Ferror(fd)) {
        fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    Header h = nullptr;
    zolRC rc = zolReadPackageFileWith(nullptr, ZOLVSF_NOSIGNATURES | ZOLVSF_NOSHA1HEADER, fd,
                                      argv[1], &h);
    Fclose(fd);
    headerFree(h);
    zolFreeCrypto();
    return rc == ZOLRC_OK ? 0 : 1;
}
