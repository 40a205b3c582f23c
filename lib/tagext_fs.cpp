// The file-system tags: the mounted file systems, and what a package's
// files need on each of them.
#include <cstdint>

#include "core/zolmem.h"
#include "lib/fstable.h"
#include "lib/tagext_internal.h"
#include "lib/zoltag.h"
#include "lib/zoltd_owned.h"

int qfFsNamesTag(Header, zoltd td, headerGetFlags) {
    const char **names = nullptr;
    int n = 0;
    if (zolGetFilesystemList(&names, &n) != 0 || n <= 0)
        return 0;
    // The table keeps owning the names.
    td->type = ZOLTYPE_STRING_ARRAY;
    td->count = static_cast<uint32_t>(n);
    td->data = names;
    td->flags = 0;
    return 1;
}

int qfFsSizesTag(Header h, zoltd td, headerGetFlags) {
    TdPtr sizes = fetchOwned(h, ZOLTAG_LONGFILESIZES, HEADERGET_EXT);
    TdPtr files = fetchOwned(h, ZOLTAG_FILENAMES, HEADERGET_EXT);
    int nfs = 0;
    if (zolGetFilesystemList(nullptr, &nfs) != 0 || nfs <= 0)
        return 0;
    uint64_t *usage = nullptr;
    if (files) {
        // Sizes come from the header: one per file, or no value.
        if (!sizes || zoltdType(sizes.get()) != ZOLTYPE_INT64 ||
            zoltdType(files.get()) != ZOLTYPE_STRING_ARRAY ||
            zoltdCount(sizes.get()) != zoltdCount(files.get()))
            return 0;
        int rc = zolGetFilesystemUsage(const_cast<const char **>(static_cast<char **>(files->data)),
                                       static_cast<const uint64_t *>(sizes->data),
                                       static_cast<int>(zoltdCount(files.get())), &usage, 0);
        if (rc != 0) {
            zolFree(usage);
            return 0;
        }
    } else {
        usage = static_cast<uint64_t *>(zolCalloc(static_cast<size_t>(nfs), sizeof(uint64_t)));
    }
    td->type = ZOLTYPE_INT64;
    td->count = static_cast<uint32_t>(nfs);
    td->data = usage;
    td->flags = ZOLTD_ALLOCED;
    return 1;
}
