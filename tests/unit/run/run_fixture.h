// Whole runs of the transaction engine on package files written by the
// project's Python package writer (tests/tools/zolpkg.py), installed into
// and erased from a sandbox root that stands for "/@unixroot": the
// progress events, the logged messages and what the database holds.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "lib/depends.h"
#include "lib/header.h"
#include "lib/hdrutil.h"
#include "lib/psm.h"
#include "lib/transaction.h"
#include "lib/zoldb.h"
#include "lib/zollock.h"
#include "lib/zolps.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

namespace runfix {

using Texts = std::vector<std::string>;

struct Event {
    zolCallbackType what;
    uint64_t amount;
    uint64_t total;
    std::string nevra;
};

// The outcome of one run.
struct Outcome {
    int rc = -2;
    std::string log;            // every message with its level prefix
    std::vector<Event> events;  // progress events but the file opens and closes
    Texts problems;
};

// Gives a test its own directory dir_ and points UNIXROOT at it, so "/@unixroot" in package files
// and in root_ leads there. Sets come from newSet() and are run by runSet(); install() and erase()
// wrap the two and free the set.
class Run : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(zolInitCrypto(), 0);
        char tmpl[] = "/tmp/zolrun-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("UNIXROOT", dir_.c_str(), 1);
        sh("mkdir -p '" + dir_ + "/var/tmp' '" + dir_ + "/pkgs' '" + dir_ + "/tmp' && cp -r '" +
           ZOL_SOURCE_DIR "/config/etc' '" + dir_ + "/'");
        static bool configured = false;
        // The configuration is read once per process, with the sandbox of the first test in place.
        // The flag is set after the ASSERT, so a failed read is tried again by the next test.
        if (!configured) {
            setenv("ZOL_CONFIGDIR", ZOL_SOURCE_DIR "/config/zol", 1);
            ASSERT_EQ(zolReadConfigFiles(nullptr, nullptr), 0);
            configured = true;
        }
        zollockForgetPath();
        mask_ = zollogSetMask(0);
    }
    void TearDown() override {
        zollogSetMask(mask_);
        unsetenv("UNIXROOT");
        // Tests may leave entries without permissions, so the modes are opened up first for rm to
        // get in. The semicolon lets rm run even if chmod fails, and the status sh() checks is
        // that of rm.
        sh("chmod -R u+rwx '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'");
        zollogClose();
        zolFreeCrypto();
    }

    // On a failure the ASSERT leaves only sh(): the test is marked as failed, but the caller goes
    // on with its next statement.
    void sh(const std::string &cmd) const { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
    // Turns a package path into the real one: "/@unixroot/opt/a" becomes dir_ + "/opt/a". A path
    // without the prefix just gets dir_ in front.
    std::string host(const std::string &path) const {
        const std::string pre = "/@unixroot";
        return dir_ + (path.compare(0, pre.size(), pre) == 0 ? path.substr(pre.size()) : path);
    }
    // lstat does not follow links, so a symlink counts as there even when its target is missing.
    bool exists(const std::string &path) const {
        struct stat sb;
        return lstat(host(path).c_str(), &sb) == 0;
    }
    // A file that cannot be opened gives "<missing>", which keeps it apart from an empty file,
    // read as "".
    std::string read(const std::string &path) const {
        FILE *fp = std::fopen(host(path).c_str(), "rb");
        if (!fp)
            return "<missing>";
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
            out.append(buf, n);
        std::fclose(fp);
        return out;
    }
    void write(const std::string &path, const std::string &data) const {
        sh("mkdir -p \"$(dirname '" + host(path) + "')\"");
        FILE *fp = std::fopen(host(path).c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        std::fwrite(data.data(), 1, data.size(), fp);
        std::fclose(fp);
    }

    // Writes the package a Python expression describes (e.g.
    // "Pkg('a', '1.0', '1', files=[File('/@unixroot/opt/a', 'x')])") and
    // returns its path.
    // writeArgs are more arguments of Pkg.write (e.g. "lead={'type': 1}").
    std::string pkg(const std::string &expr, const std::string &writeArgs = "") {
        // The counter gives a new file name per call (p0.zol, p1.zol), so describing the same
        // package twice makes two files; mk.py is overwritten.
        std::string path = dir_ + "/pkgs/p" + std::to_string(npkgs_++) + ".zol";
        std::string script = dir_ + "/pkgs/mk.py";
        FILE *fp = std::fopen(script.c_str(), "w");
        EXPECT_NE(fp, nullptr);
        // The expression is pasted in as code: "Pkg('z', '1', '1')" ends the script with (Pkg('z',
        // '1', '1')).write(sys.argv[1]). The output path goes in as an argument of the script.
        std::string py = "import sys\nsys.path.insert(0, '" ZOL_SOURCE_DIR "/tests/tools')\n"
                         "from zolpkg import Pkg, File\n(" +
                         expr + ").write(sys.argv[1]" + (writeArgs.empty() ? "" : ", " + writeArgs) +
                         ")\n";
        std::fwrite(py.data(), 1, py.size(), fp);
        std::fclose(fp);
        EXPECT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + path + "'").c_str()), 0)
            << expr;
        return path;
    }

    // A set on the sandbox root with the test's callback.
    zolts newSet(zoltransFlags flags) {
        zolts ts = zoltsCreate();
        zoltsSetRootDir(ts, root_.c_str());
        zoltsSetVSFlags(ts, ZOLVSF_NODIGESTS | ZOLVSF_NOSIGNATURES);
        zoltsSetFlags(ts, flags);
        // notify() gets this fixture back as its data pointer, so a set must be freed before the
        // fixture goes.
        zoltsSetNotifyCallback(ts, notify, this);
        return ts;
    }

    // Reads a package file into the set for installation; 0 when added.
    int addFile(zolts ts, const std::string &path, int upgrade) {
        // The key pointer has to stay valid until the run, when notify() opens the file by it. A
        // deque does not move its strings when it grows at the end; in a vector the earlier
        // pointers could dangle.
        keys_.push_back(path);
        FD_t fd = Fopen(path.c_str(), "r.ufdio");
        if (!fd)
            return -1;
        Header h = nullptr;
        zolRC rc = zolReadPackageFile(ts, fd, path.c_str(), &h);
        Fclose(fd);
        if (rc != ZOLRC_OK || !h) {
            headerFree(h);
            return -1;
        }
        int arc = zoltsAddInstallElement(ts, h, keys_.back().c_str(), upgrade, nullptr);
        headerFree(h);
        return arc;
    }

    // Installs (upgrade: with ZOLTS_ADD_UPGRADE) the package files in one run.
    Outcome install(const Texts &files, zoltransFlags flags = 0, zolprobFilterFlags filter = 0,
                    bool upgrade = false) {
        zolts ts = newSet(flags);
        for (const std::string &f : files)
            EXPECT_EQ(addFile(ts, f, upgrade ? ZOLTS_ADD_UPGRADE : ZOLTS_ADD_INSTALL), 0) << f;
        Outcome o = runSet(ts, filter);
        zoltsFree(ts);
        return o;
    }

    // Erases every installed package of each name in one run.
    Outcome erase(const Texts &names, zoltransFlags flags = 0) {
        zolts ts = newSet(flags);
        for (const std::string &n : names) {
            zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_NAME, n.c_str(), 0);
            // A name that matches nothing adds nothing; if no name matches, the set stays empty
            // and the run gives -1.
            while (Header h = mi ? zoldbNextIterator(mi) : nullptr)
                EXPECT_EQ(zoltsAddEraseElement(ts, h, 0), 0);
            zoldbFreeIterator(mi);
        }
        Outcome o = runSet(ts, 0);
        zoltsFree(ts);
        return o;
    }

    Outcome runSet(zolts ts, zolprobFilterFlags filter) {
        Outcome o;
        // Log and events belong to the fixture and would otherwise carry over from the previous
        // run. What was logged while packages were added is not in the Outcome either, as
        // collect() is hooked in only around zoltsRun.
        log_.clear();
        events_.clear();
        zollogCallback old = zollogSetCallback(collect, this);
        o.rc = zoltsRun(ts, nullptr, filter);
        zollogSetCallback(old, nullptr);
        o.log = log_;
        o.events = events_;
        // The problems are turned into strings here, so the Outcome stays usable after the caller
        // has freed the set.
        zolps ps = zoltsProblems(ts);
        zolpsi psi = zolpsInitIterator(ps);
        while (zolpsNextIterator(psi) >= 0) {
            char *s = zolProblemString(zolpsGetProblem(psi));
            o.problems.push_back(s ? s : "");
            zolFree(s);
        }
        zolpsFreeIterator(psi);
        zolpsFree(ps);
        return o;
    }

    // "NEVRA" of every installed package, in record order, with the
    // number of records per name.
    Texts installed() {
        zolts ts = newSet(0);
        Texts out;
        zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLDBI_PACKAGES, nullptr, 0);
        while (Header h = mi ? zoldbNextIterator(mi) : nullptr) {
            char *s = headerGetNEVRAText(h, nullptr);
            out.push_back(s ? s : "");
            zolFree(s);
        }
        zoldbFreeIterator(mi);
        zoltsFree(ts);
        return out;
    }

    // The installed header of name (a new reference) or NULL.
    Header installedHeader(const char *name) {
        zolts ts = newSet(0);
        zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_NAME, name, 0);
        Header h = mi ? zoldbNextIterator(mi) : nullptr;
        // The extra reference keeps the header alive once the iterator and the set are freed; the
        // caller drops it with headerFree.
        if (h)
            h = headerLink(h);
        zoldbFreeIterator(mi);
        zoltsFree(ts);
        return h;
    }

    static int count(const Outcome &o, zolCallbackType what) {
        int n = 0;
        for (const Event &e : o.events)
            n += e.what == what;
        return n;
    }
    static bool has(const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    }

    std::string dir_;
    // newSet() reads this for each set, so a derived fixture can move later sets to another root.
    std::string root_ = "/@unixroot";

  private:
    // The returned value matters for the open event, where it is the file the engine reads; the
    // other events get a null pointer.
    static void *notify(Header h, zolCallbackType what, uint64_t amount, uint64_t total,
                        const void *key, void *data) {
        auto *self = static_cast<Run *>(data);
        if (what == ZOLCALLBACK_INST_OPEN_FILE) {
            FD_t fd = key ? Fopen(static_cast<const char *>(key), "r.ufdio") : nullptr;
            // Stored even if null, so the close event finds an entry, skips Fclose and still
            // removes it.
            self->open_[key] = fd;
            return fd;
        }
        if (what == ZOLCALLBACK_INST_CLOSE_FILE) {
            auto it = self->open_.find(key);
            if (it != self->open_.end() && it->second)
                Fclose(it->second);
            if (it != self->open_.end())
                self->open_.erase(it);
            return nullptr;
        }
        char *nevra = h ? headerGetNEVRAText(h, nullptr) : nullptr;
        self->events_.push_back({what, amount, total, nevra ? nevra : ""});
        zolFree(nevra);
        return nullptr;
    }
    static int collect(zollogRec *rec, void *data) {
        auto *self = static_cast<Run *>(data);
        self->log_ += std::string(zollogLevelPrefix(rec->level)) + (rec->message ? rec->message : "");
        return 0;
    }

    uint32_t mask_ = 0;
    int npkgs_ = 0;
    std::deque<std::string> keys_;
    std::map<const void *, FD_t> open_;
    std::string log_;
    std::vector<Event> events_;
};

} // namespace runfix
