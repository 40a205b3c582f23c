#include "lib/install.h"

#include "core/zoldeferred.h"
#include "core/zolfileutil.h"
#include "core/zolio.h"
#include "core/zolmem.h"
#include "core/zolurl.h"
#include "platform/zolsys.h"

int zolInstallFetch(zolts ts, const char *url, char **pathp) {
    *pathp = nullptr;
    // A root that means no change leaves "%{_tmppath}" as it is; another
    // root goes in front of it.
    const char *root = zoltsRootDir(ts);
    const char *prefix = (!root || zolsysRootIsNone(root)) ? nullptr : root;
    char *tmp = nullptr;
    FD_t fd = zolMkTempFile(prefix, &tmp);
    bool ok = fd && !Ferror(fd);
    if (fd)
        Fclose(fd);
    if (ok)
        ok = urlFetch(url, tmp) == 0;
    if (!ok) {
        if (tmp)
            deferredUnlink(tmp);
        zolFree(tmp);
        return -1;
    }
    *pathp = tmp;
    return 0;
}
