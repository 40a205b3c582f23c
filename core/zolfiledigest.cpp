// The digest of a file's contents.
#include <cstring>
#include <sys/stat.h>

#include "core/zolfileutil.h"
#include "core/zolmem.h"
#include "core/zolurl.h"
#include "platform/zolsys.h"

// The digest is started before the first Fread so that it covers the whole file; the data itself
// is dropped block by block. *fsizep gets the stat size when opening fails and the bytes really
// read once reading has begun; a failed stat leaves it alone.
int zolFileDigest(pgpHashAlgo algo, const char *fn, int asAscii, unsigned char *digest,
                  size_t *fsizep) {
    const char *path = nullptr;
    urlPath(fn, &path);
    struct stat st;
    if (zolsysStat(path, &st) < 0)
        return 1;
    size_t fsize = static_cast<size_t>(st.st_size);

    FD_t fd = Fopen(fn, "r.ufdio");
    if (!fd || Ferror(fd)) {
        if (fd)
            Fclose(fd);
        if (fsizep)
            *fsizep = fsize;
        return 1;
    }
    fdInitDigest(fd, algo, 0);
    constexpr size_t kBlock = 262144;
    auto *buf = static_cast<unsigned char *>(zolMalloc(kBlock));
    size_t total = 0;
    ssize_t n;
    while ((n = Fread(buf, 1, kBlock, fd)) > 0)
        total += static_cast<size_t>(n);
    zolFree(buf);
    void *dig = nullptr;
    size_t diglen = 0;
    fdFiniDigest(fd, algo, &dig, &diglen, asAscii);
    // n is 0 at end of file and negative after a failed read. Ferror has to be asked before Fclose
    // gives up the handle.
    int rc = (n < 0 || Ferror(fd)) ? 1 : 0;
    Fclose(fd);
    if (fsizep)
        *fsizep = total;
    if (!dig)
        rc = 1;
    if (rc == 0 && digest)
        std::memcpy(digest, dig, diglen);
    zolFree(dig);
    return rc;
}
