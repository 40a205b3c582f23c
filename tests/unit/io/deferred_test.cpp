// The deferred removal and rename queue, shared by real processes.
//
// Linux never refuses to remove an open file, so the tests install the
// platform's "in use" check: a file counts as in use while another
// process holds an fcntl lock on it, which is how OS/2 sees a file that a
// process keeps open.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/nurk/nurk.h"
#include "core/zoldeferred.h"
#include "core/zolio.h"
#include "core/zolmem.h"
#include "iotest.h"
#include "platform/zolsys_shm.h"

using iotest::readFile;
using iotest::writeFile;

namespace {

// Drives the deferred unlink and rename queue from several processes and checks the result on
// disk. The fixture names a shared table of its own and installs the lock probe below as the
// in-use check. A Holder forks a child that keeps a read lock, so the parent's removal or rename
// has to queue; finish() lets the child close, and the parent then looks at what the replay did.
// Tests that force a busy answer put the lock probe back before they replay.
bool lockedByOther(const char *hostPath) {
    // Closing a descriptor drops the fcntl locks that the calling process itself holds on the
    // file, so a process must not run this probe on a file whose lock it still needs.
    int fd = open(hostPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock fl = {};
    // The probe asks for a write lock because the holder has only a read lock: a second read lock
    // would be compatible and F_GETLK would answer F_UNLCK. Locks of the calling process are not
    // reported, so only another process makes a file busy.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    bool locked = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    close(fd);
    return locked;
}

// A child that holds path open (and locked) until told to let go through
// the pipe; then it closes the file through the deferred wrapper.
struct Holder {
    pid_t pid = -1;
    int go = -1;
    void start(const std::string &path) {
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        pid = fork();
        if (pid == 0) {
            int fd = open(path.c_str(), O_RDWR);
            struct flock fl = {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            // Fork does not pass fcntl locks on, so the child has to take its own.
            fcntl(fd, F_SETLK, &fl);
            // A process that has closed files before: its first close only
            // attaches the table.
            pendingOpsAttach();
            // Sent only after locking and attaching, so the parent cannot reach its deferred call
            // while the file is still free.
            char c = 'r';
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
            // _exit skips the exit handlers and stdio buffers inherited from the test runner; the
            // close result travels back as the exit status.
            _exit(deferredClose(fd) == 0 ? 0 : 1);
        }
        // With the parent's write end closed, a child that dies early gives the read below 0 bytes
        // and a failed assertion instead of a hang.
        close(ready[1]);
        close(release[0]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        go = release[1];
    }
    // Waits for the child to end, so its close and the replay in it are over when this returns. 0
    // means the close succeeded, 1 that it failed, -1 that the child did not exit normally.
    int finish() {
        char c = 'g';
        (void)!write(go, &c, 1);
        close(go);
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

class Deferred : public iotest::ScratchDir {
  protected:
    void SetUp() override {
        iotest::ScratchDir::SetUp();
        base = "zol-dfrq-test-" + std::to_string(getpid());
        zolsysSharedRemove(zolsysSharedName(base.c_str()));
        pendingOpsSetTableName(base.c_str());
        prev = zolsysSetInUseCheck(lockedByOther);
    }
    void TearDown() override {
        zolsysSetInUseCheck(prev);
        pendingOpsSetTableName(nullptr);
        zolsysSharedRemove(zolsysSharedName(base.c_str()));
        iotest::ScratchDir::TearDown();
    }
    // lstat does not follow links, so a symbolic link counts as present by itself, whatever its
    // target.
    bool exists(const std::string &p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }
    std::string base;
    zolsysInUseFn prev = nullptr;
};

TEST_F(Deferred, RemovalOfAnOpenFileHappensAtTheHoldersClose) {
    std::string f = path("busy");
    writeFile(f, "x");
    Holder h;
    h.start(f);
    // A nonzero errno beforehand lets the check below prove that a queued removal clears it.
    errno = EINVAL;
    EXPECT_EQ(deferredUnlink(f.c_str()), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(exists(f)) << "still held by the other process";
    EXPECT_EQ(pendingOpsCount(), 1);
    EXPECT_EQ(h.finish(), 0);
    EXPECT_FALSE(exists(f)) << "the holder's close replayed the queue";
    EXPECT_EQ(pendingOpsCount(), 0);
}

TEST_F(Deferred, RenameOverABusyFileHappensAtALaterClose) {
    std::string target = path("prog"), fresh = path("prog.new");
    writeFile(target, "old");
    writeFile(fresh, "new");
    Holder h;
    h.start(target);
    EXPECT_EQ(deferredRename(fresh.c_str(), target.c_str()), 0);
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(exists(fresh));
}

TEST_F(Deferred, StaleEntryLeavesANewerFileAlone) {
    std::string f = path("reused");
    writeFile(f, "first");
    Holder h;
    h.start(f);
    EXPECT_EQ(deferredUnlink(f.c_str()), 0);
    // Meanwhile the path gets a new file (a new install, say).
    std::string tmp = path("reused.tmp");
    writeFile(tmp, "second");
    // The rename puts another file under the queued path while the child keeps its lock on the
    // first one. At the replay the path is free of locks, so only the identity of the queued file
    // can save the new one.
    ASSERT_EQ(rename(tmp.c_str(), f.c_str()), 0);
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(readFile(f), "second");
    EXPECT_EQ(pendingOpsCount(), 0) << "the stale entry is dropped";
}

TEST_F(Deferred, RemovingASymlinkQueuesTheLinkNotItsTarget) {
    std::string target = path("target"), link = path("link");
    writeFile(target, "t");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    Holder h;
    h.start(link); // locks the target through the link
    zolsysInUseFn byLink = [](const char *) { return true; };
    // The child was forked before this switch and still uses the lock probe, so its replay is not
    // told that the link is busy.
    zolsysSetInUseCheck(byLink);
    EXPECT_EQ(deferredUnlink(link.c_str()), 0);
    zolsysSetInUseCheck(lockedByOther);
    EXPECT_EQ(h.finish(), 0);
    EXPECT_FALSE(exists(link));
    EXPECT_TRUE(exists(target));
}

TEST_F(Deferred, PathsLongerThanOs2LimitsAreQueued) {
    std::string d = dir;
    for (int i = 0; i < 8; i++)
        d += "/" + std::string(60, 'a' + i);
    // Eight components of 61 characters with their slashes add 488 to the 22 of the scratch
    // directory; with "/file" the path has 515, while no component passes the usual 255.
    ASSERT_EQ(run("mkdir -p '" + d + "'"), 0);
    std::string f = d + "/file";
    ASSERT_GT(f.size(), 260u);
    writeFile(f, "x");
    Holder h;
    h.start(f);
    EXPECT_EQ(deferredUnlink(f.c_str()), 0);
    EXPECT_TRUE(exists(f));
    EXPECT_EQ(h.finish(), 0);
    EXPECT_FALSE(exists(f));
}

TEST_F(Deferred, RefusalsThatAreNotBusyAreReported) {
    // Linux: EACCES, EISDIR and friends are final, never queued as done.
    zolsysSetInUseCheck(nullptr);
    EXPECT_FALSE(zolsysIsBusyError(EACCES));
    EXPECT_FALSE(zolsysIsBusyError(EBUSY));
    EXPECT_TRUE(zolsysIsBusyError(ETXTBSY));
    EXPECT_EQ(deferredUnlink(path("missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    EXPECT_EQ(deferredUnlink(path("dir").c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(deferredRename(path("missing").c_str(), path("x").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(pendingOpsCount(), 0);
}

TEST_F(Deferred, FullTableFailsWithTheRefusal) {
    zolsysSetInUseCheck([](const char *) { return true; });
    for (int i = 0; i < PENDINGOPS_MAX; i++) {
        std::string f = path("f" + std::to_string(i));
        writeFile(f, "x");
        ASSERT_EQ(deferredUnlink(f.c_str()), 0) << i;
    }
    std::string extra = path("extra");
    writeFile(extra, "x");
    // With PENDINGOPS_MAX entries waiting there is no room for this one, so the caller gets the
    // busy error itself instead of a success that nothing would carry out.
    EXPECT_EQ(deferredUnlink(extra.c_str()), -1);
    EXPECT_EQ(errno, ETXTBSY);
    // Files removed meanwhile drop out; the last entry leaves cleanly.
    zolsysSetInUseCheck(lockedByOther);
    for (int i = 0; i < PENDINGOPS_MAX; i += 2)
        unlink(path("f" + std::to_string(i)).c_str());
    // The replay meets two kinds of entry: even numbers whose file is already gone and odd ones
    // that no longer count as busy. Both leave the table.
    EXPECT_EQ(pendingOpsReplay(), 0);
    EXPECT_EQ(pendingOpsCount(), 0) << "nothing holds the others any more";
    for (int i = 1; i < PENDINGOPS_MAX; i += 2)
        EXPECT_FALSE(exists(path("f" + std::to_string(i))));
}

TEST_F(Deferred, AHolderKilledWithTheMutexBlocksNobody) {
    std::string f = path("queued");
    writeFile(f, "x");
    zolsysSetInUseCheck([](const char *) { return true; });
    ASSERT_EQ(deferredUnlink(f.c_str()), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The replay asks the check while it holds the table's mutex: die
        // right there.
        zolsysSetInUseCheck([](const char *) {
            // SIGKILL cannot be caught, so nothing in the child can unlock the mutex on the way
            // out.
            raise(SIGKILL);
            return true;
        });
        pendingOpsReplay();
        // Reached only if the replay never asked the check; the normal exit then fails the
        // WIFSIGNALED assertion.
        _exit(0);
    }
    int st;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    zolsysSetInUseCheck(lockedByOther);
    EXPECT_EQ(pendingOpsReplay(), 0) << "the mutex of the dead holder is taken over";
    EXPECT_FALSE(exists(f));
    EXPECT_EQ(pendingOpsCount(), 0);
}

TEST_F(Deferred, ACreatorThatDiedHalfWayLeavesAUsableTable) {
    // What a process killed while making the table leaves behind: an
    // object not sized yet, or sized (all zero) but never made ready.
    std::string name = zolsysSharedName(base.c_str());
    std::string shm = "/dev/shm" + name;
    ASSERT_EQ(pendingOpsAttach(), 0);
    struct stat st;
    ASSERT_EQ(stat(shm.c_str(), &st), 0);
    const std::string zeros(static_cast<size_t>(st.st_size), '\0');
    for (const std::string &left : {std::string(), zeros}) {
        pendingOpsSetTableName(base.c_str()); // forget the mapping
        // Writing truncates the existing object instead of making a new one, so its owner and mode
        // stay as the attach made them. The first round leaves 0 bytes, the second a full-sized
        // block of zeros.
        writeFile(shm, left);
        ASSERT_EQ(pendingOpsAttach(), 0) << left.size() << " bytes left";
        std::string f = path("busy");
        writeFile(f, "x");
        zolsysSetInUseCheck([](const char *) { return true; });
        EXPECT_EQ(deferredUnlink(f.c_str()), 0);
        EXPECT_EQ(pendingOpsCount(), 1);
        zolsysSetInUseCheck(lockedByOther);
        EXPECT_EQ(pendingOpsReplay(), 0);
        EXPECT_FALSE(exists(f));
    }
}

TEST_F(Deferred, EveryReaderOfFilesRetriesTheQueueWhenItCloses) {
    std::string some = path("some-file");
    writeFile(some, "text\n");
    struct Reader {
        const char *what;
        bool (*read)(const char *path);
    } readers[] = {
        {"nurkReadFile",
         [](const char *p) {
             char *buf = nullptr;
             int rc = nurkReadFile(p, &buf, nullptr, 0);
             zolFree(buf);
             return rc == 0;
         }},
        {"zolioSlurp",
         [](const char *p) {
             uint8_t *buf = nullptr;
             ssize_t len = 0;
             int rc = zolioSlurp(p, &buf, &len);
             zolFree(buf);
             return rc == 0;
         }},
        {"Fclose", [](const char *p) {
             FD_t fd = Fopen(p, "r");
             return fd && Fclose(fd) == 0;
         }},
    };
    ASSERT_EQ(pendingOpsAttach(), 0);
    for (const Reader &r : readers) {
        std::string queued = path("queued");
        writeFile(queued, "x");
        zolsysSetInUseCheck([](const char *) { return true; });
        ASSERT_EQ(deferredUnlink(queued.c_str()), 0);
        zolsysSetInUseCheck(lockedByOther);
        EXPECT_TRUE(r.read(some.c_str())) << r.what;
        EXPECT_FALSE(exists(queued)) << r.what << " closed its file without a retry";
        EXPECT_EQ(pendingOpsCount(), 0) << r.what;
    }
}

TEST_F(Deferred, TableIsPrivateToItsUser) {
    ASSERT_EQ(pendingOpsAttach(), 0);
    struct stat st;
    std::string shm = "/dev/shm" + zolsysSharedName(base.c_str());
    ASSERT_EQ(stat(shm.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_NE(shm.find(std::to_string(geteuid())), std::string::npos);
    // A table that others could read or write is not trusted.
    ASSERT_EQ(chmod(shm.c_str(), 0666), 0);
    pendingOpsSetTableName(base.c_str()); // forget the mapping
    EXPECT_EQ(pendingOpsAttach(), -1);
    ASSERT_EQ(chmod(shm.c_str(), 0600), 0);
    EXPECT_EQ(pendingOpsAttach(), 0);
}

} // namespace
