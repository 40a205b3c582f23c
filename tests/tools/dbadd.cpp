// zol_dbadd ROOT PACKAGE...: records package files as installed in the
// database below ROOT without touching any other file, so that queries can
// be tested on a known database.
#include <fcntl.h>

#include <cstdio>

#include "core/zolio.h"
#include "core/zolrc.h"
#include "lib/header.h"
#include "lib/zoldb.h"
#include "lib/zolts.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: zol_dbadd ROOT PACKAGE...\n");
        return 2;
    }
    if (zolReadConfigFiles(nullptr, nullptr) != 0)
        return 2;
    zolts ts = zoltsCreate();
    zoltsSetRootDir(ts, argv[1]);
    zoltsSetVSFlags(ts, ZOLVSF_NODIGESTS | ZOLVSF_NOSIGNATURES);
    int failures = 0;
    // Every index is made, as --initdb does, so that queries on indexes no
    // package fills find an empty index.
    if (zoltsOpenDB(ts, O_RDWR | O_CREAT) != 0 || zoldbOpenAll(zoltsGetDB(ts)) != 0) {
        fprintf(stderr, "zol_dbadd: cannot open the database\n");
        failures = 1;
    }
    for (int i = 2; failures == 0 && i < argc; i++) {
        FD_t fd = Fopen(argv[i], "r.ufdio");
        if (!fd || Ferror(fd)) {
            fprintf(stderr, "zol_dbadd: cannot open %s\n", argv[i]);
            failures++;
            continue;
        }
        Header h = nullptr;
        zoltsSetTid(ts, 1700000000 + i);
        zolReadPackageFile(ts, fd, argv[i], &h);
        Fclose(fd);
        if (!h || zoldbAdd(zoltsGetDB(ts), zoltsTid(ts), h, ts, nullptr) != 0) {
            fprintf(stderr, "zol_dbadd: cannot add %s\n", argv[i]);
            failures++;
        }
        headerFree(h);
    }
    zoltsFree(ts);
    return failures;
}
