// File steps of the signature modes.
#include "lib/sigmodes_internal.h"

#include <vector>

#include "core/zolintl.h"
#include "core/zollog.h"

namespace zolsig {

namespace {
constexpr size_t COPY_BLOCK = 8192;
}

// The holder is cleared even when Fclose reports an error, so the destructor's later call finds
// nothing and the descriptor is not closed twice.
int FdHolder::close() {
    if (!fd)
        return 1;
    int rc = Fclose(fd);
    fd = nullptr;
    return rc;
}

int openStep(FdHolder &h, const char *name, bool forWrite) {
    // A descriptor already held keeps its position: resignOne passes one that has read past the
    // lead and signature header, so its copy starts at the main header.
    if (h.fd)
        return 0;
    FD_t fd = Fopen(name, forWrite ? "w.ufdio" : "r.ufdio");
    if (!fd || Ferror(fd)) {
        zolLog(ZOLLOG_ERR, _("%s: open failed: %s\n"), name, Fstrerror(fd));
        if (fd)
            Fclose(fd);
        return 1;
    }
    h.fd = fd;
    return 0;
}

int copyData(FdHolder &src, const char *sfn, FdHolder &dst, const char *tfn) {
    if (openStep(src, sfn, false) != 0 || openStep(dst, tfn, true) != 0)
        return 1;
    std::vector<char> buf(COPY_BLOCK);
    for (;;) {
        // With full reads, a 20000-byte source arrives as 8192, 8192 and 3616 bytes; the next read
        // gives 0 and ends the loop.
        ssize_t n = Fread(buf.data(), 1, buf.size(), src.fd);
        if (n < 0 || Ferror(src.fd)) {
            zolLog(ZOLLOG_ERR, _("%s: Fread failed: %s\n"), sfn, Fstrerror(src.fd));
            return 1;
        }
        if (n == 0)
            break;
        if (Fwrite(buf.data(), 1, static_cast<size_t>(n), dst.fd) != n) {
            zolLog(ZOLLOG_ERR, _("%s: Fwrite failed: %s\n"), tfn, Fstrerror(dst.fd));
            return 1;
        }
    }
    if (Fflush(dst.fd) != 0)
        zolLog(ZOLLOG_ERR, _("%s: Fflush failed: %s\n"), tfn, Fstrerror(dst.fd));
    return 0;
}

int copyStep(FdHolder &src, const char *sfn, FdHolder &dst, const char *tfn) {
    int rc = copyData(src, sfn, dst, tfn);
    // Reached after a failed copy too.
    src.close();
    dst.close();
    return rc;
}

} // namespace zolsig
