// Reading every key of one database index, so that the erase side of the
// dependency check asks the index only about names somebody requires.
#include <string>
#include <unordered_set>

#include "lib/depends_internal.h"
#include "lib/zoldb_internal.h"

bool depLoadIndexKeys(zoldb db, zolTagVal tag, std::unordered_set<std::string> *keys) {
    if (!db)
        return false;
    dbiIndex dbi = dbiOpen(db, tag, 0);
    if (!dbi)
        return false;
    dbiCursor dbc = nullptr;
    if (dbiCopen(dbi, nullptr, &dbc, 0) != 0)
        return false;
    int rc = 0;
    for (;;) {
        zolDBT key, data;
        rc = dbiGet(dbi, dbc, &key, &data, ZOLDB_NEXT);
        if (rc != 0)
            break;
        if (!key.data)
            continue;
        std::string k(static_cast<const char *>(key.data), key.size);
        // A back end may store the text with its terminator.
        if (!k.empty() && k.back() == '\0')
            k.pop_back();
        keys->insert(std::move(k));
    }
    dbiCclose(dbi, dbc, 0);
    return rc == ZOLDB_NOTFOUND;
}
