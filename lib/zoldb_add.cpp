// Adding and removing headers with all their index entries, and counting
// the packages of a name.
//
// Order for crash safety: an add writes the index entries first and the
// package record last; a removal deletes the package record first and the
// index entries after it. A crash in between leaves only index items that
// name a missing record, which the iterators skip.
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/zoldb.h"
#include "lib/zoldb_internal.h"
#include "lib/zoldb_key.h"
#include "lib/zolflags.h"
#include "lib/zoltd_owned.h"

namespace {

// Keeps the index files in step with headers as they are added and removed. Both directions share
// one path: a tag's value is fetched from the header, its elements are gathered into groups by
// key, and the groups are applied key by key through one write cursor. A removal derives its keys
// from the same header with the same filters, so it looks where the add wrote. The record number
// links the parts: it is allocated first, carried by the index items and used as the key of the
// package record.
constexpr const char kUnknownGroup[] = "Unknown";
constexpr uint32_t kRecordNumberBytes = 4;
// Install-time prerequisites are not recorded: needed before %pre or
// %post, a library feature or a public key, and not needed by an erase.
constexpr uint32_t kInstallOnlyReqs =
    ZOLSENSE_SCRIPT_PRE | ZOLSENSE_SCRIPT_POST | ZOLSENSE_ZOLLIB | ZOLSENSE_PUBKEY;
// Any of these bits keeps a requirement even when install-only bits are set too: one marked
// SCRIPT_PRE and SCRIPT_PREUN is indexed, one marked only SCRIPT_PRE is not, and one with neither
// kind of bit is.
constexpr uint32_t kEraseReqs = ZOLSENSE_SCRIPT_PREUN | ZOLSENSE_SCRIPT_POSTUN;

// The items of one key, gathered over all elements of a tag so that a key
// shared by many files is read and written once per package.
struct KeyGroup {
    std::string key;
    std::vector<dbiIndexItem> items;
};

// A header without a group is indexed under the text Unknown. Adds and removals both fetch through
// here, so the removal looks under that same key.
TdPtr fetchIndexValue(Header h, zolTagVal tag) {
    TdPtr td = fetchOwned(h, tag);
    if (!td && tag == ZOLTAG_GROUP) {
        td.reset(zoltdNew());
        td->tag = ZOLTAG_GROUP;
        td->type = ZOLTYPE_STRING;
        td->count = 1;
        td->data = const_cast<char *>(kUnknownGroup);
        td->flags = ZOLTD_NONE;
    }
    return td;
}

uint32_t elementCount(const zoltd_s *td) { return td->type == ZOLTYPE_BIN ? 1 : td->count; }

// Collects one group per distinct key, in order of first appearance. For record 7 with the
// elements a, b, a the result is a with (7,0) and (7,2), then b with (7,1). Skipped elements still
// use up their index, so the stored numbers stay positions in the header's tag.
std::vector<KeyGroup> groupKeys(Header h, zoltd td, uint32_t hdrNum) {
    std::vector<KeyGroup> groups;
    std::unordered_map<std::string, size_t> byKey;
    TdPtr reqflags;
    if (td->tag == ZOLTAG_REQUIRENAME)
        reqflags = fetchOwned(h, ZOLTAG_REQUIREFLAGS);
    std::unordered_set<std::string> triggers;

    uint32_t n = elementCount(td);
    for (uint32_t i = 0; i < n; i++) {
        zoltdSetIndex(td, static_cast<int>(i));
        if (reqflags && reqflags->type == ZOLTYPE_INT32 && i < reqflags->count) {
            uint32_t f = static_cast<const uint32_t *>(reqflags->data)[i];
            if ((f & kInstallOnlyReqs) && !(f & kEraseReqs))
                continue;
        }
        if (td->tag == ZOLTAG_TRIGGERNAME) {
            const char *name = zoltdGetString(td);
            if (name && !triggers.insert(name).second)
                continue;
        }
        zolDBT key;
        int allocated = 0;
        if (!dbiKeyFromTagData(td, &key, &allocated))
            continue;
        // The size is passed explicitly because a key may be binary and hold zero bytes. The copy
        // has to be made before the key's memory is freed.
        std::string k(static_cast<const char *>(key.data), key.size);
        if (allocated)
            zolFree(key.data);
        // The map holds positions in groups, not pointers, since push_back may move the elements.
        // A new key gets the current size, which is where its group is pushed next; a known key
        // keeps its old position.
        auto [it, fresh] = byKey.try_emplace(k, groups.size());
        if (fresh)
            groups.push_back(KeyGroup{k, {}});
        groups[it->second].items.push_back(dbiIndexItem{hdrNum, i});
    }
    return groups;
}

// Adds (or, removing, prunes) the items of hdrNum under every key of one
// tag. The number of errors.
int updateIndex(zoldb db, Header h, zolTagVal tag, uint32_t hdrNum, bool removing) {
    TdPtr td = fetchIndexValue(h, tag);
    if (!td || td->count == 0)
        return 0;
    dbiIndex dbi = dbiOpen(db, tag, 0);
    if (!dbi)
        return 0;
    std::vector<KeyGroup> groups = groupKeys(h, td.get(), hdrNum);
    if (groups.empty())
        return 0;
    dbiCursor dbc = nullptr;
    if (dbiCopen(dbi, nullptr, &dbc, ZOLDB_WRITECURSOR) != 0)
        return 1;
    logIndexChange(removing, td.get());

    int errors = 0;
    for (KeyGroup &g : groups) {
        zolDBT key{g.key.data(), static_cast<uint32_t>(g.key.size()), 0};
        zolDBT data{nullptr, 0, ZOLDB_DBT_MALLOC};
        int rc = dbiGet(dbi, dbc, &key, &data, ZOLDB_SET);
        std::string shown = dbiKeyText(dbi, key.data, key.size);
        dbiIndexSet set = nullptr;
        if (rc == 0) {
            // An index that permits duplicates gets this package's items as a value of their own,
            // so an add need not decode the old ones. Otherwise the value written below is the
            // whole set and must start from the stored items, or the other packages under this key
            // would be lost.
            if (!(dbi->dbi_permit_dups && !removing))
                dbiSetFromRecord(dbi, &data, &set);
            zolFree(data.data);
        } else if (rc == ZOLDB_NOTFOUND) {
            if (removing)
                continue;
        } else {
            zolLog(ZOLLOG_ERR,
                   removing ? _("error(%d) setting \"%s\" records from %s index\n")
                            : _("error(%d) getting \"%s\" records from %s index\n"),
                   rc, shown.c_str(), dbiName(dbi));
            errors++;
            continue;
        }
        if (!set)
            set = dbiCreateSet();

        if (removing) {
            uint32_t gone = hdrNum;
            if (dbiPruneSet(set, &gone, 1, sizeof(gone), 1) == 0) {
                // With (5,0) and (7,2) stored, removing 7 writes back (5,0). Removing 5 after that
                // leaves the set empty, and the key itself is deleted, since an empty set has no
                // stored value.
                if (dbiSetCount(set) > 0) {
                    zolDBT value;
                    dbiRecordFromSet(dbi, &value, set);
                    rc = dbiPut(dbi, dbc, &key, &value, ZOLDB_KEYLAST);
                    zolFree(value.data);
                    if (rc)
                        zolLog(ZOLLOG_ERR, _("error(%d) storing record \"%s\" into %s\n"), rc,
                               shown.c_str(), dbiName(dbi));
                } else {
                    zolDBT none;
                    rc = dbiDel(dbi, dbc, &key, &none, 0);
                    if (rc)
                        zolLog(ZOLLOG_ERR, _("error(%d) removing record \"%s\" from %s\n"), rc,
                               shown.c_str(), dbiName(dbi));
                }
            }
        } else {
            dbiAppendToSet(set, g.items.data(), static_cast<int>(g.items.size()),
                           sizeof(dbiIndexItem), 0);
            zolDBT value;
            if (dbiRecordFromSet(dbi, &value, set) != 0) {
                rc = -1;
            } else {
                rc = dbiPut(dbi, dbc, &key, &value, ZOLDB_KEYLAST);
                zolFree(value.data);
            }
            if (rc) {
                zolLog(ZOLLOG_ERR, _("error(%d) storing record %s into %s\n"), rc, shown.c_str(),
                       dbiName(dbi));
                errors++;
            }
        }
        dbiFreeSet(set);
    }
    dbiCclose(dbi, dbc, 0);
    if (!dbi->dbi_no_dbsync)
        dbiSync(dbi, 0);
    return errors;
}

// Reads record 0 and stores the next number; 0 and *hdrNum, or the error.
int allocateRecordNumber(dbiIndex dbi, uint32_t *hdrNum) {
    dbiCursor dbc = nullptr;
    int rc = dbiCopen(dbi, nullptr, &dbc, ZOLDB_WRITECURSOR);
    if (rc)
        return rc;
    // Key 0 of the package index holds the last number handed out, so 0 is no package's number.
    // Zero reads the same in either byte order, so this key needs no conversion, unlike the value.
    uint32_t zero = 0;
    zolDBT key{&zero, kRecordNumberBytes, 0};
    zolDBT data{nullptr, 0, ZOLDB_DBT_MALLOC};
    uint32_t next = 1;
    rc = dbiGet(dbi, dbc, &key, &data, ZOLDB_SET);
    if (rc == 0) {
        if (data.data && data.size == kRecordNumberBytes) {
            uint32_t stored;
            std::memcpy(&stored, data.data, sizeof(stored));
            // A stored 41 gives 42; without a counter record the numbering starts at 1. A stored
            // 0xFFFFFFFF wraps to 0, which the test below catches.
            next = dbiRecordNumberIn(dbi, stored) + 1;
        }
        zolFree(data.data);
    }
    // Record numbers are never reused; past the last one nothing is added.
    if (next == 0) {
        dbiCclose(dbi, dbc, 0);
        return -1;
    }
    uint32_t out = dbiRecordNumberOut(dbi, next);
    key = zolDBT{&zero, kRecordNumberBytes, 0};
    zolDBT value{&out, kRecordNumberBytes, 0};
    rc = dbiPut(dbi, dbc, &key, &value, ZOLDB_KEYLAST);
    // The counter is synced before the caller uses the number, even when the index itself is set
    // not to sync, so that a crash later in the add does not bring the number back. Only the
    // handle's db_nosync skips this.
    if (rc == 0)
        dbiSync(dbi, 0);
    dbiCclose(dbi, dbc, 0);
    if (rc == 0)
        *hdrNum = next;
    return rc;
}

void logCheck(const char *what, zolRC rc, const char *skipping, uint32_t hdrNum, char *msg) {
    if (rc == ZOLRC_FAIL)
        zolLog(ZOLLOG_ERR, "%s h#%8u %s", skipping, hdrNum, msg ? msg : "\n");
    else
        zolLog(ZOLLOG_DEBUG, "%s h#%8u %s", what, hdrNum, msg ? msg : "\n");
}

} // namespace

int zoldbAdd(zoldb db, int tid, Header h, zolts ts, zoldbHeaderCheckFn hdrchk) {
    if (!db || !h)
        return 0;
    // A transaction id already in the header is kept. A new one has to go in before the blob is
    // made, or the stored record would lack it.
    if (tid != 0 && tid != -1 && !headerHasTag(h, ZOLTAG_INSTALLTID)) {
        uint32_t t = static_cast<uint32_t>(tid);
        headerPutUint32(h, ZOLTAG_INSTALLTID, &t, 1);
    }

    sigset_t signalMask;
    // From here on each return must be preceded by unblockSignals, which also runs the check point
    // for a signal caught in between.
    blockSignals(&signalMask);
    dbiIndex dbi = dbiOpen(db, ZOLDBI_PACKAGES, 0);
    if (!dbi) {
        // Nothing could be stored: the add failed.
        unblockSignals(&signalMask);
        return 1;
    }
    size_t bloblen = 0;
    // The header is serialized once, so the bytes the check sees are the bytes that get stored. A
    // record's size field has 32 bits, so a larger blob is refused before a number is spent on it.
    void *blob = headerUnloadBlob(h, &bloblen);
    if (!blob || bloblen > UINT32_MAX) {
        zolFree(blob);
        unblockSignals(&signalMask);
        return 1;
    }

    uint32_t hdrNum = 0;
    int rc = allocateRecordNumber(dbi, &hdrNum);
    if (rc) {
        zolLog(ZOLLOG_ERR, _("error(%d) allocating new package instance\n"), rc);
        zolFree(blob);
        unblockSignals(&signalMask);
        return rc;
    }

    // A refused header is stored nowhere, so no index names its number.
    if (ts && hdrchk) {
        // The number is already allocated, so a refusal leaves a gap: if 42 is refused, the next
        // add gets 43. The check is skipped when either the transaction set or the callback is
        // NULL.
        char *msg = nullptr;
        zolRC xx = hdrchk(ts, blob, bloblen, &msg);
        logCheck("  +++", xx, _("zoldbAdd: skipping"), hdrNum, msg);
        zolFree(msg);
        if (xx == ZOLRC_FAIL) {
            zolFree(blob);
            unblockSignals(&signalMask);
            return 1;
        }
    }

    int errors = 0;
    for (zolTagVal tag : db->db_tags) {
        if (tag == ZOLDBI_PACKAGES || dbiTagIsSkipped(tag))
            continue;
        errors += updateIndex(db, h, tag, hdrNum, false);
    }

    dbiCursor dbc = nullptr;
    rc = dbiCopen(dbi, nullptr, &dbc, ZOLDB_WRITECURSOR);
    if (rc == 0) {
        uint32_t k = dbiRecordNumberOut(dbi, hdrNum);
        zolDBT key{&k, kRecordNumberBytes, 0};
        zolDBT value{blob, static_cast<uint32_t>(bloblen), 0};
        rc = dbiPut(dbi, dbc, &key, &value, ZOLDB_KEYLAST);
        if (rc == 0)
            dbiSync(dbi, 0);
        dbiCclose(dbi, dbc, 0);
    }
    zolFree(blob);
    if (rc) {
        zolLog(ZOLLOG_ERR, _("error(%d) storing record #%d into %s\n"), rc, hdrNum, dbiName(dbi));
        errors++;
    }
    if (!dbi->dbi_no_dbsync)
        dbiSync(dbi, 0);

    if (errors) {
        unblockSignals(&signalMask);
        return errors;
    }
    // The instance is set only after everything was stored, so a failed add does not give the
    // header a new record number.
    headerSetInstance(h, hdrNum);
    unblockSignals(&signalMask);
    return 0;
}

int zoldbRemove(zoldb db, int rid, unsigned int hdrNum) {
    (void)rid;
    if (!db)
        return 0;
    Header h = nullptr;
    {
        zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_PACKAGES, &hdrNum, sizeof(hdrNum));
        Header found = zoldbNextIterator(mi);
        // The iterator owns the header it returns, so a reference is taken before the iterator is
        // freed. The header must outlive its own record, because the keys to prune are derived
        // from it after the delete.
        if (found)
            h = headerLink(found);
        zoldbFreeIterator(mi);
    }
    if (!h) {
        zolLog(ZOLLOG_ERR, _("%s: cannot read header at 0x%x\n"), "zoldbRemove", hdrNum);
        return 1;
    }
    {
        TdPtr nevra = fetchOwned(h, ZOLTAG_NEVRA, HEADERGET_EXT);
        const char *text = nevra ? zoltdGetString(nevra.get()) : nullptr;
        zolLog(ZOLLOG_DEBUG, "  --- h#%8u %s\n", hdrNum, text ? text : "");
    }

    sigset_t signalMask;
    blockSignals(&signalMask);
    if (dbiIndex dbi = dbiOpen(db, ZOLDBI_PACKAGES, 0)) {
        dbiCursor dbc = nullptr;
        if (dbiCopen(dbi, nullptr, &dbc, ZOLDB_WRITECURSOR) == 0) {
            uint32_t k = dbiRecordNumberOut(dbi, hdrNum);
            zolDBT key{&k, kRecordNumberBytes, 0};
            zolDBT data{nullptr, 0, ZOLDB_DBT_MALLOC};
            int rc = dbiDel(dbi, dbc, &key, &data, 0);
            if (rc)
                zolLog(ZOLLOG_ERR, _("error(%d) setting header #%d record for %s removal\n"), rc,
                       hdrNum, dbiName(dbi));
            dbiCclose(dbi, dbc, 0);
        }
        if (!dbi->dbi_no_dbsync)
            dbiSync(dbi, 0);
    }
    for (zolTagVal tag : db->db_tags) {
        if (tag == ZOLDBI_PACKAGES || dbiTagIsSkipped(tag))
            continue;
        // Element indexes play no part here: pruning goes by record number, so all of this
        // package's items under a key leave together.
        updateIndex(db, h, tag, hdrNum, true);
    }
    unblockSignals(&signalMask);
    headerFree(h);
    return 0;
}

int zoldbCountPackages(zoldb db, const char *name) {
    if (!db || !name)
        return 0;
    dbiIndex dbi = dbiOpen(db, ZOLTAG_NAME, 0);
    if (!dbi)
        return 0;
    dbiCursor dbc = nullptr;
    if (dbiCopen(dbi, nullptr, &dbc, 0) != 0)
        return -1;
    size_t len = std::strlen(name);
    // An empty name is looked up as one byte, its terminating NUL, so the key size is never 0.
    zolDBT key{const_cast<char *>(name), static_cast<uint32_t>(len ? len : 1), 0};
    zolDBT data{nullptr, 0, ZOLDB_DBT_MALLOC};
    int count = 0;
    int rc = dbiGet(dbi, dbc, &key, &data, ZOLDB_SET);
    if (rc == 0) {
        dbiIndexSet set = nullptr;
        dbiSetFromRecord(dbi, &data, &set);
        count = static_cast<int>(dbiSetCount(set));
        dbiFreeSet(set);
        zolFree(data.data);
    } else if (rc != ZOLDB_NOTFOUND) {
        zolLog(ZOLLOG_ERR, _("error(%d) getting \"%s\" records from %s index\n"), rc, name,
               dbiName(dbi));
        count = -1;
    }
    dbiCclose(dbi, dbc, 0);
    return count;
}
