// Entering and leaving the root directory of a transaction (installs,
// erases and verification below another root). The real "/" and the
// working directory are kept as open directory descriptors, so that
// leaving comes back to exactly where the process was, whatever the new
// root holds.
//
// While a root is entered, "/@unixroot" names the entered root's "/"
// (zolsysMapPath), and children started then begin there.
#pragma once

// Changes the process root to root (a "/@unixroot" path is mapped) and
// the working directory to its "/". 0, or -1 with errno set (nothing
// changed). A root that means no change (zolsysRootIsNone) succeeds at
// once without entering. Entering twice fails with EBUSY.
int zolsysEnterRoot(const char *root);
// Goes back to the real root and the saved working directory. 0, or -1
// with errno set. Without an entered root: 0.
int zolsysLeaveRoot();
// True while a root is entered.
bool zolsysRootEntered();
