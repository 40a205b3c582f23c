// The zolrc reader over a hostile file, then the machine-table queries.
// Shell escapes are off (a path may hold macros); standard input is
// /dev/null so that no include can wait on it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmacro_internal.h"
#include "core/zolrc.h"
#include "fuzz_defang.h"

namespace {

int quiet(zollogRec *, void *) { return 0; }
// The file lives in memory, named through /proc: runs leave nothing behind.
int gFd = -1;
std::string gPath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zolmacro::setShellEscapes(false);
    zollogSetCallback(quiet, nullptr);
    if (!freopen("/dev/null", "r", stdin))
        return 0;
    gFd = memfd_create("zolrc", 0);
    if (gFd >= 0)
        gPath = "/proc/self/fd/" + std::to_string(gFd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (gPath.empty())
        return 0;
    if (ftruncate(gFd, 0) != 0)
        return 0;
    std::string text = zolFuzzDefang(data, size);
    for (size_t off = 0; off < text.size();) {
        ssize_t n = pwrite(gFd, text.data() + off, text.size() - off, static_cast<off_t>(off));
        if (n <= 0)
            return 0;
        off += static_cast<size_t>(n);
    }
    zolReadRC(gPath.c_str());
    zolSetTables(ZOL_MACHTABLE_INSTARCH, ZOL_MACHTABLE_INSTOS);
    zolMachineScore(ZOL_MACHTABLE_INSTARCH, "i686");
    zolIsKnownArch("x86_64");
    const char *name = nullptr;
    int num = 0;
    zolGetArchInfo(&name, &num);
    zolGetOsInfo(&name, &num);
    zolFreeZolrc();
    zolFreeMacros(nullptr);
    zollogClose();
    return 0;
}
