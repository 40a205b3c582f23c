// Logging with levels, a mask and the list of kept records.
#pragma once

#include <cstdint>
#include <cstdio>

enum zollogLvl {
    ZOLLOG_EMERG = 0,
    ZOLLOG_ALERT = 1,
    ZOLLOG_CRIT = 2,
    ZOLLOG_ERR = 3,
    ZOLLOG_WARNING = 4,
    ZOLLOG_NOTICE = 5,
    ZOLLOG_INFO = 6,
    ZOLLOG_DEBUG = 7,
};

#define ZOLLOG_PRIMASK 0x07
#define ZOLLOG_PRI(p) ((p) & ZOLLOG_PRIMASK)
#define ZOLLOG_MASK(pri) (1u << ((unsigned)(pri)))
#define ZOLLOG_UPTO(pri) ((1u << (((unsigned)(pri)) + 1)) - 1)

// Log masks: the start-up mask (levels up to notice), the "--quiet" mask
// (errors and warnings) and every level.
inline constexpr uint32_t ZOLLOG_MASK_DEFAULT = ZOLLOG_UPTO(ZOLLOG_NOTICE);
inline constexpr uint32_t ZOLLOG_MASK_QUIET = ZOLLOG_UPTO(ZOLLOG_WARNING);
inline constexpr uint32_t ZOLLOG_MASK_ALL = ZOLLOG_UPTO(ZOLLOG_DEBUG);
// The mask after one more "-v": one level more than mask shows.
inline constexpr uint32_t zollogRaiseMask(uint32_t mask) {
    return ((mask & ZOLLOG_MASK_ALL) << 1) | 1;
}

// Flags returned by callbacks and the default writer.
enum { ZOLLOG_DEFAULT = 0x01, ZOLLOG_EXIT = 0x02 };

struct zollogRec {
    int32_t code;
    int32_t level;
    char *message;
};
typedef zollogRec *zollogRecPtr;

typedef int (*zollogCallback)(zollogRec *rec, void *data);

void zolLog(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

uint32_t zollogSetMask(uint32_t mask);
zollogCallback zollogSetCallback(zollogCallback cb, void *data);
FILE *zollogSetFile(FILE *fp);
int zollogRecordCount();
int zollogLastCode();
const char *zollogLastMessage();
int zollogRecordLevel(const zollogRec *rec);
const char *zollogRecordMessage(const zollogRec *rec);
void zollogPrintRecords(FILE *fp);
void zollogClose();
void zollogOpen();
const char *zollogLevelPrefix(int level);
// The stored records, ended by the record {0, 0, NULL}; NULL before any.
const zollogRec *zollogRecords();
