// The header: the tagged metadata record of a package, in memory and as
// the exported blob that package files and the database carry.
//
// Blob layout (every number big-endian):
//   il (4), dl (4), il index records {tag, type, offset, count} (16 each),
//   then dl bytes of data. Package files put the 8-byte header magic
//   before it; the database stores it bare.
// A loaded header keeps the blob it came from untouched: exports, region
// copies and digests see the original bytes, while gets see host-order
// numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/zoltag.h"
#include "lib/zoltd.h"

struct headerToken_s;
typedef headerToken_s *Header;

struct headerIterator_s;
typedef headerIterator_s *HeaderIterator;

struct FD_s;
typedef FD_s *FD_t;

// One index record as converted from the blob.
struct headerEntryInfo_s {
    int32_t tag;
    uint32_t type;
    int32_t offset;
    uint32_t count;
};
typedef headerEntryInfo_s *headerEntryInfo;

enum headerGetFlags : uint32_t {
    HEADERGET_DEFAULT = 0,
    HEADERGET_MINMEM = 1, // string arrays point into the header
    HEADERGET_EXT = 2,    // computed (virtual) tags allowed
    HEADERGET_RAW = 4,    // I18NSTRING whole, not translated
    HEADERGET_ALLOC = 8,  // numbers, binary data and strings are copied
    HEADERGET_ARGV = 16,  // string arrays get a terminating NULL slot
};

enum headerPutFlags : uint32_t {
    HEADERPUT_DEFAULT = 0,
    HEADERPUT_APPEND = 1,
};

// The header magic that precedes a blob in a package file.
extern const unsigned char header_magic[8];

// Largest blobs accepted: il below 65536, dl below 2^24.
#define HEADER_MAX_IL 0xffff
#define HEADER_MAX_DL 0xffffff

// Non-zero: every link and unlink is traced on standard error.
extern int _hdr_debug;

Header headerNew();
Header headerLink(Header h);
Header headerUnlink(Header h);
Header headerFree(Header h);

// Loads a blob of bloblen bytes (without magic), which the header takes
// over; NULL when the blob is refused (the caller keeps it then).
Header headerLoad(void *blob, size_t bloblen);
// Loads a copy of the blob; the caller keeps its own.
Header headerCopyLoad(const void *blob, size_t bloblen);
// New exported blob (freed with zolFree) and its length; NULL when the
// header cannot be exported.
void *headerUnloadBlob(Header h, size_t *lenp);
void *headerUnload(Header h);
// Bytes of the exported blob, 8 more with magic.
size_t headerSizeOf(Header h, int magicp);
// Reads one blob from fd (after the magic when magicp) and loads it.
Header headerRead(FD_t fd, int magicp);
// Exports and writes h (the magic first when magicp); 0 on success.
int headerWrite(FD_t fd, Header h, int magicp);
// A new header holding every non-region entry of h as one image.
Header headerCopy(Header h);
// Exports, frees (one reference) and reloads h; a first region is retagged
// when tag is 62 or 63. NULL on failure.
Header headerReload(Header h, zolTagVal tag);
uint32_t headerGetInstance(Header h);
uint32_t headerSetInstance(Header h, uint32_t instance);

// Converts il big-endian records at pe into info[0..il) and checks them
// against a data store of dl bytes; with negate the offsets are negated
// (region trailers). The position of the first bad record (its converted
// values are in info at that position), or -1 when all are good.
int headerCheckEntries(uint32_t il, uint32_t dl, const void *pe,
                       headerEntryInfo info, int negate);

// A computed tag's function: fills td (already reset and tagged) from h;
// 1 when it produced a value. headerGet with HEADERGET_EXT asks the table
// of computed tags for one.
typedef int (*headerTagTagFunction)(Header h, zoltd td, headerGetFlags hgflags);
headerTagTagFunction headerFindTagExtension(zolTagVal tag);

// 1 and the value in td (reset first, tag kept), or 0.
int headerGet(Header h, zolTagVal tag, zoltd td, headerGetFlags flags);
// 1 when added or appended, 0 when refused.
int headerPut(Header h, zoltd td, headerPutFlags flags);
// Replaces the first entry of td's tag when one of td's tag and type
// exists; 1, else 0.
int headerModify(Header h, zoltd td);
// Removes every entry of the tag: 0 when removed, 1 when absent.
int headerDel(Header h, zolTagVal tag);
int headerHasTag(Header h, zolTagVal tag);

// The single string of a tag, pointing into the header, or NULL.
const char *headerGetString(Header h, zolTagVal tag);
// A single-element value in the plain string format, newly allocated.
char *headerGetAsString(Header h, zolTagVal tag);
// A single-element integer value, or 0.
uint64_t headerGetNumber(Header h, zolTagVal tag);

int headerPutString(Header h, zolTagVal tag, const char *val);
int headerPutStringArray(Header h, zolTagVal tag, const char **val, uint32_t count);
int headerPutBin(Header h, zolTagVal tag, const uint8_t *val, uint32_t count);
int headerPutChar(Header h, zolTagVal tag, const char *val, uint32_t count);
int headerPutUint8(Header h, zolTagVal tag, const uint8_t *val, uint32_t count);
int headerPutUint16(Header h, zolTagVal tag, const uint16_t *val, uint32_t count);
int headerPutUint32(Header h, zolTagVal tag, const uint32_t *val, uint32_t count);
int headerPutUint64(Header h, zolTagVal tag, const uint64_t *val, uint32_t count);

// Sets the text of one locale (NULL means "C") of an I18NSTRING tag.
int headerAddI18NString(Header h, zolTagVal tag, const char *string, const char *lang);
// Copies each tag of the 0-terminated list that target lacks.
void headerCopyTags(Header source, Header target, const zolTagVal *tags);

HeaderIterator headerInitIterator(Header h);
// The next entry that is not a region entry; 0 at the end.
int headerNext(HeaderIterator hi, zoltd td);
HeaderIterator headerFreeIterator(HeaderIterator hi);
