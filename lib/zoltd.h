// The tag-data container: every tag value passes between a header and its
// users in one of these (tag, type, count, data, who owns the data, and a
// position for walking the elements).
#pragma once

#include <cstdint>

#include "core/argv.h"
#include "lib/zoltag.h"

enum zoltdFlags : uint32_t {
    ZOLTD_NONE = 0,
    ZOLTD_ALLOCED = 1,    // the data block belongs to the container
    ZOLTD_PTRALLOCED = 2, // so does every string of a pointer array
    ZOLTD_IMMUTABLE = 4,  // the data points into a header
    ZOLTD_ARGV = 8,       // the pointer array ends in a NULL slot
};

struct zoltd_s {
    zolTagVal tag;
    zolTagType type;
    uint32_t count; // elements; bytes for BIN
    // Numeric types: packed host-order integers; STRING: the text;
    // STRING_ARRAY and I18NSTRING: array of char *; BIN: the bytes.
    void *data;
    uint32_t flags; // zoltdFlags
    int32_t ix;     // current element, -1 before the first
};

zoltd zoltdNew();
zoltd zoltdFree(zoltd td);
zoltd zoltdReset(zoltd td);
zoltd zoltdFreeData(zoltd td);
uint32_t zoltdCount(const zoltd_s *td);
zolTagVal zoltdTag(const zoltd_s *td);
zolTagType zoltdType(const zoltd_s *td);
zolTagClass zoltdClass(const zoltd_s *td);
int zoltdGetIndex(const zoltd_s *td);
int zoltdSetIndex(zoltd td, int index);
int zoltdInit(zoltd td);
int zoltdNext(zoltd td);
int zoltdSetTag(zoltd td, zolTagVal tag);
// The current element through output format number fmt, newly allocated;
// NULL and "Unknown format" in *errmsg for an unknown number. Defined
// with the output formats.
char *zoltdFormat(zoltd td, int fmt, char **errmsg);
zoltd zoltdDup(zoltd td);

// Current element (index -1 reads element 0); NULL for another type or an
// index outside the data.
const uint8_t *zoltdGetChar(zoltd td);
const uint16_t *zoltdGetUint16(zoltd td);
const uint32_t *zoltdGetUint32(zoltd td);
const uint64_t *zoltdGetUint64(zoltd td);
const char *zoltdGetString(zoltd td);
uint64_t zoltdGetNumber(zoltd td);
const uint32_t *zoltdNextUint32(zoltd td);
const uint64_t *zoltdNextUint64(zoltd td);
const char *zoltdNextString(zoltd td);

// Point td at the caller's data (not copied); 1, or 0 when the tag's
// table type does not take such data.
int zoltdFromUint8(zoltd td, zolTagVal tag, uint8_t *data, uint32_t count);
int zoltdFromUint16(zoltd td, zolTagVal tag, uint16_t *data, uint32_t count);
int zoltdFromUint32(zoltd td, zolTagVal tag, uint32_t *data, uint32_t count);
int zoltdFromUint64(zoltd td, zolTagVal tag, uint64_t *data, uint32_t count);
int zoltdFromString(zoltd td, zolTagVal tag, const char *data);
int zoltdFromStringArray(zoltd td, zolTagVal tag, const char **data, uint32_t count);
int zoltdFromArgv(zoltd td, zolTagVal tag, ARGV_t argv);
int zoltdFromArgi(zoltd td, zolTagVal tag, ARGI_t argi);
