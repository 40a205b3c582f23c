// The macro engine over hostile text. The first byte picks the target:
//   0: the rest is a macro file, loaded and then used by a fixed text;
//   otherwise: the rest is expanded against a small macro file.
// Shell escapes are off: %(command) never runs anything here. Inputs are
// kept short: a few hundred bytes of nested definitions can already ask
// for an exponential number of expansions that produce no output, which
// would only show up as a time-out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmacro_internal.h"
#include "core/zolmem.h"

namespace {

const char kMacroFile[] = "%_dbpath /@unixroot/var/lib/zol\n"
                          "%nil %{!?nil}\n"
                          "%_nested <%{_dbpath}|%{?_tmppath:%_tmppath}>\n"
                          "%_pm(ab:c) [%# %* %{-a} %{-b*} %{?-c:C} %1 %0]\n"
                          "%_join one \\\ntwo %{expand:\nthree}\n";

constexpr size_t kMaxInput = 256;

int quiet(zollogRec *, void *) { return 0; }

std::string gDir;

void defineBase() {
    std::string path = gDir + "/macros";
    if (FILE *fp = fopen(path.c_str(), "w")) {
        fputs(kMacroFile, fp);
        fclose(fp);
    }
    zolLoadMacroFile(nullptr, path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zolmacro::setShellEscapes(false);
    zollogSetCallback(quiet, nullptr);
    char tmpl[] = "/tmp/macro-fuzz.XXXXXX";
    if (mkdtemp(tmpl))
        gDir = tmpl;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > kMaxInput || gDir.empty())
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    defineBase();
    if (data[0] == 0) {
        std::string path = gDir + "/input";
        if (FILE *fp = fopen(path.c_str(), "wb")) {
            fwrite(text.data(), 1, text.size(), fp);
            fclose(fp);
        }
        zolLoadMacroFile(nullptr, path.c_str());
        char *s = zolExpand("%_dbpath %{?_pm} %{_pm -a x}", nullptr);
        zolFree(s);
    } else {
        // The text stops at its first NUL, as any C string would.
        char *s = zolExpand(text.c_str(), nullptr);
        zolFree(s);
        std::string buf = text.c_str();
        buf.resize(buf.size() + 64);
        expandMacros(nullptr, nullptr, buf.data(), buf.size());
    }
    zolFreeMacros(nullptr);
    zollogClose();
    return 0;
}
