// The spec reader over hostile text: the whole parse as a spec query runs
// it (forced, any architecture), every package printed through a query
// format. Shell escapes are off, so %(command) runs nothing, and names
// under /dev, /proc and /sys are spoilt, so an %include or an uncompress
// never waits on a device. The first byte picks the target architecture.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmacro_internal.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "fuzz_defang.h"
#include "lib/hdrformat.h"
#include "spec/zolspec.h"

namespace {

// The doubled percent signs in _docdir_fmt expand to single ones, leaving %{NAME}-%{VERSION} for a
// later query format. _target_cpu and _target_os are used here but defined anew for each input.
const char kMacros[] = "%_topdir /@unixroot/usr/src/zol\n"
                       "%_sourcedir %{_topdir}/SOURCES\n"
                       "%_builddir %{_topdir}/BUILD\n"
                       "%_tmppath /@unixroot/var/tmp\n"
                       "%_defaultdocdir /@unixroot/usr/share/doc\n"
                       "%_docdir_fmt %%{NAME}-%%{VERSION}\n"
                       "%buildroot %{_tmppath}/%{name}-%{version}-%{release}-root\n"
                       "%_fixperms chmod -Rf a+rX .\n"
                       "%_target_platform %{_target_cpu}-pc-%{_target_os}\n"
                       "%__tar tar\n%__rm rm\n%__mkdir_p mkdir -p\n%__patch patch\n"
                       "%__gzip gzip\n%__bzip2 bzip2\n%__unzip unzip\n%__xz xz\n%__cat cat\n"
                       "%_default_patch_fuzz 0\n%_default_patch_flags -s\n";

const char kZolrc[] = "buildarch_compat: x86_64: noarch\n"
                      "buildarch_compat: i686: i386\n"
                      "buildarch_compat: i386: noarch\n";

// The order is part of the input format: reordering changes which architecture a saved input
// selects.
const char *const kArchs[] = {"i386", "x86_64", "i686", "noarch"};

constexpr size_t kMaxInput = 4096;

int quiet(zollogRec *, void *) { return 0; }

// Gives in-memory text a path, for code that takes file names. The path works only while the
// descriptor is open, so it is kept for the whole process.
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
    // Replaces the whole content. Truncating first stops the tail of a longer earlier text from
    // surviving; after a false return the file may be partly written.
    bool set(const char *data, size_t len) {
        if (ftruncate(fd, 0) != 0)
            return false;
        size_t off = 0;
        while (off < len) {
            // pwrite may write less than asked: if 6 of 10 bytes go out, the next round writes 4
            // at offset 6.
            ssize_t n = pwrite(fd, data + off, len - off, static_cast<off_t>(off));
            if (n <= 0)
                return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
};

MemFile gMacros, gRc, gInput;
// Stays false when a setup step before the configuration is read fails; every input is then
// skipped.
bool gReady = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zolmacro::setShellEscapes(false);
    zollogSetCallback(quiet, nullptr);
    if (!freopen("/dev/null", "r", stdin))
        return 0;
    // "/@unixroot" paths of the input land in a scratch root.
    static char root[] = "/tmp/spec-fuzz.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so root has to be a writable array.
    if (!mkdtemp(root))
        return 0;
    setenv("UNIXROOT", root, 1);
    // Each file is opened before it is filled, since set needs a valid descriptor. The size minus
    // one leaves out the terminating NUL.
    gReady = gMacros.open("macros") && gRc.open("zolrc") && gInput.open("spec") &&
             gMacros.set(kMacros, sizeof kMacros - 1) && gRc.set(kZolrc, sizeof kZolrc - 1);
    if (gReady) {
        zolMacrofiles = gMacros.path.c_str();
        zolReadConfigFiles(gRc.path.c_str(), "x86_64-pc-linux");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The selector byte must exist before data[0] is read; the limit counts it too, so the text
    // has at most 4095 bytes.
    if (size < 1 || size > kMaxInput || !gReady)
        return 0;
    std::string text = zolFuzzDefang(data + 1, size - 1);
    if (!gInput.set(text.data(), text.size()))
        return 0;
    // Each input starts from the site macros alone.
    zolFreeMacros(nullptr);
    // Definitions left by an earlier input would change this parse, and a failure could not be
    // repeated from its input alone.
    zolLoadMacroFile(nullptr, gMacros.path.c_str());
    // A first byte of 6 gives 6 % 4 = 2, hence i686.
    addMacro(nullptr, "_target_cpu", nullptr, kArchs[data[0] % 4], ZOLMIL_ZOLRC);
    addMacro(nullptr, "_target_os", nullptr, "linux", ZOLMIL_ZOLRC);

    zolSpec spec = nullptr;
    if (zolParseSpec(gInput.path.c_str(), "/", nullptr, 0, 1, 1, &spec) == 0) {
        for (zolSpecPackage p = zolSpecFirstPackage(spec); p; p = zolSpecNextPackage(p)) {
            // The null last argument asks for no error text: a failed expansion is accepted here.
            char *s = headerFormat(zolSpecPackageHeader(p),
                                   "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH} %{SUMMARY}\n"
                                   "[%{REQUIRENAME} %{REQUIREFLAGS} %{REQUIREVERSION}\n]"
                                   "[%{TRIGGERNAME} %{TRIGGERINDEX}\n][%{CHANGELOGTIME}\n]",
                                   nullptr);
            zolFree(s);
        }
        zolSpecFree(spec);
    }
    zolFreeMacros(nullptr);
    zollogClose();
    return 0;
}
