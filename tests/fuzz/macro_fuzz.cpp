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
#include <sys/mman.h>
#include <unistd.h>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmacro_internal.h"
#include "core/zolmem.h"
#include "fuzz_defang.h"

namespace {

const char kMacroFile[] = "%_dbpath /@unixroot/var/lib/zol\n"
                          "%nil %{!?nil}\n"
                          "%_nested <%{_dbpath}|%{?_tmppath:%_tmppath}>\n"
                          "%_pm(ab:c) [%# %* %{-a} %{-b*} %{?-c:C} %1 %0]\n"
                          "%_join one \\\ntwo %{expand:\nthree}\n";

constexpr size_t kMaxInput = 256;

int quiet(zollogRec *, void *) { return 0; }

// Files in memory, named through /proc, so that runs leave nothing behind.
struct MemFile {
    int fd = -1;
    std::string path;
    bool open(const char *name) {
        fd = memfd_create(name, 0);
        if (fd < 0)
            return false;
        path = "/proc/self/fd/" + std::to_string(fd);
        return true;
    }
    void set(const char *data, size_t len) {
        if (ftruncate(fd, 0) != 0)
            return;
        size_t off = 0;
        while (off < len) {
            ssize_t n = pwrite(fd, data + off, len - off, static_cast<off_t>(off));
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    }
};

MemFile gBase, gInput;
bool gReady = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zolmacro::setShellEscapes(false);
    zollogSetCallback(quiet, nullptr);
    // "uncompress" opens what it is given: never a standard input to wait on.
    if (!freopen("/dev/null", "r", stdin))
        return 0;
    gReady = gBase.open("macros") && gInput.open("input");
    if (gReady)
        gBase.set(kMacroFile, sizeof kMacroFile - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > kMaxInput || !gReady)
        return 0;
    // %{uncompress:...} reads the file it names.
    std::string text = zolFuzzDefang(data + 1, size - 1);
    zolLoadMacroFile(nullptr, gBase.path.c_str());
    if (data[0] == 0) {
        gInput.set(text.data(), text.size());
        zolLoadMacroFile(nullptr, gInput.path.c_str());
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
