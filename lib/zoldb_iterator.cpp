// Match iterators: the headers whose value of one index tag equals a key,
// or every installed header, checked, loaded and filtered by selectors.
//
// No iterator holds a cursor between calls: records are read by key, and a
// walk of the whole package index first lists its record numbers (in
// ascending order) with one short cursor pass. The program may therefore
// write the database while it iterates, which the concurrent data store
// would otherwise deadlock on (a write waits for this process's own read
// cursor).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/fprint.h"
#include "lib/zoldb.h"
#include "lib/zoldb_internal.h"
#include "lib/zoldb_select.h"
#include "lib/zoltd_owned.h"

namespace {

// Resolves a lookup once and then hands out one loaded header per call. zoldbInitIterator turns
// the key into a set of index items or a single record number, and without a key the iterator
// walks the package index. nextRecord picks the next candidate from whichever applies, and
// zoldbNextIterator reads, checks, loads and filters it. The iterator owns the header it returns,
// and writes a modified one back when it moves to another record or is freed. Live iterators are
// chained on rock, and each holds a database reference until zoldbFreeIterator drops it.
constexpr const char kCreateLabel[] = "matchIterator at: zoldb:2365";
constexpr const char kFreeLabel[] = "matchIterator at: zoldb:1591";
constexpr uint32_t kRecordNumberBytes = 4;

} // namespace

// One of three sources drives an iterator, tested by nextRecord in this order: mi_set, then the
// single record mi_keyrec when mi_haskey is set, then the listed record numbers.
struct zoldbMatchIterator_s {
    zoldbMatchIterator mi_next = nullptr;
    std::string mi_key; // the caller's key (a record number for Packages)
    bool mi_haskey = false;
    // Filled from the key only for ZOLDBI_PACKAGES; for other tags the matches are in mi_set.
    uint32_t mi_keyrec = 0;
    zoldb mi_db = nullptr;
    zolTagVal mi_zoltag = 0;
    dbiIndexSet mi_set = nullptr;
    bool mi_listed = false;          // a walk has listed the record numbers
    std::vector<uint32_t> mi_records; // ... here, ascending
    // Position shared by all three sources: an index into mi_set or mi_records, or a count of uses
    // for a single record number.
    uint32_t mi_setx = 0;
    // Owned by the iterator. The caller only borrows it, until a later call reads another record
    // or the iterator is freed.
    Header mi_h = nullptr;
    int mi_sorted = 0;
    unsigned int mi_cflags = 0;
    int mi_modified = 0;
    // Record number of mi_h, and the key under which it is written back. It is nonzero only while
    // mi_h is a header that was handed out.
    uint32_t mi_prevoffset = 0;
    // Record number last read, set before the record is checked, so it may name one that was then
    // skipped.
    uint32_t mi_offset = 0;
    uint32_t mi_filenum = 0;
    std::vector<miSelector> mi_re;
    zolts mi_ts = nullptr;
    zoldbHeaderCheckFn mi_hdrchk = nullptr;
};

namespace {

// Newest first; a signal check point frees them all.
zoldbMatchIterator rock = nullptr;

// Walks the links rather than the nodes, so removing the head needs no special case. An iterator
// that is not in the list leaves it unchanged.
void unlinkIterator(zoldbMatchIterator mi) {
    for (zoldbMatchIterator *prev = &rock; *prev; prev = &(*prev)->mi_next)
        if (*prev == mi) {
            *prev = mi->mi_next;
            return;
        }
}

// Reads the value of a key into a set: 0, ZOLDB_NOTFOUND or the error.
int readSet(dbiIndex dbi, dbiCursor dbc, const void *key, size_t keylen, dbiIndexSet *setp) {
    *setp = nullptr;
    // The key size field has 32 bits. A longer key would be cut short by the cast below and could
    // match some other key, so it counts as not found.
    if (keylen > UINT32_MAX)
        return ZOLDB_NOTFOUND;
    zolDBT k{const_cast<void *>(key), static_cast<uint32_t>(keylen), 0};
    zolDBT data{nullptr, 0, ZOLDB_DBT_MALLOC};
    int rc = dbiGet(dbi, dbc, &k, &data, ZOLDB_SET);
    if (rc == 0) {
        // The set may still be null although the read succeeded, which is why callers test the
        // pointer as well as the result.
        dbiSetFromRecord(dbi, &data, setp);
        zolFree(data.data);
    }
    return rc;
}

void logGetError(dbiIndex dbi, int rc, const void *key, size_t keylen) {
    zolLog(ZOLLOG_ERR, _("error(%d) getting \"%s\" records from %s index\n"), rc,
           dbiKeyText(dbi, key, keylen).c_str(), dbiName(dbi));
}

// Reads package record hdrNum into data (owned by the caller).
int readPackage(dbiIndex dbi, uint32_t hdrNum, zolDBT *data) {
    // The number is converted to the form the database stores, and k has to stay alive until
    // dbiGet has used it.
    uint32_t k = dbiRecordNumberOut(dbi, hdrNum);
    zolDBT key{&k, kRecordNumberBytes, 0};
    *data = zolDBT{nullptr, 0, ZOLDB_DBT_MALLOC};
    return dbiGet(dbi, nullptr, &key, data, ZOLDB_SET);
}

// The last '-' outside brackets, scanning from the end; the first
// character is never examined. NULL when there is none.
char *labelSplit(char *s) {
    size_t len = std::strlen(s);
    bool brackets = false;
    char right = '\0';
    for (size_t i = len; i-- > 1;) {
        char c = s[i];
        if (c == '[')
            brackets = true;
        else if (c == ']' && right != '[')
            brackets = false;
        else if (c == '-' && !brackets)
            return s + i;
        right = c;
    }
    return nullptr;
}

// Returns 0 with a set, 1 for no match and 2 for an error. Readings are tried from the longest
// name down: "foo-1.0-2" is looked up as a name, then as name "foo-1.0" with version "2", then as
// name "foo" with version "1.0" and release "2". Only a result of 1 moves on to the next reading;
// an error stops the search.
int labelLookup(dbiIndex dbi, const char *label, dbiIndexSet *setp) {
    if (!*label)
        return 1;
    dbiCursor dbc = nullptr;
    if (dbiCopen(dbi, nullptr, &dbc, 0) != 0)
        return 2;
    int rc = dbiLabelMatches(dbi, dbc, label, nullptr, nullptr, setp);
    // The splitting writes NULs into the text, so it works on a copy.
    std::string copy = label;
    char *version = nullptr;
    if (rc == 1 && (version = labelSplit(copy.data()))) {
        *version++ = '\0';
        rc = dbiLabelMatches(dbi, dbc, copy.c_str(), version, nullptr, setp);
        // Still points behind the first cut, so it stays valid as the release when the second cut
        // shortens the same buffer further.
        char *release = version;
        if (rc == 1 && (version = labelSplit(copy.data()))) {
            *version++ = '\0';
            rc = dbiLabelMatches(dbi, dbc, copy.c_str(), version, release, setp);
        }
    }
    dbiCclose(dbi, dbc, 0);
    return rc;
}

// The installed packages owning a file path: candidates by base name,
// confirmed by fingerprint so that a path through a symbolically linked
// directory finds the owner too.
int fileOwnerLookup(zoldb db, dbiIndex dbi, const char *path, dbiIndexSet *setp) {
    *setp = nullptr;
    // The directory keeps its trailing slash: "/usr/bin/ls" gives "/usr/bin/" and "ls". A path
    // without a slash has an empty directory.
    const char *slash = std::strrchr(path, '/');
    std::string dir = slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : "";
    std::string base = slash ? slash + 1 : path;

    dbiCursor dbc = nullptr;
    if (dbiCopen(dbi, nullptr, &dbc, 0) != 0)
        return 2;
    dbiIndexSet candidates = nullptr;
    // An empty base name is looked up as a single NUL byte, the form in which dbiKeyFromTagData
    // stores an empty text.
    int rc = readSet(dbi, dbc, base.c_str(), base.empty() ? 1 : base.size(), &candidates);
    dbiCclose(dbi, dbc, 0);
    if (rc > 0)
        logGetError(dbi, rc, base.c_str(), base.size());
    if (rc)
        return rc;
    if (!candidates)
        return 1;

    std::vector<dbiIndexItem> &items = candidates->recs;
    // Brings the items of one package together, so that the loop below loads each header once
    // however many of its files share the base name.
    std::stable_sort(items.begin(), items.end(),
                     [](const dbiIndexItem &a, const dbiIndexItem &b) { return a.hdrNum < b.hdrNum; });
    fingerPrintCache fpc = fpCacheCreate(static_cast<int>(std::min<size_t>(items.size(), INT32_MAX)));
    fingerPrint fp1 = fpLookup(fpc, dir.c_str(), base.c_str(), 0);

    dbiIndexSet kept = dbiCreateSet();
    size_t i = 0;
    while (i < items.size()) {
        uint32_t hdrNum = items[i].hdrNum;
        size_t end = i;
        // After this, items i to end - 1 all belong to hdrNum.
        while (end < items.size() && items[end].hdrNum == hdrNum)
            end++;
        // A nested iterator for one record number. It never returns to this function, because a
        // ZOLDBI_PACKAGES key skips the file lookup.
        zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_PACKAGES, &hdrNum, sizeof(hdrNum));
        Header h = zoldbNextIterator(mi);
        TdPtr bn = h ? fetchOwned(h, ZOLTAG_BASENAMES) : nullptr;
        TdPtr dn = h ? fetchOwned(h, ZOLTAG_DIRNAMES) : nullptr;
        TdPtr di = h ? fetchOwned(h, ZOLTAG_DIRINDEXES) : nullptr;
        if (bn && dn && di && bn->type == ZOLTYPE_STRING_ARRAY && dn->type == ZOLTYPE_STRING_ARRAY &&
            di->type == ZOLTYPE_INT32) {
            auto **bnames = static_cast<const char **>(bn->data);
            auto **dnames = static_cast<const char **>(dn->data);
            auto *dindex = static_cast<const uint32_t *>(di->data);
            for (size_t j = i; j < end; j++) {
                uint32_t fx = items[j].tagNum;
                // The file number comes from the index and not from this header, so each subscript
                // is checked before use. With fx 3 and dindex[3] equal to 1, the file is dnames[1]
                // followed by bnames[3].
                if (fx >= bn->count || fx >= di->count || dindex[fx] >= dn->count)
                    continue;
                fingerPrint fp2 = fpLookup(fpc, dnames[dindex[fx]], bnames[fx], 1);
                if (fpEqual(&fp1, &fp2) == 0)
                    kept->recs.push_back(items[j]);
            }
        }
        zoldbFreeIterator(mi);
        i = end;
    }
    fpCacheFree(fpc);
    dbiFreeSet(candidates);
    if (kept->recs.empty()) {
        dbiFreeSet(kept);
        return 1;
    }
    *setp = kept;
    return 0;
}

// Writes the current header back when it was modified, then releases it.
int miFreeHeader(zoldbMatchIterator mi, dbiIndex dbi) {
    int rc = 0;
    if (!mi->mi_h)
        return 0;
    // Both are needed: the flag says there is a change, and mi_prevoffset says which record it
    // belongs to. Record 0 holds the counter and must not be overwritten with a header.
    if (mi->mi_modified && mi->mi_prevoffset) {
        size_t bloblen = 0;
        void *blob = headerUnloadBlob(mi->mi_h, &bloblen);
        // The value size field has 32 bits too, so a larger blob cannot be stored.
        bool refused = !blob || bloblen > UINT32_MAX;
        if (!refused && mi->mi_hdrchk && mi->mi_ts) {
            char *msg = nullptr;
            // The new blob passes the same check as a header being read. Only ZOLRC_FAIL stops the
            // write; other results are logged and the record is stored.
            zolRC xx = mi->mi_hdrchk(mi->mi_ts, blob, bloblen, &msg);
            if (xx == ZOLRC_FAIL) {
                zolLog(ZOLLOG_ERR, "%s h#%8u %s", _("miFreeHeader: skipping"), mi->mi_prevoffset,
                       msg ? msg : "\n");
                refused = true;
                rc = ZOLRC_FAIL;
            } else {
                zolLog(ZOLLOG_DEBUG, "%s h#%8u %s", "write", mi->mi_prevoffset, msg ? msg : "\n");
            }
            zolFree(msg);
        }
        if (!refused) {
            sigset_t signalMask;
            // Signals stay blocked from here until after the sync, so that an interruption cannot
            // come between opening the write cursor, storing the record and closing it.
            blockSignals(&signalMask);
            uint32_t k = dbiRecordNumberOut(dbi, mi->mi_prevoffset);
            zolDBT key{&k, kRecordNumberBytes, 0};
            zolDBT value{blob, static_cast<uint32_t>(bloblen), 0};
            dbiCursor dbc = nullptr;
            rc = dbiCopen(dbi, nullptr, &dbc, ZOLDB_WRITECURSOR);
            if (rc == 0) {
                rc = dbiPut(dbi, dbc, &key, &value, ZOLDB_KEYLAST);
                dbiCclose(dbi, dbc, 0);
            }
            if (rc)
                zolLog(ZOLLOG_ERR, _("error(%d) storing record #%d into %s\n"), rc,
                       mi->mi_prevoffset, dbiName(dbi));
            dbiSync(dbi, 0);
            unblockSignals(&signalMask);
        }
        zolFree(blob);
    }
    // Reached whether or not the record was stored, so the flag cannot carry over to the next
    // header.
    mi->mi_modified = 0;
    mi->mi_h = headerFree(mi->mi_h);
    return rc;
}

void logCheck(zolRC rc, uint32_t hdrNum, const char *msg) {
    if (rc == ZOLRC_FAIL)
        zolLog(ZOLLOG_ERR, "%s h#%8u %s", _("zoldbNextIterator: skipping"), hdrNum, msg ? msg : "\n");
    else
        zolLog(ZOLLOG_DEBUG, "%s h#%8u %s", " read", hdrNum, msg ? msg : "\n");
}

// Lists the record numbers of the package index. Record 0 holds the
// counter; a back end may return it anywhere, so it is skipped by value.
void listRecords(zoldbMatchIterator mi, dbiIndex dbi) {
    // Set before the cursor is opened, so the index is listed once at most. If the open fails, the
    // walk simply has no records.
    mi->mi_listed = true;
    dbiCursor dbc = nullptr;
    if (dbiCopen(dbi, nullptr, &dbc, 0) != 0)
        return;
    zolDBT key;
    // Only the keys: the headers are read one by one afterwards.
    zolDBT data{nullptr, 0, ZOLDB_DBT_PARTIAL};
    while (dbiGet(dbi, dbc, &key, &data, ZOLDB_NEXT) == 0) {
        // Record numbers are exactly four bytes; a key of another size cannot be one and is passed
        // over.
        if (key.size != kRecordNumberBytes || !key.data)
            continue;
        uint32_t stored;
        std::memcpy(&stored, key.data, sizeof(stored));
        uint32_t n = dbiRecordNumberIn(dbi, stored);
        if (n != 0)
            mi->mi_records.push_back(n);
    }
    dbiCclose(dbi, dbc, 0);
    std::sort(mi->mi_records.begin(), mi->mi_records.end());
}

// The next candidate record: 1 with *offset, 0 at the end.
int nextRecord(zoldbMatchIterator mi, dbiIndex dbi, uint32_t *offset, uint32_t *filenum) {
    *filenum = 0;
    // A set is looked at first, so one added later by zoldbAppendIterator or zoldbExtendIterator
    // takes precedence over a record number or a walk.
    if (mi->mi_set) {
        while (mi->mi_setx < mi->mi_set->recs.size()) {
            const dbiIndexItem &item = mi->mi_set->recs[mi->mi_setx++];
            if (item.hdrNum == 0)
                continue;
            *offset = item.hdrNum;
            *filenum = item.tagNum;
            return 1;
        }
        return 0;
    }
    if (mi->mi_haskey) {
        // A single record number is offered once: the first call sees 0 and goes on, later calls
        // end the iteration.
        if (mi->mi_setx++ > 0)
            return 0;
        *offset = mi->mi_keyrec;
        return 1;
    }
    if (!mi->mi_listed)
        listRecords(mi, dbi);
    if (mi->mi_setx >= mi->mi_records.size())
        return 0;
    *offset = mi->mi_records[mi->mi_setx++];
    return 1;
}

} // namespace

// Returns null for a null database, an index that cannot be opened, a bad key length, no match or
// a failed lookup, so null alone does not tell an empty result from an error. Without a key the
// iterator visits every package, whatever the tag, since nextRecord then lists the package index.
zoldbMatchIterator zoldbInitIterator(zoldb db, zolTagVal tag, const void *key, size_t keylen) {
    if (!db)
        return nullptr;
    zoldbCheckSignals();
    // Labels have no index of their own here: the name index is opened, and isLabel remembers to
    // split the key later.
    bool isLabel = tag == ZOLDBI_LABEL;
    if (isLabel)
        tag = ZOLTAG_NAME;
    dbiIndex dbi = dbiOpen(db, tag, 0);
    if (!dbi)
        return nullptr;

    const char *text = static_cast<const char *>(key);
    // A length of 0 means a NUL-terminated key. For an empty one the length becomes 1 so that its
    // NUL is the key, as it is stored.
    if (key && keylen == 0) {
        keylen = std::strlen(text);
        if (keylen == 0)
            keylen = 1;
    }
    // A record number must be passed as a 32-bit value; an eight-byte integer is refused here.
    if (key && tag == ZOLDBI_PACKAGES && keylen != kRecordNumberBytes)
        return nullptr;

    auto mi = std::make_unique<zoldbMatchIterator_s>();
    if (key && tag != ZOLDBI_PACKAGES) {
        int rc;
        // The key need not be NUL-terminated, but the label and path lookups need a C string. An
        // empty label therefore arrives as "" and gives no iterator.
        std::string ktext(text, keylen);
        if (isLabel) {
            rc = labelLookup(dbi, ktext.c_str(), &mi->mi_set);
        } else if (tag == ZOLTAG_BASENAMES) {
            rc = fileOwnerLookup(db, dbi, ktext.c_str(), &mi->mi_set);
        } else {
            dbiCursor dbc = nullptr;
            rc = dbiCopen(dbi, nullptr, &dbc, 0);
            if (rc == 0) {
                rc = readSet(dbi, dbc, key, keylen, &mi->mi_set);
                dbiCclose(dbi, dbc, 0);
            }
            if (rc > 0)
                logGetError(dbi, rc, key, keylen);
        }
        // The iterator is not yet on rock and holds no database reference, so freeing the set and
        // letting mi go out of scope undoes everything.
        if (rc) {
            mi->mi_set = dbiFreeSet(mi->mi_set);
            return nullptr;
        }
    }

    if (key) {
        mi->mi_haskey = true;
        mi->mi_key.assign(static_cast<const char *>(key), keylen);
        if (tag == ZOLDBI_PACKAGES)
            std::memcpy(&mi->mi_keyrec, key, kRecordNumberBytes);
    }
    mi->mi_zoltag = isLabel ? ZOLTAG_NAME : tag;
    // Takes the reference that zoldbFreeIterator gives back, which keeps the database open for as
    // long as the iterator exists.
    mi->mi_db = zoldbLink(db, kCreateLabel);
    zoldbMatchIterator out = mi.release();
    out->mi_next = rock;
    rock = out;
    return out;
}

// Returns the next header that passes the check and the selectors, or null at the end or on a read
// error. The caller must not free it, and must take its own reference to keep it longer.
Header zoldbNextIterator(zoldbMatchIterator mi) {
    if (!mi)
        return nullptr;
    dbiIndex dbi = dbiOpen(mi->mi_db, ZOLDBI_PACKAGES, 0);
    if (!dbi)
        return nullptr;

    for (;;) {
        uint32_t offset = 0, filenum = 0;
        if (!nextRecord(mi, dbi, &offset, &filenum))
            return nullptr;

        // Neighbouring items of one package share the loaded header. Items (7, 2) and (7, 5)
        // return header 7 twice, with file numbers 2 and 5, and changes made to it in between are
        // kept.
        if (mi->mi_prevoffset && offset == mi->mi_prevoffset && mi->mi_h) {
            if (mi->mi_zoltag == ZOLDBI_PACKAGES)
                return nullptr;
            mi->mi_filenum = filenum;
            return mi->mi_h;
        }

        zolDBT data;
        // Read before the current header is released, so running into a missing record or an error
        // leaves the header handed out last still valid.
        int rc = readPackage(dbi, offset, &data);
        if (rc == ZOLDB_NOTFOUND) {
            // An index item that names a missing record (a crash between
            // the writes, an upgrade) is skipped, as is a record removed
            // since the walk listed it.
            if (!mi->mi_haskey || mi->mi_set)
                continue;
            return nullptr;
        }
        if (rc)
            return nullptr;
        const bool owned = true;

        // Must come before mi_prevoffset changes, because a modified header is written back under
        // that number.
        miFreeHeader(mi, dbi);
        // If the new record is skipped below, no header is held, and a nonzero value would wrongly
        // claim one.
        mi->mi_prevoffset = 0;
        mi->mi_offset = offset;
        mi->mi_filenum = filenum;

        zoldb db = mi->mi_db;
        // db_bits remembers which records passed, for the database and not just this iterator, so
        // a record is not checked again on later reads.
        if (data.data && data.size && mi->mi_hdrchk && mi->mi_ts && (db->db_bits.empty() || !zoldbBitIsSet(db, offset))) {
            char *msg = nullptr;
            zolRC checked = mi->mi_hdrchk(mi->mi_ts, data.data, data.size, &msg);
            logCheck(checked, offset, msg);
            zolFree(msg);
            if (checked == ZOLRC_FAIL) {
                if (owned)
                    zolFree(data.data);
                continue;
            }
            // Only a full pass is remembered. Results between ZOLRC_OK and ZOLRC_FAIL let the
            // header through, but it is checked again next time.
            if (checked == ZOLRC_OK)
                zoldbSetBit(db, offset);
        }

        // The record was read into memory of its own: the header takes it
        // over instead of loading a second copy.
        Header h = data.data && data.size ? headerLoad(data.data, data.size) : nullptr;
        // Without a header nobody has taken the buffer over, so it is freed here. Once a header is
        // loaded, headerFree releases the buffer with it.
        if (!h && owned)
            zolFree(data.data);
        if (!h || !headerHasTag(h, ZOLTAG_NAME)) {
            zolLog(ZOLLOG_ERR, _("zoldb: damaged header #%u retrieved -- skipping.\n"), offset);
            headerFree(h);
            continue;
        }
        if (!mi->mi_re.empty() && miSelectorsMismatch(mi->mi_re, h)) {
            headerFree(h);
            // With a single record number there is no other candidate; a set or a walk goes on to
            // the next one.
            if (!mi->mi_set && mi->mi_haskey)
                return nullptr;
            continue;
        }
        headerSetInstance(h, offset);
        mi->mi_h = h;
        mi->mi_modified = 0;
        mi->mi_prevoffset = offset;
        return h;
    }
}

zoldbMatchIterator zoldbFreeIterator(zoldbMatchIterator mi) {
    if (!mi)
        return nullptr;
    // Done first, so that neither a signal check point nor zoldbFreeAllIterators can find an
    // iterator that is half freed.
    unlinkIterator(mi);
    std::unique_ptr<zoldbMatchIterator_s> owner(mi);
    if (dbiIndex dbi = dbiOpen(mi->mi_db, ZOLDBI_PACKAGES, 0)) {
        miFreeHeader(mi, dbi);
    } else {
        // Without the package index there is nowhere to write, so the header is released without
        // storing a change.
        mi->mi_h = headerFree(mi->mi_h);
    }
    mi->mi_set = dbiFreeSet(mi->mi_set);
    // Kept in a local variable because the iterator is destroyed before the reference is released.
    zoldb db = mi->mi_db;
    owner.reset();
    zoldbRelease(db, kFreeLabel);
    zoldbCheckSignals();
    return nullptr;
}

void zoldbFreeAllIterators(void) {
    // Ends because each call takes the head off the list; rock is read afresh every time.
    while (rock)
        zoldbFreeIterator(rock);
}

// Returns 0, or the error of a pattern that could not be used, in which case the selector is not
// added. Selectors affect only records read afterwards.
int zoldbSetIteratorSelector(zoldbMatchIterator mi, zolTagVal tag, zoldbMatchMode mode,
                             const char *pattern) {
    if (!mi || !pattern)
        return 0;
    miSelector s;
    int rc = miSelectorMake(tag, mode, pattern, s);
    if (rc)
        return rc;
    mi->mi_re.push_back(std::move(s));
    // Selectors for the same tag become neighbours, and the stable sort keeps them in the order
    // they were added.
    std::stable_sort(mi->mi_re.begin(), mi->mi_re.end(),
                     [](const miSelector &a, const miSelector &b) { return a.tag < b.tag; });
    return 0;
}

int zoldbSetHeaderCheck(zoldbMatchIterator mi, zolts ts, zoldbHeaderCheckFn hdrchk) {
    if (mi) {
        // Only the pointer is kept, and it is used again when a modified header is written back,
        // so ts must outlive the iterator. Both ts and hdrchk are needed for any check to run.
        mi->mi_ts = ts;
        mi->mi_hdrchk = hdrchk;
    }
    return 0;
}

int zoldbSetIteratorRewrite(zoldbMatchIterator mi, int rewrite) {
    if (!mi)
        return 0;
    int old = (mi->mi_cflags & ZOLDB_WRITECURSOR) ? 1 : 0;
    if (rewrite)
        mi->mi_cflags |= ZOLDB_WRITECURSOR;
    else
        mi->mi_cflags &= ~static_cast<unsigned int>(ZOLDB_WRITECURSOR);
    return old;
}

// Has to be set for each changed header, since loading the next record clears it. Nothing is
// written here: that happens when the iterator moves to another record or is freed.
int zoldbSetIteratorModified(zoldbMatchIterator mi, int modified) {
    if (!mi)
        return 0;
    int old = mi->mi_modified;
    mi->mi_modified = modified;
    return old;
}

unsigned int zoldbGetIteratorOffset(zoldbMatchIterator mi) { return mi ? mi->mi_offset : 0; }

int zoldbGetIteratorFileNum(zoldbMatchIterator mi) {
    return mi ? static_cast<int>(mi->mi_filenum) : 0;
}

// Counts index items and not packages, so two files of one package count twice. An iterator
// without a set gives 0 even when it has records to return.
int zoldbGetIteratorCount(zoldbMatchIterator mi) {
    return mi && mi->mi_set ? static_cast<int>(dbiSetCount(mi->mi_set)) : 0;
}

int zoldbAppendIterator(zoldbMatchIterator mi, const int *hdrNums, int nHdrNums) {
    if (!mi || !hdrNums || nHdrNums < 1)
        return 1;
    if (!mi->mi_set)
        mi->mi_set = dbiCreateSet();
    std::vector<dbiIndexItem> items;
    items.reserve(static_cast<size_t>(nHdrNums));
    // The items carry file number 0, since a plain record number names no file.
    for (int i = 0; i < nHdrNums; i++)
        items.push_back(dbiIndexItem{static_cast<uint32_t>(hdrNums[i]), 0});
    return dbiAppendToSet(mi->mi_set, items.data(), nHdrNums, sizeof(dbiIndexItem), 0);
}

int zoldbPruneIterator(zoldbMatchIterator mi, int *hdrNums, int nHdrNums, int sorted) {
    if (!mi || !hdrNums || nHdrNums <= 0)
        return 1;
    if (mi->mi_set)
        dbiPruneSet(mi->mi_set, hdrNums, nHdrNums, sizeof(*hdrNums), sorted);
    return 0;
}

// Puts items of the same package next to each other, which lets zoldbNextIterator reuse the loaded
// header. Call it before the iteration starts: mi_setx is not adjusted, so sorting midway could
// repeat or skip items.
int zoldbSortIterator(zoldbMatchIterator mi) {
    if (!mi || !mi->mi_set)
        return 0;
    std::stable_sort(mi->mi_set->recs.begin(), mi->mi_set->recs.end(),
                     [](const dbiIndexItem &a, const dbiIndexItem &b) { return a.hdrNum < b.hdrNum; });
    mi->mi_sorted = 1;
    return 0;
}

// Adds the matches of one more key in the iterator's own index. The key is used as it is, so for
// ZOLTAG_BASENAMES it must be a base name and not a path. ZOLDB_NOTFOUND is returned without
// logging and leaves the iterator unchanged.
int zoldbExtendIterator(zoldbMatchIterator mi, const void *key, size_t keylen) {
    if (!mi || !key)
        return 1;
    dbiIndex dbi = dbiOpen(mi->mi_db, mi->mi_zoltag, 0);
    if (!dbi)
        return 1;
    if (keylen == 0) {
        keylen = std::strlen(static_cast<const char *>(key));
        if (keylen == 0)
            keylen = 1;
    }
    dbiCursor dbc = nullptr;
    int rc = dbiCopen(dbi, nullptr, &dbc, 0);
    if (rc)
        return rc;
    dbiIndexSet set = nullptr;
    rc = readSet(dbi, dbc, key, keylen, &set);
    dbiCclose(dbi, dbc, 0);
    if (rc && rc != ZOLDB_NOTFOUND)
        logGetError(dbi, rc, key, keylen);
    if (rc == 0 && set) {
        if (!mi->mi_set) {
            mi->mi_set = set;
            // The iterator owns the set now; clearing the local pointer keeps the dbiFreeSet below
            // from freeing it.
            set = nullptr;
        } else {
            dbiAppendToSet(mi->mi_set, set->recs.data(), static_cast<int>(set->recs.size()),
                           sizeof(dbiIndexItem), 0);
        }
    }
    dbiFreeSet(set);
    return rc;
}

// Returns 0 with a set the caller must free, 1 for no match and 2 for an error. *matches has to be
// null or a valid set on entry, because it is freed first.
int dbiLabelMatches(dbiIndex dbi, dbiCursor dbc, const char *name, const char *version,
                    const char *release, dbiIndexSet *matches) {
    *matches = dbiFreeSet(*matches);
    size_t len = std::strlen(name);
    dbiIndexSet set = nullptr;
    int rc = readSet(dbi, dbc, name, len ? len : 1, &set);
    if (rc == ZOLDB_NOTFOUND)
        return 1;
    if (rc) {
        logGetError(dbi, rc, name, len);
        return 2;
    }
    if (!set)
        return 1;
    if (!version && !release) {
        *matches = set;
        return 0;
    }
    std::vector<dbiIndexItem> kept;
    for (const dbiIndexItem &item : set->recs) {
        if (item.hdrNum == 0)
            continue;
        uint32_t hdrNum = item.hdrNum;
        // Each candidate gets its own iterator for a single record, with version and release as
        // selectors, so zoldbNextIterator returns a header only if they match.
        zoldbMatchIterator mi =
            zoldbInitIterator(dbi->dbi_zoldb, ZOLDBI_PACKAGES, &hdrNum, sizeof(hdrNum));
        if (!mi)
            continue;
        if ((version && zoldbSetIteratorSelector(mi, ZOLTAG_VERSION, ZOLDB_MATCH_DEFAULT, version)) ||
            (release && zoldbSetIteratorSelector(mi, ZOLTAG_RELEASE, ZOLDB_MATCH_DEFAULT, release))) {
            zoldbFreeIterator(mi);
            dbiFreeSet(set);
            return 2;
        }
        if (zoldbNextIterator(mi))
            kept.push_back(item);
        zoldbFreeIterator(mi);
    }
    if (kept.empty()) {
        dbiFreeSet(set);
        return 1;
    }
    // The set that was read is reused, now holding just the items that matched.
    set->recs = std::move(kept);
    *matches = set;
    return 0;
}
