// The lead: the fixed 96-byte block that opens every package file, naming
// the package kind and the platform it was built for.
#pragma once

#include <cstdint>

#include "core/zolresult.h"

struct FD_s;
typedef FD_s *FD_t;

inline constexpr unsigned char ZOL_LEAD_MAGIC[4] = {0xed, 0xab, 0xee, 0xdb};
inline constexpr int ZOL_LEAD_SIZE = 96;
inline constexpr int ZOL_LEAD_NAME_SIZE = 66;
// Major versions a reader accepts; the first is the one written.
inline constexpr unsigned char ZOL_LEAD_MAJOR_WRITTEN = 3;
inline constexpr unsigned char ZOL_LEAD_MAJOR_NEWEST = 4;

// Package kinds of the lead's type field.
enum zolLeadType_e {
    ZOL_LEAD_BINARY = 0,
    ZOL_LEAD_SOURCE = 1,
};

// Signature kinds of the lead: only a header-style signature is read.
enum zolLeadSigType_e {
    ZOL_LEAD_SIG_HEADERSIG = 5,
};

// The lead, byte for byte as in the file except that the four 16-bit
// fields are in host order here (big-endian in the file).
struct zolLead_s {
    unsigned char magic[4];
    unsigned char major;
    unsigned char minor;
    uint16_t type;
    uint16_t archnum;
    char name[ZOL_LEAD_NAME_SIZE];
    uint16_t osnum;
    uint16_t signature_type;
    char reserved[16];
};
typedef zolLead_s *zolLead;

// A zeroed lead of the written version with signature type 5 and the
// architecture and OS numbers of the current platform.
zolLead zolLeadNew(void);
// Releases the lead; NULL.
zolLead zolLeadFree(zolLead lead);
// Reads 96 bytes into the lead. ZOLRC_OK; ZOLRC_FAIL on a read error,
// ZOLRC_NOTFOUND when the file is too short (both logged).
zolRC zolLeadRead(FD_t fd, zolLead lead);
// Validates magic, signature type and major version; on a failure *msg
// (when given) points at the translated reason (static text, no newline).
zolRC zolLeadCheck(zolLead lead, const char **msg);
// The package kind, -1 without a lead.
int zolLeadType(zolLead lead);
// Writes the 96-byte lead with its magic: ZOLRC_OK, or ZOLRC_FAIL when
// fewer bytes were written.
zolRC writeLead(FD_t fd, zolLead lead);
