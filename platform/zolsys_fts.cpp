/*
 * Maps the roots and hands the list to fts_open, whose handle the caller then reads and closes.
 */
#include "platform/zolsys_fts.h"

#include <string>
#include <vector>

#include "platform/zolsys.h"

FTS *zolsysFtsOpen(char *const *roots, int options) {
    std::vector<std::string> mapped;
    for (char *const *r = roots; r && *r; r++)
        mapped.push_back(zolsysMapPath(*r));
    std::vector<char *> argv;
    // Taken once mapped is complete: a growing vector could move the strings and leave these
    // pointers stale.
    for (auto &m : mapped)
        argv.push_back(m.data());
    argv.push_back(nullptr);
    // The walk keeps pointers into argv only while opening.
    return fts_open(argv.data(), options, nullptr);
}

FTSENT *zolsysFtsRead(FTS *fts) {
    return fts_read(fts);
}

int zolsysFtsClose(FTS *fts) {
    return fts_close(fts);
}
