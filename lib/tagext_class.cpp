// The file-class tag: the class text of every file, from the header's
// file-info set (whose creation refuses a class index outside the class
// dictionary, so no text is read out of bounds).
#include "core/zolmem.h"
#include "lib/tagext_internal.h"
#include "lib/zolfi.h"

namespace {

// Only the class tags are read.
constexpr zolfiFlags kClassOnly = ZOLFI_NOFILEDEPS | ZOLFI_NOFILELANGS | ZOLFI_NOFILEUSER |
                                  ZOLFI_NOFILEGROUP | ZOLFI_NOFILEMODES | ZOLFI_NOFILESIZES |
                                  ZOLFI_NOFILECAPS | ZOLFI_NOFILELINKTOS | ZOLFI_NOFILEDIGESTS |
                                  ZOLFI_NOFILEMTIMES | ZOLFI_NOFILERDEVS | ZOLFI_NOFILEINODES |
                                  ZOLFI_NOFILESTATES | ZOLFI_NOFILECOLORS | ZOLFI_NOFILEVERIFYFLAGS |
                                  ZOLFI_NOFILEFLAGS;

} // namespace

int qfFileClassTag(Header h, zoltd td, headerGetFlags) {
    zolfi fi = zolfiNew(nullptr, h, ZOLTAG_BASENAMES, kClassOnly);
    int fc = zolfiFC(fi);
    if (fc <= 0) {
        zolfiFree(fi);
        return 0;
    }
    char **arr = static_cast<char **>(zolMalloc((size_t)fc * sizeof(char *)));
    for (int k = 0; k < fc; k++) {
        const char *c = zolfiFClassIndex(fi, k);
        arr[k] = zolStrdup(c ? c : "");
    }
    zolfiFree(fi);
    td->type = ZOLTYPE_STRING_ARRAY;
    td->count = (uint32_t)fc;
    td->data = arr;
    td->flags = ZOLTD_ALLOCED | ZOLTD_PTRALLOCED;
    return 1;
}
