// Comparing two packaged files, testing whether a configuration file on
// disk was changed, and deciding what an upgrade does with one.
//
// A configuration file whose disk copy cannot be read (no permission, an
// I/O error, a dangling read of a link) counts as changed locally: the
// administrator's copy is saved rather than overwritten without notice.
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "lib/zolfi_internal.h"
#include "platform/zolsys.h"

namespace {

// Digest and link-target buffers.
constexpr size_t kBufSize = 1024;

struct DiskFile {
    bool exists = false;
    zolFileTypes type = ZOLFILE_TYPE_REG;
};

DiskFile examine(const char *path) {
    DiskFile d;
    struct stat st;
    if (zolsysLstat(path, &st) == 0) {
        d.exists = true;
        d.type = zolfiWhatis((uint16_t)st.st_mode);
    }
    return d;
}

// The digest of the file on disk with algo; false when it cannot be read.
bool diskDigest(const char *path, pgpHashAlgo algo, unsigned char *out, size_t *lenp) {
    size_t len = zolDigestLength(algo);
    if (len == 0 || len > kBufSize)
        return false;
    size_t fsize = 0;
    if (zolFileDigest(algo, path, 0, out, &fsize) != 0)
        return false;
    *lenp = len;
    return true;
}

// The link target on disk; false when it cannot be read.
bool diskLink(const char *path, std::string &target) {
    char buf[kBufSize];
    ssize_t n = zolsysReadlink(path, buf, sizeof(buf) - 1);
    if (n < 0)
        return false;
    target.assign(buf, (size_t)n);
    return true;
}

} // namespace

int zolfiCompare(zolfi a, zolfi b) {
    zolfileAttrs aflags = zolfiFFlags(a), bflags = zolfiFFlags(b);
    if ((aflags & ZOLFILE_GHOST) || (bflags & ZOLFILE_GHOST))
        return 0;
    zolFileTypes atype = zolfiWhatis(zolfiFMode(a)), btype = zolfiWhatis(zolfiFMode(b));
    if (atype != btype)
        return 1;
    if (atype == ZOLFILE_TYPE_LINK) {
        const char *alink = zolfiFLink(a), *blink = zolfiFLink(b);
        if (alink == blink)
            return 0;
        if (!alink)
            return 1;
        if (!blink)
            return -1;
        return strcmp(alink, blink);
    }
    if (atype == ZOLFILE_TYPE_REG) {
        pgpHashAlgo aalgo = 0, balgo = 0;
        size_t alen = 0, blen = 0;
        const unsigned char *ad = zolfiFDigest(a, &aalgo, &alen);
        const unsigned char *bd = zolfiFDigest(b, &balgo, &blen);
        if (ad == bd)
            return 0;
        if (!ad)
            return 1;
        if (!bd)
            return -1;
        if (aalgo != balgo || alen != blen)
            return -1;
        return memcmp(ad, bd, alen);
    }
    return 0;
}

int zolfiConfigConflict(zolfi fi) {
    if (!fi || !(zolfiFFlags(fi) & ZOLFILE_CONFIG))
        return 0;
    std::string path = zolfiFN(fi);
    DiskFile disk = examine(path.c_str());
    if (!disk.exists)
        return 0;
    zolFileTypes type = zolfiWhatis(zolfiFMode(fi)); // no mode: a regular file
    if (type != ZOLFILE_TYPE_REG && type != ZOLFILE_TYPE_LINK)
        return 1;
    if (disk.type != type)
        return 1;
    if (type == ZOLFILE_TYPE_REG) {
        pgpHashAlgo algo = 0;
        size_t len = 0;
        const unsigned char *packaged = zolfiFDigest(fi, &algo, &len);
        unsigned char buf[kBufSize];
        size_t dlen = 0;
        if (!diskDigest(path.c_str(), zolfiDigestAlgo(fi), buf, &dlen))
            return 1; // unreadable: treat as changed
        if (!packaged)
            return 1;
        return dlen != len || memcmp(buf, packaged, len) != 0 ? 1 : 0;
    }
    std::string target;
    if (!diskLink(path.c_str(), target))
        return 1; // unreadable: treat as changed
    const char *packaged = zolfiFLink(fi);
    if (!packaged)
        return 1;
    return target != packaged ? 1 : 0;
}

zolFileAction zolfiDecideFate(zolfi ofi, zolfi nfi, int skipMissing) {
    std::string path = zolfiFN(nfi);
    zolfileAttrs nflags = zolfiFFlags(nfi);
    zolFileAction save = (nflags & ZOLFILE_NOREPLACE) ? FA_ALTNAME : FA_SAVE;

    DiskFile disk = examine(path.c_str());
    if (!disk.exists) {
        if (skipMissing && (nflags & ZOLFILE_MISSINGOK)) {
            zolLog(ZOLLOG_DEBUG, "%s skipped due to missingok flag\n", path.c_str());
            return FA_SKIP;
        }
        return FA_CREATE;
    }
    zolFileTypes ntype = zolfiWhatis(zolfiFMode(nfi));
    zolFileTypes otype = zolfiWhatis(zolfiFMode(ofi));
    bool oldPlain = otype == ZOLFILE_TYPE_REG || otype == ZOLFILE_TYPE_LINK;
    if (ntype == ZOLFILE_TYPE_DIR)
        return FA_CREATE;
    if (disk.type != ntype && !oldPlain)
        return save;
    if (otype != ntype && disk.type != otype)
        return save;
    if (otype != ntype)
        return FA_CREATE;
    if (!oldPlain)
        return FA_CREATE;

    if (otype == ZOLFILE_TYPE_REG) {
        pgpHashAlgo oalgo = 0, nalgo = 0;
        size_t olen = 0, nlen = 0;
        const unsigned char *od = zolfiFDigest(ofi, &oalgo, &olen);
        const unsigned char *nd = zolfiFDigest(nfi, &nalgo, &nlen);
        if (disk.type == ZOLFILE_TYPE_REG) {
            unsigned char buf[kBufSize];
            size_t dlen = 0;
            // An unreadable copy is not known to be unchanged: fall through
            // to the rows that keep it.
            if (diskDigest(path.c_str(), zolfiDigestAlgo(ofi), buf, &dlen) && od && dlen == olen &&
                memcmp(buf, od, olen) == 0)
                return FA_CREATE;
        }
        if (od && nd && oalgo == nalgo && olen == nlen && memcmp(od, nd, olen) == 0)
            return FA_SKIP;
        return save;
    }

    const char *olink = zolfiFLink(ofi);
    const char *nlink = zolfiFLink(nfi);
    if (disk.type == ZOLFILE_TYPE_LINK) {
        std::string target;
        if (diskLink(path.c_str(), target) && olink && target == olink)
            return FA_CREATE;
    }
    if (!olink)
        return save;
    if (nlink && strcmp(olink, nlink) == 0)
        return FA_SKIP;
    return save;
}
