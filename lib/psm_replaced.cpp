// Marking the files of installed packages that an install replaced.
#include <unordered_map>
#include <vector>

#include "core/zollog.h"
#include "lib/psm_internal.h"
#include "lib/zoldb.h"
#include "lib/zolte.h"
#include "lib/zoltd_owned.h"

int markReplacedFiles(zolpsm psm) {
    if (!psm)
        return 0;
    zolfs fs = zolteGetFileStates(psm->te);
    // The installed file numbers to mark, by the record that holds them;
    // the records in the order first met.
    std::unordered_map<uint32_t, std::vector<int32_t>> byRecord;
    std::vector<int> records;
    for (sharedFileInfo sfi = zolfsGetReplaced(fs); sfi; sfi = zolfsNextReplaced(fs, sfi)) {
        if (sfi->otherPkg <= 0)
            continue;
        auto [it, fresh] = byRecord.try_emplace(static_cast<uint32_t>(sfi->otherPkg));
        if (fresh)
            records.push_back(sfi->otherPkg);
        it->second.push_back(sfi->otherFileNum);
    }
    if (records.empty())
        return 0;
    zoldbMatchIterator mi = zoltsInitIterator(psm->ts, ZOLDBI_PACKAGES, nullptr, 0);
    if (!mi)
        return 0;
    zoldbAppendIterator(mi, records.data(), static_cast<int>(records.size()));
    zoldbSetIteratorRewrite(mi, 1);
    while (Header h = zoldbNextIterator(mi)) {
        auto it = byRecord.find(zoldbGetIteratorOffset(mi));
        if (it == byRecord.end())
            continue;
        TdPtr td = fetchOwned(h, ZOLTAG_FILESTATES, HEADERGET_ALLOC);
        if (!td || zoltdType(td.get()) != ZOLTYPE_CHAR || !td->data)
            continue;
        auto *states = static_cast<char *>(td->data);
        bool modified = false;
        for (int32_t num : it->second) {
            // A file number the header does not have names nothing to mark.
            if (num < 0 || static_cast<uint32_t>(num) >= td->count) {
                zolLog(ZOLLOG_DEBUG, "replaced file %d of record %u is not in its header\n", num,
                       it->first);
                continue;
            }
            if (states[num] == ZOLFILE_STATE_REPLACED)
                continue;
            states[num] = ZOLFILE_STATE_REPLACED;
            modified = true;
        }
        if (modified) {
            headerModify(h, td.get());
            zoldbSetIteratorModified(mi, 1);
        }
    }
    zoldbFreeIterator(mi);
    return 0;
}
