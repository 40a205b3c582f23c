// The install, upgrade, freshen and erase drivers ("-i", "-U", "-F",
// "-e") and the progress display they hand to the transaction run.
#pragma once

#include <cstdint>

#include "cli/zolcli.h"
#include "lib/header.h"
#include "lib/zolts.h"

// Installs, upgrades or freshens the package files (globs, URLs and
// manifests) of argv; the failure count.
int zolRunInstall(zolts ts, zolInstallArgs *ia, const char **argv);
// Erases the installed packages named by argv; the failure count, or the
// negative result of the run.
int zolRunErase(zolts ts, zolInstallArgs *ia, const char **argv);
// Checks, orders and runs the filled set of n packages; the run's result,
// or n when the check or the ordering stops it.
int zolCheckOrderRun(zolts ts, zolInstallArgs *ia, int n);
// Installs one source package file; 0, or 1 on failure. *specFile and
// *cookie (when given) receive the spec file's path and the cookie.
int zolInstallSourceFile(zolts ts, const char *path, char **specFile, char **cookie);

// The verify-skip flags packages are read with by the install (erase:
// ia has ZOLINSTALL_ERASE) driver.
zolVSFlags zolcliInstallVSFlags(const zolInstallArgs *ia);
// The notify flags of a run: the percent and hash bits of ia, and the
// label bit when the output is verbose.
int zolcliNotifyFlags(const zolInstallArgs *ia);

// The progress callback of the drivers (zolCallbackFunction); data is the
// notify flags.
void *showProgress(Header h, zolCallbackType what, uint64_t amount, uint64_t total,
                   const void *key, void *data);
// Packages the run opens through showProgress are checked again with vs
// on the set ts (NULL: not checked); the install driver sets it for its run.
void zolcliProgressCheck(zolts ts, zolVSFlags vs);
// One step of the hash-mark bar.
void zolPrintHash(uint64_t amount, uint64_t total);
