// Compressed-file detection and the gzip and bzip2 read paths over a file
// held in memory; the same bytes, up to a NUL, as a path to clean and a URL
// to classify.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "core/zolfileutil.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolurl.h"

namespace {

void readThrough(int memfd, const char *mode) {
    lseek(memfd, 0, SEEK_SET);
    FD_t fd = fdDup(memfd);
    if (!fd)
        return;
    FD_t zfd = Fdopen(fd, mode);
    if (!zfd) {
        Fclose(fd);
        return;
    }
    char buf[4096];
    size_t total = 0;
    ssize_t n;
    // Bounded: a small input may expand a lot.
    while (total < (8u << 20) && (n = Fread(buf, 1, sizeof buf, zfd)) > 0)
        total += static_cast<size_t>(n);
    (void)Ferror(zfd);
    (void)Fstrerror(zfd);
    Fclose(zfd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = (zollogSetMask(ZOLLOG_MASK(ZOLLOG_EMERG)), true);
    (void)quiet;
    int memfd = memfd_create("io_fuzz", MFD_CLOEXEC);
    if (memfd < 0)
        return 0;
    if (size && write(memfd, data, size) != static_cast<ssize_t>(size)) {
        close(memfd);
        return 0;
    }
    // Cleaning works in place: the result never outgrows the text.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(strlen(text.c_str()));
    std::string cleaned = text;
    zolCleanPath(cleaned.data());
    if (strlen(cleaned.c_str()) > text.size())
        abort();
    const char *local = nullptr;
    urlPath(text.c_str(), &local);
    if (!local)
        abort();

    std::string path = "/proc/self/fd/" + std::to_string(memfd);
    zolCompressedMagic kind;
    zolFileIsCompressed(path.c_str(), &kind);
    readThrough(memfd, "r.gzdio");
    readThrough(memfd, "r.bzdio");
    close(memfd);
    return 0;
}
