// A walk over the keys of the package index reads no header: the cursor
// returns each record number with an empty value, and the records still
// read whole by key afterwards.
#include "dbfixture.h"

#include <algorithm>
#include <cstring>

using namespace dbtest;

namespace {

class KeyWalk : public DbTest {};

TEST_F(KeyWalk, KeysComeBackWithoutTheirHeaders) {
    zoldb db = open();
    ASSERT_NE(db, nullptr);
    std::vector<unsigned> added;
    for (const char *n : {"alpha", "beta", "gamma"}) {
        Pkg p{n};
        // Enough files that each header spans pages of its own.
        for (int i = 0; i < 40; i++)
            p.files.push_back(std::string("/usr/share/") + n + "/file" + std::to_string(i));
        added.push_back(add(db, p));
    }
    dbiIndex dbi = dbiOpen(db, ZOLDBI_PACKAGES, 0);
    ASSERT_NE(dbi, nullptr);
    dbiCursor dbc = nullptr;
    ASSERT_EQ(dbiCopen(dbi, nullptr, &dbc, 0), 0);
    zolDBT key;
    zolDBT data{nullptr, 0, ZOLDB_DBT_PARTIAL};
    std::vector<unsigned> seen;
    while (dbiGet(dbi, dbc, &key, &data, ZOLDB_NEXT) == 0) {
        ASSERT_EQ(key.size, 4u);
        EXPECT_EQ(data.size, 0u);
        uint32_t stored;
        std::memcpy(&stored, key.data, 4);
        uint32_t n = dbiRecordNumberIn(dbi, stored);
        if (n != 0)
            seen.push_back(n);
    }
    dbiCclose(dbi, dbc, 0);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, added);

    // Read by key, each record is the whole header again.
    for (unsigned n : added) {
        uint32_t k = dbiRecordNumberOut(dbi, n);
        zolDBT kk{&k, 4, 0};
        zolDBT value{nullptr, 0, ZOLDB_DBT_MALLOC};
        ASSERT_EQ(dbiGet(dbi, nullptr, &kk, &value, ZOLDB_SET), 0);
        Header h = headerLoad(value.data, value.size);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(headerGetInstance(h), 0u);
        zoltd_s td;
        ASSERT_EQ(headerGet(h, ZOLTAG_BASENAMES, &td, HEADERGET_MINMEM), 1);
        EXPECT_EQ(td.count, 40u);
        zoltdFreeData(&td);
        headerFree(h);
    }
    zoldbClose(db);
}

} // namespace
