// The configuration: zolrc files, the platform file, macro files, the
// machine tables and the "--showrc" report.
#pragma once

#include <cstdio>

// Configuration variables (slots of the zolrc option table).
enum {
    ZOLVAR_OPTFLAGS = 3,
    ZOLVAR_INCLUDE = 43,
    ZOLVAR_MACROFILES = 49,
    ZOLVAR_NUM = 55,
};

// Machine tables.
enum {
    ZOL_MACHTABLE_INSTARCH = 0,
    ZOL_MACHTABLE_INSTOS = 1,
    ZOL_MACHTABLE_BUILDARCH = 2,
    ZOL_MACHTABLE_BUILDOS = 3,
    ZOL_MACHTABLE_COUNT = 4,
};

// The "--macros" list; NULL means the default macro-file list.
extern const char *zolMacrofiles;

// "$ZOL_CONFIGDIR", else "/@unixroot/usr/lib/zol".
const char *zolConfigDir();

int zolReadConfigFiles(const char *file, const char *target);
int zolReadRC(const char *rcfiles);
// Defines the target macros (_target, _target_cpu, _target_os, optflags)
// from a target ("cpu-vendor-os[-gnu]", "cpu") or, for NULL, the current
// machine.
void zolSetTargets(const char *target);
void zolSetMachine(const char *arch, const char *os);
void zolSetTables(int archTable, int osTable);
int zolMachineScore(int type, const char *name);
int zolIsKnownArch(const char *name);
void zolGetArchInfo(const char **name, int *num);
void zolGetOsInfo(const char **name, int *num);
const char *zolGetVar(int var);
const char *zolGetVarArch(int var, const char *arch);
void zolSetVarArch(int var, const char *val, const char *arch);
int zolShowRC(FILE *fp);
// The "Features supported by zollib:" part of the report. The features
// belong to the dependency layer above this one, which hands in the writer
// of their lines (NULL: the part stays empty); the previous writer is
// returned.
typedef void (*zolShowRCFeaturesFunc)(FILE *fp);
zolShowRCFeaturesFunc zolSetShowRCFeatures(zolShowRCFeaturesFunc fn);
void zolShowRCFeatures(FILE *fp);
void zolFreeZolrc();
