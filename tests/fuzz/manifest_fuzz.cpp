// Package manifests from hostile files: the line rules, the splitting of
// the words and their splice into an argument vector. Inputs with many
// wildcards are skipped so that globbing does not walk the file system.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "core/argv.h"
#include "core/zolio.h"
#include "core/zolmanifest.h"
#include "core/zolmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t wild = 0;
    for (size_t i = 0; i < size; i++)
        wild += data[i] == '*' || data[i] == '?' || data[i] == '[' || data[i] == '~';
    if (wild > 2)
        return 0;
    static int memfd = memfd_create("manifest", MFD_CLOEXEC);
    if (memfd < 0 || ftruncate(memfd, 0) != 0 || pwrite(memfd, data, size, 0) != (ssize_t)size)
        return 0;
    lseek(memfd, 0, SEEK_SET);
    FD_t fd = Fdopen(fdDup(memfd), "r.fpio");
    if (!fd)
        return 0;
    int argc = 3;
    char **argv = static_cast<char **>(zolMalloc(4 * sizeof(char *)));
    argv[0] = zolStrdup("before");
    argv[1] = nullptr;
    argv[2] = zolStrdup("after");
    argv[3] = nullptr;
    zolReadManifest(fd, &argc, &argv);
    Fclose(fd);
    for (int i = 0; i < argc; i++)
        zolFree(argv[i]);
    zolFree(argv);
    return 0;
}
