// The zolrc reader over a hostile file, then the machine-table queries.
// Shell escapes are off (a path may hold macros); standard input is
// /dev/null so that no include can wait on it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmacro_internal.h"
#include "core/zolrc.h"

namespace {

int quiet(zollogRec *, void *) { return 0; }
std::string gPath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zolmacro::setShellEscapes(false);
    zollogSetCallback(quiet, nullptr);
    if (!freopen("/dev/null", "r", stdin))
        return 0;
    char tmpl[] = "/tmp/zolrc-fuzz.XXXXXX";
    if (mkdtemp(tmpl))
        gPath = std::string(tmpl) + "/zolrc";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (gPath.empty())
        return 0;
    if (FILE *fp = fopen(gPath.c_str(), "wb")) {
        fwrite(data, 1, size, fp);
        fclose(fp);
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
