// digest_bench ALGO FILE: the digest of FILE through the digest layer, the
// way a package is hashed while it is read (64 KiB reads into a bundle).
// Prints the hexadecimal digest like the coreutils tools. Timed by
// bench/digest_bench.sh against sha256sum and md5sum.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "core/digest.h"
#include "core/zolmem.h"
#include "platform/zolsys.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s md5|sha256 FILE\n", argv[0]);
        return 2;
    }
    int algo = strcmp(argv[1], "md5") == 0 ? PGPHASHALGO_MD5 : PGPHASHALGO_SHA256;
    int fd = zolsysOpen(argv[2], O_RDONLY);
    if (fd < 0) {
        perror(argv[2]);
        return 1;
    }
    zolDigestBundle bundle = zolDigestBundleNew();
    zolDigestBundleAdd(bundle, algo, 0);
    std::vector<char> buf(65536);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        zolDigestBundleUpdate(bundle, buf.data(), size_t(n));
    zolsysClose(fd);
    void *hex = nullptr;
    zolDigestBundleFinal(bundle, algo, &hex, nullptr, 1);
    printf("%s  %s\n", static_cast<char *>(hex), argv[2]);
    zolFree(hex);
    zolDigestBundleFree(bundle);
    zolFreeCrypto();
    return n < 0 ? 1 : 0;
}
