// Installing a source package: its files go into the source and spec
// directories by their bare names, and nothing is recorded.
#include <cstring>
#include <string>
#include <vector>

#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/depends.h"
#include "lib/hdrutil.h"
#include "lib/psm_internal.h"
#include "lib/zolfi.h"
#include "lib/zoltd_owned.h"
#include "platform/zolsys.h"

namespace {

// Unpacks a source package by rewriting its header and then running it as an ordinary install
// element. The spec file is found among the base names, each file gets a new path in the spec or
// source directory, and the header with those paths becomes a new element of the set. unpackSource
// then drives a machine through the payload and final stages. The order matters: macros come
// before path expansion, and the element and its file info before the unpacking.
bool endsWith(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Runs the payload of te into place with a machine of its own.
int unpackSource(zolts ts, zolte te) {
    zolpsm psm = zolpsmNew(ts, te);
    psm->goal = PSM_PKGINSTALL;
    psm->stepName = pkgStageString(PSM_PKGINSTALL);
    int rc = zolpsmNext(psm, PSM_PROCESS);
    (void)zolpsmNext(psm, PSM_FINI);
    zolpsmFree(psm);
    return rc;
}

} // namespace

zolRC zolInstallSourcePackage(zolts ts, FD_t fd, char **specFilePtr, char **cookie) {
    if (specFilePtr)
        *specFilePtr = nullptr;
    if (cookie)
        *cookie = nullptr;
    Header h = nullptr;
    zolRC rc = zolReadPackageFile(ts, fd, "InstallSourcePackage at: psm:248", &h);
    if (rc == ZOLRC_FAIL || !h) {
        headerFree(h);
        // A read that reports OK but gives no header is turned into a failure.
        return rc == ZOLRC_OK ? ZOLRC_FAIL : rc;
    }
    // rc stays a failure until the unpacking succeeds, so each break below reaches the common
    // clean-up with the right result.
    rc = ZOLRC_FAIL;
    std::string specPath;
    std::vector<std::string> bases;
    int specix = -1;
    // A root that means no change leaves the macro paths as they are.
    const char *root = zoltsRootDir(ts);
    const char *prefix = zolsysRootIsNone(root) ? nullptr : root;

    do {
        if (!headerIsSource(h)) {
            zolLog(ZOLLOG_ERR, _("source package expected, binary found\n"));
            break;
        }
        if (!zollibDepsCheck(h))
            break;
        if (TdPtr td = fetchOwned(h, ZOLTAG_BASENAMES);
            td && zoltdType(td.get()) == ZOLTYPE_STRING_ARRAY && td->data) {
            auto **v = static_cast<const char **>(td->data);
            // A null name is kept as an empty one, so that positions in bases still match those in
            // the file flags.
            for (uint32_t i = 0; i < td->count; i++)
                bases.emplace_back(v[i] ? v[i] : "");
            const char *ck = headerGetString(h, ZOLTAG_COOKIE);
            if (cookie && ck)
                *cookie = zolStrdup(ck);
            // The flags are consulted only for a header with a cookie. Without one, or with no
            // file flagged, the first name ending in ".spec" is taken.
            if (ck) {
                TdPtr flags = fetchOwned(h, ZOLTAG_FILEFLAGS);
                if (flags && zoltdType(flags.get()) == ZOLTYPE_INT32 && flags->data) {
                    auto *f = static_cast<const uint32_t *>(flags->data);
                    for (uint32_t i = 0; i < flags->count && i < bases.size(); i++)
                        if (f[i] & ZOLFILE_SPECFILE) {
                            specix = static_cast<int>(i);
                            break;
                        }
                }
            }
            for (size_t i = 0; specix < 0 && i < bases.size(); i++)
                if (endsWith(bases[i], ".spec"))
                    specix = static_cast<int>(i);
        }
        // Must come before zolGenPath below, since the directory macros it expands may refer to
        // the package's name or version.
        zolpsmDefineMacros(h);
        if (specix < 0) {
            zolLog(ZOLLOG_ERR, _("source package contains no .spec file\n"));
            break;
        }

        // The directories stored in the package are dropped; the new full paths go in as
        // ZOLTAG_OLDFILENAMES before headerConvertLegacy is called.
        headerDel(h, ZOLTAG_BASENAMES);
        headerDel(h, ZOLTAG_DIRNAMES);
        headerDel(h, ZOLTAG_DIRINDEXES);
        // The payload names the files bare; the set's root is added by the
        // file calls, so the paths leave it out.
        std::vector<std::string> paths;
        for (size_t i = 0; i < bases.size(); i++) {
            // Only the file at specix goes to the spec directory: with bases a.tar and a.spec,
            // specix is 1 and a.tar goes to the source directory.
            char *p = zolGenPath(nullptr,
                                 static_cast<int>(i) == specix ? "%{_specdir}" : "%{_sourcedir}",
                                 bases[i].c_str());
            paths.emplace_back(p);
            zolFree(p);
        }
        // The pointers are taken once paths is complete, because a growing vector moves its
        // strings.
        std::vector<const char *> pp;
        for (const std::string &p : paths)
            pp.push_back(p.c_str());
        headerPutStringArray(h, ZOLTAG_OLDFILENAMES, pp.data(), static_cast<uint32_t>(pp.size()));
        // Unlike the paths in the header, the one returned to the caller includes the set's root.
        if (char *sp = zolGenPath(prefix, paths[specix].c_str(), nullptr)) {
            specPath = sp;
            zolFree(sp);
        }
        headerConvertLegacy(h, HEADERCONV_COMPRESSFILELIST);

        // The count must grow by exactly one for the index to be right: with 2 elements before,
        // the new one is at 2 and the set holds 3.
        int before = zoltsNElements(ts);
        if (zoltsAddInstallElement(ts, h, nullptr, 0, nullptr) != 0 ||
            zoltsNElements(ts) != before + 1)
            break;
        // The element just added, whatever the set held before.
        zolte te = zoltsElement(ts, before);
        zolteSetFd(te, fd);
        zolteSetHeader(te, h);
        zolfi fi = zolfiNew(ts, h, ZOLTAG_BASENAMES, ZOLFI_KEEPHEADER);
        if (!fi)
            break;
        std::vector<const char *> bp;
        for (const std::string &b : bases)
            bp.push_back(b.c_str());
        // Pairs the new paths with the bare names in the archive; both lists follow the order of
        // bases.
        zolfiSetArchivePaths(fi, bp.data(), static_cast<int>(bp.size()));
        zolteSetFI(te, fi);
        fi = zolfiFree(fi);

        if (zolMkdirs(prefix, "%{_topdir}:%{_sourcedir}:%{_specdir}") != 0)
            break;
        // Each file is set to be created before the machine runs.
        zolfs fs = zolteGetFileStates(te);
        for (uint32_t i = 0; i < zolfsFC(fs); i++)
            zolfsSetAction(fs, i, FA_CREATE);
        if (unpackSource(ts, te) == 0)
            rc = ZOLRC_OK;
    } while (false);

    // The spec path is handed out only on success, whereas the cookie may already be set when a
    // later step fails.
    if (rc == ZOLRC_OK && specFilePtr)
        *specFilePtr = zolStrdup(specPath.c_str());
    headerFree(h);
    zoltsEmpty(ts);
    return rc;
}
