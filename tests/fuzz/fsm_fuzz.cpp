// The install goal of a fixed file list over hostile payload bytes, into a
// scratch root. Whatever the members say, nothing may appear outside the
// root: the run aborts when the directory beside it gets an entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/digest.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/fsm.h"
#include "lib/header.h"
#include "lib/zolfi.h"
#include "lib/zoltag.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

namespace fs = std::filesystem;

namespace {

// The paths all lie below base, and one record serves every run. The header h is built once and
// never freed; only the contents of root and payload change from run to run.
struct Scratch {
    fs::path base, root, outside, payload;
    Header h = nullptr;
};

// The arrays run in parallel: index i describes the same file in each, so a new file needs an
// entry in every one and a larger n. The directory index selects from dirs: entry 1 is "a" with
// index 1, hence /@unixroot/opt/f/d/a, inside the directory that entry 0 describes. The caller
// owns the header.
Header makeHeader() {
    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, "fuzz");
    headerPutString(h, ZOLTAG_VERSION, "1");
    headerPutString(h, ZOLTAG_RELEASE, "1");
    headerPutString(h, ZOLTAG_SOURCEZOL, "fuzz-1-1.src.zol");
    const char *dirs[] = {"/@unixroot/opt/f/", "/@unixroot/opt/f/d/"};
    const char *bases[] = {"d", "a", "b", "l", "h1", "h2", "p"};
    uint32_t dix[] = {0, 1, 0, 0, 0, 0, 0};
    uint16_t modes[] = {S_IFDIR | 0755, S_IFREG | 0644, S_IFREG | 04755, S_IFLNK | 0777,
                        S_IFREG | 0600, S_IFREG | 0600, S_IFIFO | 0644};
    uint32_t sizes[] = {0, 6, 3, 3, 2, 2, 0};
    uint32_t mtimes[] = {1, 2, 3, 4, 5, 5, 6};
    uint16_t rdevs[] = {0, 0, 0, 0, 0, 0, 0};
    // h1 and h2 share inode 5 and agree in mode, size and time, which describes them as hard links
    // to one file. The other numbers are unique.
    uint32_t inodes[] = {1, 2, 3, 4, 5, 5, 7};
    uint32_t flags[] = {0, 0, 0, 0, 0, 0, 0};
    const char *users[] = {"root", "root", "nosuchuser", "root", "root", "root", "root"};
    const char *digests[] = {"", "b1946ac92492d2347c6235b4d2611184", "", "", "", "", ""};
    const char *links[] = {"", "", "", "d/a", "", "", ""};
    uint32_t n = 7;
    headerPutStringArray(h, ZOLTAG_BASENAMES, bases, n);
    headerPutStringArray(h, ZOLTAG_DIRNAMES, dirs, 2);
    headerPutUint32(h, ZOLTAG_DIRINDEXES, dix, n);
    headerPutUint16(h, ZOLTAG_FILEMODES, modes, n);
    headerPutUint32(h, ZOLTAG_FILESIZES, sizes, n);
    headerPutUint32(h, ZOLTAG_FILEMTIMES, mtimes, n);
    headerPutUint16(h, ZOLTAG_FILERDEVS, rdevs, n);
    headerPutUint32(h, ZOLTAG_FILEINODES, inodes, n);
    headerPutUint32(h, ZOLTAG_FILEFLAGS, flags, n);
    headerPutStringArray(h, ZOLTAG_FILEUSERNAME, users, n);
    headerPutStringArray(h, ZOLTAG_FILEGROUPNAME, users, n);
    headerPutStringArray(h, ZOLTAG_FILEDIGESTS, digests, n);
    headerPutStringArray(h, ZOLTAG_FILELINKTOS, links, n);
    uint64_t asize = 4096;
    headerPutUint64(h, ZOLTAG_LONGARCHIVESIZE, &asize, 1);
    return h;
}

// The static is initialised on the first call only, so the directory, the environment and the
// header are set up once per process.
Scratch &scratch() {
    static Scratch s = [] {
        Scratch t;
        char tmpl[] = "/tmp/zolfsm-fuzz-XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        // mkdtemp has replaced the X's in tmpl by now, so the name must not be copied any earlier.
        t.base = tmpl;
        t.root = t.base / "root";
        t.outside = t.base / "outside";
        t.payload = t.base / "payload";
        fs::create_directories(t.root);
        fs::create_directories(t.outside);
        setenv("UNIXROOT", t.root.c_str(), 1);
        zolInitCrypto();
        zollogSetMask(ZOLLOG_UPTO(ZOLLOG_ERR));
        t.h = makeHeader();
        // Kept apart from the scratch record, which is gone by the time
        // the exit handlers run.
        static char base[sizeof tmpl];
        std::memcpy(base, tmpl, sizeof tmpl);
        // atexit takes a plain function pointer, so this lambda cannot capture; it reaches base
        // because that array is static. The error_code form keeps a failed removal from throwing
        // during exit.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(base, ec);
        });
        return t;
    }();
    return s;
}

// Looks at outside and at the direct entries of base, but not into root, where the install may
// write. It has to run after the state machine is torn down, so that late writes count too.
void check(const Scratch &s) {
    if (!fs::is_empty(s.outside))
        abort();
    for (const auto &e : fs::directory_iterator(s.base)) {
        std::string name = e.path().filename();
        if (name != "root" && name != "outside" && name != "payload")
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Scratch &s = scratch();
    std::error_code ec;
    // Files of the previous run would make the result depend on more than this input. remove_all
    // deletes a symbolic link itself and does not follow it, so a link to outside leaves that
    // directory alone.
    for (const auto &e : fs::directory_iterator(s.root, ec))
        fs::remove_all(e.path(), ec);
    // A link planted beside the package's names, as a hostile earlier
    // package could leave it.
    fs::create_directories(s.root / "opt", ec);
    fs::create_symlink(s.outside, s.root / "opt" / "f", ec);
    fs::remove(s.root / "opt" / "f", ec);
    fs::create_directories(s.root / "opt" / "f", ec);
    // The suffix is the transaction id given to zoltsSetTid below, written in hex; the two must be
    // changed together.
    fs::create_symlink(s.outside, s.root / "opt" / "f" / "b;4b3c2a10", ec);

    FD_t w = Fopen(s.payload.c_str(), "w.ufdio");
    if (!w)
        return 0;
    Fwrite(data, 1, size, w);
    // Closing before the file is opened again ensures that the reader finds all the bytes and
    // starts at offset 0.
    Fclose(w);
    FD_t cfd = Fopen(s.payload.c_str(), "r.ufdio");
    if (!cfd)
        return 0;

    zolts ts = zoltsCreate();
    zoltsSetTid(ts, 0x4b3c2a10);
    zolte te = zolteNew(ts, s.h, TR_ADDED, nullptr, nullptr);
    if (te) {
        zolfi fi = zolteFI(te);
        zolfiBuildArchivePaths(fi, s.h);
        zolfs fst = zolteGetFileStates(te);
        // Each of the seven entries gets the same action, so none depends on an earlier decision
        // about the file.
        for (int i = 0; i < zolfiFC(fi); i++)
            zolfsSetAction(fst, static_cast<uint32_t>(i), FA_CREATE);
        FSM_t fsm = zolfiFSM(fi);
        // Starts as null because it is freed below whether or not a name was stored. The results
        // of both calls are dropped: refusing a payload is a normal outcome, and only check
        // decides the run.
        char *failed = nullptr;
        (void)fsmSetup(fsm, FSM_PKGINSTALL, ts, te, fi, cfd, nullptr, &failed);
        (void)fsmTeardown(fsm);
        zolFree(failed);
        zolteFree(te);
    }
    Fclose(cfd);
    zoltsFree(ts);
    zollogClose();
    check(s);
    return 0;
}
