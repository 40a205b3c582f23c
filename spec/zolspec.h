// The spec-file reader: parsing a spec file into its package headers for
// spec queries. Nothing is built; section bodies are only collected.
#pragma once

#include <cstdint>

#include "lib/header.h"

typedef struct zolSpec_s *zolSpec;
typedef struct zolSpecPackage_s *zolSpecPackage;
typedef struct zolts_s *zolts;
struct zolQueryArgs;

// A record with every field empty, the base read level, an empty
// build-restrictions header and the global macro context.
zolSpec zolSpecNew();
// Releases the record and everything it owns; accepts NULL; returns NULL.
zolSpec zolSpecFree(zolSpec spec);

// Parses a spec file. On success (0) the record is stored in the
// transaction set (zoltsSetSpec); on failure (-1) nothing is stored and the
// reason has been logged.
int zolParseSpecFile(zolts ts, const char *specFile, const char *rootDir, const char *buildRoot,
                     int recursing, int anyarch, int force);

// The same parse without a transaction set: 0 with the new record in *specp
// (the caller frees it), or -1 with *specp NULL.
int zolParseSpec(const char *specFile, const char *rootDir, const char *buildRoot,
                 int recursing, int anyarch, int force, zolSpec *specp);

// The query of one spec-file operand: each package header goes to the
// query arguments' per-package output. 0, or 1 when the spec cannot be
// parsed (logged).
int zolQuerySpecFile(zolts ts, zolQueryArgs *qva, const char *arg);

// The per-package output a spec query calls, in the shape the query driver
// gives its showPackage field.
typedef int (*zolSpecShowPackageFn)(zolQueryArgs *qva, zolts ts, Header h);
// The same query with an explicit output function.
int zolQuerySpecFileWith(zolts ts, zolQueryArgs *qva, const char *arg, zolSpecShowPackageFn show);

// Walking the packages of a parsed spec, main package first.
zolSpecPackage zolSpecFirstPackage(zolSpec spec);
zolSpecPackage zolSpecNextPackage(zolSpecPackage pkg);
Header zolSpecPackageHeader(zolSpecPackage pkg);
