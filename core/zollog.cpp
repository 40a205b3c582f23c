/*
 * Formats messages, filters them by level and passes them to a callback, a default writer or both,
 * while keeping the warnings and worse in a list. A message enters through zolLog, is checked
 * against the mask, then goes through dispatch, which stores it before anyone sees it. The mask,
 * callback, output file and list share one static state. Stored texts belong to the list and stay
 * valid until zollogClose; the array around them may move whenever a record is added.
 */
#include "core/zollog.h"

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/zolintl.h"
#include "core/zolmem.h"
#include "core/zolstring.h"

namespace {

struct LogState {
    uint32_t mask = ZOLLOG_MASK_DEFAULT;
    zollogRec *recs = nullptr; // count + 1 records when non-NULL
    int count = 0;
    size_t capacity = 0; // slots allocated in recs
    zollogCallback callback = nullptr;
    void *callbackData = nullptr;
    FILE *file = nullptr;
};

LogState &state() {
    static LogState s;
    return s;
}

const char *const kPrefixes[8] = {
    N_("fatal error: "), N_("fatal error: "), N_("fatal error: "), N_("error: "),
    N_("warning: "), "", "", N_("D: "),
};

// Without a set file, notice and info go to standard output and the other levels to standard
// error. Asks for program exit at ZOLLOG_CRIT and the more severe, lower levels.
int defaultWriter(zollogRec *rec) {
    LogState &s = state();
    FILE *out = s.file;
    if (!out)
        out = (rec->level == ZOLLOG_NOTICE || rec->level == ZOLLOG_INFO) ? stdout : stderr;
    // Keep query output and messages in order on a shared terminal or file.
    if (out == stderr)
        fflush(stdout);
    fputs(zollogLevelPrefix(rec->level), out);
    if (rec->message)
        fputs(rec->message, out);
    fflush(out);
    return rec->level <= ZOLLOG_CRIT ? ZOLLOG_EXIT : 0;
}

void storeRecord(const zollogRec &rec) {
    LogState &s = state();
    // Room for the new record and the end record. The first 8 slots hold 7 messages; the next one
    // needs 9 and doubles the array to 16.
    size_t need = static_cast<size_t>(s.count) + 2;
    if (need > s.capacity) {
        size_t cap = s.capacity ? s.capacity * 2 : 8;
        while (cap < need)
            cap *= 2;
        s.recs = static_cast<zollogRec *>(zolRealloc(s.recs, cap * sizeof(zollogRec)));
        s.capacity = cap;
    }
    // The text is copied because zolLog frees its own after dispatch.
    s.recs[s.count] = {rec.code, rec.level, zolStrdup(rec.message ? rec.message : "")};
    s.recs[s.count + 1] = {0, 0, nullptr};
    s.count++;
}

// A callback's result decides what follows: without ZOLLOG_DEFAULT the writer is skipped, and with
// it the exit it requests for critical levels. The record is kept in the list either way.
void dispatch(zollogRec *rec) {
    LogState &s = state();
    if (rec->level <= ZOLLOG_WARNING)
        storeRecord(*rec);
    int flags = ZOLLOG_DEFAULT;
    int exitRequest = 0;
    if (s.callback) {
        flags = s.callback(rec, s.callbackData);
        exitRequest += flags & ZOLLOG_EXIT;
    }
    if (flags & ZOLLOG_DEFAULT)
        exitRequest += defaultWriter(rec) & ZOLLOG_EXIT;
    if (exitRequest) {
        fflush(stdout);
        fflush(stderr);
        exit(1);
    }
}

} // namespace

void zolLog(int code, const char *fmt, ...) {
    // Formats may use "%m": both passes must see the caller's errno.
    int savedErrno = errno;
    int level = ZOLLOG_PRI(code);
    // A masked message ends here: it is not stored, reaches no callback and cannot end the
    // program.
    if (!(state().mask & ZOLLOG_MASK(level)))
        return;

    char *msg = nullptr;
    va_list ap;
    va_start(ap, fmt);
    errno = savedErrno;
    int n = zolVasprintf(&msg, fmt, ap);
    va_end(ap);
    if (n < 0) {
        errno = savedErrno;
        return;
    }

    // rec and its text live only for this call, so a callback that wants to keep them must copy.
    zollogRec rec{code, level, msg};
    dispatch(&rec);
    zolFree(msg);
    errno = savedErrno;
}

// A mask of 0 changes nothing, which makes it a way to read the current mask.
uint32_t zollogSetMask(uint32_t mask) {
    uint32_t old = state().mask;
    if (mask)
        state().mask = mask;
    return old;
}

zollogCallback zollogSetCallback(zollogCallback cb, void *data) {
    LogState &s = state();
    zollogCallback old = s.callback;
    s.callback = cb;
    s.callbackData = data;
    return old;
}

// NULL brings back the choice of stream by level. The previous file is returned, not closed.
FILE *zollogSetFile(FILE *fp) {
    FILE *old = state().file;
    state().file = fp;
    return old;
}

int zollogRecordCount() { return state().count; }

int zollogLastCode() {
    const LogState &s = state();
    return s.count > 0 ? s.recs[s.count - 1].code : -1;
}

const char *zollogLastMessage() {
    const LogState &s = state();
    if (s.count > 0)
        return s.recs[s.count - 1].message;
    return _("(no error)");
}

int zollogRecordLevel(const zollogRec *rec) {
    assert(rec != NULL);
    return rec->level;
}

const char *zollogRecordMessage(const zollogRec *rec) {
    assert(rec != NULL);
    return rec->message;
}

// Adds the indent but no line feed; messages bring their own.
void zollogPrintRecords(FILE *fp) {
    const LogState &s = state();
    if (!fp)
        fp = stderr;
    for (int i = 0; i < s.count; i++) {
        const char *m = s.recs[i].message;
        if (m && *m)
            fprintf(fp, "    %s", m);
    }
}

void zollogClose() {
    LogState &s = state();
    for (int i = 0; i < s.count; i++)
        zolFree(s.recs[i].message);
    s.recs = static_cast<zollogRec *>(zolFree(s.recs));
    s.count = 0;
    s.capacity = 0;
}

void zollogOpen() {}

const char *zollogLevelPrefix(int level) {
    // Masking with 7 keeps any level inside the eight entries.
    const char *p = kPrefixes[level & 7];
    return *p ? _(p) : "";
}

const zollogRec *zollogRecords() { return state().recs; }
