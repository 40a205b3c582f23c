/*
 * Switches the process into another root and back by means of two directory descriptors kept in
 * one static record. They are opened before the change, stored once it has fully succeeded, and
 * closed on leaving. The record describes the whole process, so a second root can be entered only
 * after leaving the first.
 */
#include "platform/zolsys_root.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/zolsys.h"

namespace {

struct EnteredRoot {
    int realRoot = -1; // the real "/"
    int savedCwd = -1; // the working directory before entering
};

EnteredRoot entered;

void closeSaved() {
    if (entered.realRoot >= 0)
        ::close(entered.realRoot);
    if (entered.savedCwd >= 0)
        ::close(entered.savedCwd);
    // Back to -1, so that zolsysRootEntered() turns false and the closed descriptors are not used
    // again.
    entered = EnteredRoot{};
}

} // namespace

bool zolsysRootEntered() {
    return entered.realRoot >= 0;
}

int zolsysEnterRoot(const char *root) {
    if (zolsysRootIsNone(root))
        return 0;
    if (zolsysRootEntered()) {
        errno = EBUSY;
        return -1;
    }
    std::string host = zolsysMapPath(root);
    int realRoot = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int savedCwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (realRoot < 0 || savedCwd < 0) {
        int saved = errno;
        if (realRoot >= 0)
            ::close(realRoot);
        if (savedCwd >= 0)
            ::close(savedCwd);
        errno = saved;
        return -1;
    }
    bool chrooted = false;
    // chroot(".") takes the directory just entered but does not move the working directory, hence
    // the chdir("/") after it.
    if (::chdir(host.c_str()) != 0 || !(chrooted = ::chroot(".") == 0) || ::chdir("/") != 0) {
        int saved = errno;
        // Back to where the process was, whichever step failed.
        bool back = !chrooted || (::fchdir(realRoot) == 0 && ::chroot(".") == 0);
        // fchdir stands first in the condition so that it runs even when restoring the root
        // failed.
        back = ::fchdir(savedCwd) == 0 && back;
        ::close(realRoot);
        ::close(savedCwd);
        errno = back ? saved : errno;
        return -1;
    }
    entered.realRoot = realRoot;
    entered.savedCwd = savedCwd;
    return 0;
}

int zolsysLeaveRoot() {
    if (!zolsysRootEntered())
        return 0;
    if (::fchdir(entered.realRoot) != 0 || ::chroot(".") != 0 ||
        ::fchdir(entered.savedCwd) != 0) {
        int saved = errno;
        closeSaved();
        errno = saved;
        return -1;
    }
    closeSaved();
    return 0;
}
