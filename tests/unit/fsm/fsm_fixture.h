// A package in memory for the file state machine: a header describing the
// files and a payload archive of members, installed into a sandbox root
// that stands for "/@unixroot".
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "core/digest.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/cpio.h"
#include "lib/fsm.h"
#include "lib/header.h"
#include "lib/zolfi.h"
#include "lib/zoltag.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

namespace fsmtest {

// Ends in a slash, so names are appended directly. host() turns the "/@unixroot" part into the
// sandbox root.
inline constexpr const char kDir[] = "/@unixroot/opt/pkg/";

// One description feeds both makeHeader and makeArchive. With the defaults the two agree for
// regular files, directories and links; the archive fields let a test make them differ for a
// single file.
struct File {
    std::string path;           // absolute, e.g. "/@unixroot/opt/pkg/a"
    mode_t mode = S_IFREG | 0644;
    std::string data;           // contents, or the target of a link
    uint32_t flags = 0;         // ZOLFILE_*
    std::string user = "root";
    std::string group = "root";
    uint32_t mtime = 1600000000;
    uint16_t rdev = 0;          // header form: major << 8 | minor
    uint32_t ino = 0;           // 0: a number of its own
    // run() turns FA_CREATE into FA_ERASE when the goal is FSM_PKGERASE, so an erase test can
    // leave the default; other actions are passed on as they are.
    int action = FA_CREATE;
    // Archive side.
    bool inArchive = true;
    std::string memberName;     // "" : "." followed by the path
    // Goes into the archive only; makeHeader writes no link count.
    int nlink = 1;
    bool dataInMember = true;   // false: a size-0 member of a link set
    std::string memberData;     // when set, replaces data in the archive
    mode_t memberMode = 0;      // when set, replaces mode in the archive
    uint32_t memberRdev = 0;    // cpio rdev (major << 8 | minor)
    uint32_t memberMtime = 0;   // when set, replaces mtime in the archive
    std::string digest;         // "" : the MD5 of data; "-": none
};

// The last argument of zolDigestFinal asks for hex text instead of raw bytes. The text is an
// allocation of its own, so it is copied into the string before zolFree releases it.
inline std::string md5hex(const std::string &data) {
    zolDigestCtx ctx = zolDigestInit(PGPHASHALGO_MD5, 0);
    zolDigestUpdate(ctx, data.data(), data.size());
    void *hex = nullptr;
    size_t len = 0;
    zolDigestFinal(ctx, &hex, &len, 1);
    std::string out = static_cast<char *>(hex);
    zolFree(hex);
    return out;
}

// Collects an archive in memory through the callback interface of the cpio writer. io points back
// at this object and at its pos, so a copy would still write into the original; keep it in one
// place and pass &io.
struct MemWriter {
    std::string out;
    uint64_t pos = 0;
    cpioIO io{this, nullptr, &MemWriter::write, &pos};
    // Appends all n bytes and returns 0 for success. pos has to grow with out, as the padding is
    // worked out from it.
    static int write(void *ctx, const void *buf, size_t n) {
        auto *m = static_cast<MemWriter *>(ctx);
        m->out.append(static_cast<const char *>(buf), n);
        m->pos += n;
        return 0;
    }
};

// Each test gets an empty directory as its root. A test describes files with reg, dir and sym,
// passes them to run(), and then looks at the result through read, exists, lst and tempFiles,
// which take package paths or search the root themselves.
class FsmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(zolInitCrypto(), 0);
        // mkdtemp writes the chosen name into this array, so it can't be a string literal.
        char tmpl[] = "/tmp/zolfsm-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The environment belongs to the whole process, so two of these tests must not run at once
        // in threads of one process.
        setenv("UNIXROOT", root_.c_str(), 1);
        // Keeps the former mask for TearDown, so a test does not change the logging of the next
        // one.
        mask_ = zollogSetMask(ZOLLOG_UPTO(ZOLLOG_WARNING));
    }
    void TearDown() override {
        zollogSetMask(mask_);
        zollogClose();
        unsetenv("UNIXROOT");
        // A test may leave directories without write permission, which would stop rm for an
        // ordinary user, so permissions come back first. The ";" makes rm's status the one that
        // counts.
        std::string cmd = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        zolFreeCrypto();
    }

    // Plain text replacement: "/@unixroot/opt/pkg/a" becomes root_ + "/opt/pkg/a". A path without
    // the prefix is put below root_ too, and ".." is left as it is.
    std::string host(const std::string &path) {
        const std::string pre = "/@unixroot";
        return root_ + (path.compare(0, pre.size(), pre) == 0 ? path.substr(pre.size()) : path);
    }

    // The header of the files.
    Header makeHeader(const std::vector<File> &files, uint64_t archiveSize) {
        // The caller owns the header and frees it, as run() does. Apart from the directory names,
        // the file arrays run in parallel: entry i of each one describes files[i], and run() uses
        // the same index for actions and states.
        Header h = headerNew();
        headerPutString(h, ZOLTAG_NAME, "pkg");
        headerPutString(h, ZOLTAG_VERSION, "1.0");
        headerPutString(h, ZOLTAG_RELEASE, "1");
        headerPutString(h, ZOLTAG_SOURCEZOL, "pkg-1.0-1.src.zol");
        std::vector<std::string> dirs, bases;
        std::map<std::string, uint32_t> dirIx;
        std::vector<uint32_t> dix, sizes, mtimes, inodes, fflags;
        std::vector<uint16_t> modes, rdevs;
        std::vector<std::string> users, groups, digests, links;
        for (size_t i = 0; i < files.size(); i++) {
            const File &f = files[i];
            size_t slash = f.path.rfind('/');
            // The directory keeps its final slash and is stored once; dix then points to it. Files
            // "/@unixroot/opt/pkg/a" and "/@unixroot/opt/pkg/sub/b" give two directories and the
            // indexes 0 and 1.
            std::string d = f.path.substr(0, slash + 1), b = f.path.substr(slash + 1);
            if (!dirIx.count(d)) {
                dirIx[d] = static_cast<uint32_t>(dirs.size());
                dirs.push_back(d);
            }
            dix.push_back(dirIx[d]);
            bases.push_back(b);
            modes.push_back(static_cast<uint16_t>(f.mode));
            // Goes by data, even when the member is empty or carries something else, so each name
            // of a link set has the full size here.
            sizes.push_back(S_ISREG(f.mode) || S_ISLNK(f.mode) ? f.data.size() : 0);
            mtimes.push_back(f.mtime);
            rdevs.push_back(f.rdev);
            // makeArchive uses the same 1000 + i, so a file at the same place in both lists has
            // one inode number in header and archive.
            inodes.push_back(f.ino ? f.ino : static_cast<uint32_t>(1000 + i));
            fflags.push_back(f.flags);
            users.push_back(f.user);
            groups.push_back(f.group);
            // "-" gives an empty digest and an explicit one is taken unchanged, even if wrong.
            // Otherwise a regular file gets the MD5 of data, and other types get an empty entry.
            digests.push_back(f.digest == "-" ? "" : !f.digest.empty() ? f.digest
                              : S_ISREG(f.mode) ? md5hex(f.data) : "");
            links.push_back(S_ISLNK(f.mode) ? f.data : "");
        }
        auto putStrings = [&](zolTagVal tag, const std::vector<std::string> &v) {
            // Holds pointers into the strings of v, so v must not change before the call below is
            // done.
            std::vector<const char *> p;
            for (const auto &s : v)
                p.push_back(s.c_str());
            headerPutStringArray(h, tag, p.data(), static_cast<uint32_t>(p.size()));
        };
        uint32_t n = static_cast<uint32_t>(files.size());
        putStrings(ZOLTAG_BASENAMES, bases);
        // This array has one entry per directory, so it can be shorter than n; putStrings takes
        // the length from the vector.
        putStrings(ZOLTAG_DIRNAMES, dirs);
        headerPutUint32(h, ZOLTAG_DIRINDEXES, dix.data(), n);
        headerPutUint16(h, ZOLTAG_FILEMODES, modes.data(), n);
        headerPutUint32(h, ZOLTAG_FILESIZES, sizes.data(), n);
        headerPutUint32(h, ZOLTAG_FILEMTIMES, mtimes.data(), n);
        headerPutUint16(h, ZOLTAG_FILERDEVS, rdevs.data(), n);
        headerPutUint32(h, ZOLTAG_FILEINODES, inodes.data(), n);
        headerPutUint32(h, ZOLTAG_FILEFLAGS, fflags.data(), n);
        putStrings(ZOLTAG_FILEUSERNAME, users);
        putStrings(ZOLTAG_FILEGROUPNAME, groups);
        putStrings(ZOLTAG_FILEDIGESTS, digests);
        putStrings(ZOLTAG_FILELINKTOS, links);
        headerPutUint64(h, ZOLTAG_LONGARCHIVESIZE, &archiveSize, 1);
        return h;
    }

    // The payload: members in the order given, then the trailer.
    std::string makeArchive(const std::vector<File> &files) {
        MemWriter w;
        // i also counts files that are left out of the archive, which keeps the default inode
        // numbers in step with the header.
        for (size_t i = 0; i < files.size(); i++) {
            const File &f = files[i];
            if (!f.inArchive)
                continue;
            struct stat st;
            std::memset(&st, 0, sizeof st);
            st.st_mode = f.memberMode ? f.memberMode : f.mode;
            st.st_ino = f.ino ? f.ino : static_cast<ino_t>(1000 + i);
            st.st_nlink = static_cast<nlink_t>(f.nlink);
            st.st_mtime = f.memberMtime ? f.memberMtime : f.mtime;
            // Not taken from rdev: a device that should match its header needs both fields set. (8
            // << 8) | 0 becomes major 8, minor 0.
            st.st_rdev = makedev(f.memberRdev >> 8, f.memberRdev & 0xff);
            std::string data = f.memberData.empty() ? f.data : f.memberData;
            // Directories and devices carry no data. Clearing comes before st_size is set, so the
            // size in the member's header always fits the bytes that follow.
            if (!(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || !f.dataInMember)
                data.clear();
            st.st_size = static_cast<off_t>(data.size());
            std::string name = f.memberName.empty() ? "." + f.path : f.memberName;
            EXPECT_EQ(cpioWriteHeader(&w.io, &st, name.c_str()), 0);
            // The contents bypass the write callback, so pos is moved by hand. Without that
            // cpioWritePad, which gets nothing but io, would pad from the wrong offset.
            w.out += data;
            w.pos += data.size();
            EXPECT_EQ(cpioWritePad(&w.io), 0);
        }
        EXPECT_EQ(cpioWriteTrailer(&w.io), 0);
        return w.out;
    }

    // Writes bytes to a file below the root's tmp and opens it for reading
    // (gzip-compressed first when asked).
    FD_t payloadStream(const std::string &bytes, bool gzip = false) {
        // The counter gives each payload a new name, so several runs in one test don't overwrite
        // each other. The name has no ";", so tempFiles() does not report it.
        std::string p = root_ + "/payload" + std::to_string(payloads_++);
        FD_t w = Fopen(p.c_str(), gzip ? "w.gzdio" : "w.ufdio");
        EXPECT_NE(w, nullptr);
        EXPECT_EQ(Fwrite(bytes.data(), 1, bytes.size(), w), (ssize_t)bytes.size());
        // Closing writes out what is still buffered, above all the end of a gzip stream, before
        // the file is opened again. The caller closes the returned stream.
        Fclose(w);
        return Fopen(p.c_str(), gzip ? "r.gzdio" : "r.ufdio");
    }

    // setup and rc stay -1 when the element can't be made and the state machine never starts.
    // Otherwise rc holds the first error by the order used in run(), and setup the result of
    // fsmSetup alone.
    struct Run {
        int setup = -1;
        int rc = -1;
        std::string failed;
        uint64_t archiveSize = 0;
        std::string log;
        std::vector<int> states;
    };

    // Installs (or erases, or commits) the files through a fresh set.
    Run run(const std::vector<File> &files, fileStage goal = FSM_PKGINSTALL,
            const std::string *payload = nullptr, int32_t tid = 0x4b3c2a10,
            zoltransFlags flags = ZOLTRANS_FLAG_NONE, bool gzip = false) {
        // A payload given by the test replaces the archive, but the header still comes from files.
        // The archive size in the header is that of the bytes really used, so a cut payload does
        // not differ there.
        std::string archive = payload ? *payload : makeArchive(files);
        Header h = makeHeader(files, archive.size());
        zolts ts = zoltsCreate();
        zoltsSetTid(ts, tid);
        zoltsSetFlags(ts, flags);
        if (notify_)
            zoltsSetNotifyCallback(ts, notify_, notifyData_);
        zolte te = zolteNew(ts, h, goal == FSM_PKGERASE ? TR_REMOVED : TR_ADDED, nullptr, nullptr);
        Run r;
        EXPECT_NE(te, nullptr);
        if (!te) {
            headerFree(h);
            zoltsFree(ts);
            return r;
        }
        zolfi fi = zolteFI(te);
        zolfiBuildArchivePaths(fi, h);
        zolfs fs = zolteGetFileStates(te);
        // Actions have to be in place before fsmSetup runs.
        for (size_t i = 0; i < files.size(); i++)
            zolfsSetAction(fs, static_cast<uint32_t>(i),
                           goal == FSM_PKGERASE && files[i].action == FA_CREATE ? FA_ERASE
                                                                                : files[i].action);
        // Only an install reads a payload; the other goals get a null stream.
        FD_t cfd = goal == FSM_PKGINSTALL ? payloadStream(archive, gzip) : nullptr;
        FSM_t fsm = zolfiFSM(fi);
        char *failed = nullptr;
        char *logbuf = nullptr;
        size_t loglen = 0;
        // Catches the log in memory. logbuf and loglen can be relied on only after the stream is
        // flushed or closed.
        FILE *mem = open_memstream(&logbuf, &loglen);
        FILE *oldLog = zollogSetFile(mem);
        r.setup = fsmSetup(fsm, goal, ts, te, fi, cfd, &r.archiveSize, &failed);
        // Runs even after a failed setup, so that the state machine is closed in both cases.
        r.rc = fsmTeardown(fsm);
        for (size_t i = 0; i < files.size(); i++)
            r.states.push_back(zolfsGetState(fs, static_cast<uint32_t>(i)));
        // The old log file comes back before mem is closed, or later messages would go to a closed
        // stream.
        zollogSetFile(oldLog);
        std::fclose(mem);
        r.log.assign(logbuf, loglen);
        std::free(logbuf);
        // An error from the teardown wins; the setup's result counts only when the teardown
        // returned 0.
        if (r.rc == 0)
            r.rc = r.setup;
        if (failed)
            r.failed = failed;
        zolFree(failed);
        if (cfd)
            Fclose(cfd);
        // The element was made from ts and h, so it goes before them.
        zolteFree(te);
        headerFree(h);
        zoltsFree(ts);
        return r;
    }

    // Returns "<missing>" for a file that can't be opened, which keeps it apart from an empty one.
    // fopen follows links, so use lst() to learn whether the path itself is a link.
    std::string read(const std::string &path) {
        std::string out;
        FILE *fp = std::fopen(host(path).c_str(), "rb");
        if (!fp)
            return "<missing>";
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
            out.append(buf, n);
        std::fclose(fp);
        return out;
    }
    // Creates missing parent directories first. A failed ASSERT leaves only this function, and the
    // test goes on.
    void write(const std::string &path, const std::string &data, mode_t mode = 0644) {
        std::string cmd = "mkdir -p \"$(dirname '" + host(path) + "')\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        FILE *fp = std::fopen(host(path).c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        std::fwrite(data.data(), 1, data.size(), fp);
        std::fclose(fp);
        // The mode is set explicitly because the umask may have removed bits when fopen created
        // the file.
        chmod(host(path).c_str(), mode);
    }
    // lstat looks at the link itself, so a link whose target is gone still exists here.
    bool exists(const std::string &path) {
        struct stat sb;
        return lstat(host(path).c_str(), &sb) == 0;
    }
    struct stat lst(const std::string &path) {
        struct stat sb;
        // For a missing path the result stays all zero: its mode is 0 and the S_IS* checks are
        // false.
        std::memset(&sb, 0, sizeof sb);
        lstat(host(path).c_str(), &sb);
        return sb;
    }
    // Names below the root holding ";" (temporary or leftover files).
    std::vector<std::string> tempFiles() {
        std::vector<std::string> out;
        // find runs inside the root, so the names come out as "./opt/pkg/a;4b3c2a10", each with
        // the newline that fgets keeps.
        std::string cmd = "cd '" + root_ + "' && find . -name '*;*'";
        FILE *p = popen(cmd.c_str(), "r");
        char line[4096];
        while (p && std::fgets(line, sizeof line, p))
            out.push_back(line);
        if (p)
            pclose(p);
        return out;
    }

    // To watch progress events, a test sets this and notifyData_ before it calls run().
    zolCallbackFunction notify_ = nullptr;
    void *notifyData_ = nullptr;
    std::string root_;
    int mask_ = 0;
    int payloads_ = 0;
};

// The digest stays empty, so makeHeader works it out from data at each run; a test can change data
// between two runs and the header still fits.
inline File reg(const std::string &name, const std::string &data, mode_t perms = 0644) {
    File f;
    f.path = std::string(kDir) + name;
    f.mode = S_IFREG | perms;
    f.data = data;
    return f;
}
inline File dir(const std::string &name, mode_t perms = 0755) {
    File f;
    f.path = std::string(kDir) + name;
    f.mode = S_IFDIR | perms;
    return f;
}
// data is the target: makeHeader stores it as the link's target and makeArchive as the member's
// contents.
inline File sym(const std::string &name, const std::string &target) {
    File f;
    f.path = std::string(kDir) + name;
    f.mode = S_IFLNK | 0777;
    f.data = target;
    return f;
}

} // namespace fsmtest
