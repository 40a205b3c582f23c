// Hostile SQLite index files and rebuild markers: the input becomes the
// Packages or the Name file of a database (or the marker of a rebuild in
// the middle of its swap), which is then opened, walked, searched by name
// and label, counted and verified through the SQLite back end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "lib/zoldb.h"
#include "lib/zoldb_internal.h"
#include "lib/zoldb_rebuild.h"

namespace {

int quiet(zollogRec *, void *) { return 0; }

std::string root;

void setUp() {
    char tmpl[] = "/tmp/zol-sqlitedb-fuzz-XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    root = tmpl;
    addMacro(nullptr, "_dbpath", nullptr, "/db", -1);
    addMacro(nullptr, "_dbapi", nullptr, "4", -1);
    addMacro(nullptr, "_dbi_tags", nullptr, "Packages:Name:Basenames", -1);
    addMacro(nullptr, "_dbi_config", nullptr, "nofsync", -1);
}

void clean() {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(root, ec))
        std::filesystem::remove_all(e.path(), ec);
    mkdir((root + "/db").c_str(), 0755);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zollogSetCallback(quiet, nullptr);
    if (root.empty())
        setUp();
    if (size < 1)
        return 0;
    clean();
    static const char *const files[] = {"Packages", "Name", ".rebuilddb", "Basenames"};
    const char *file = files[data[0] & 3];
    {
        std::ofstream out(root + "/db/" + file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    if (data[0] & 4)
        mkdir((root + "/dbrebuilddb.1").c_str(), 0755);

    zoldb db = nullptr;
    if (zoldbOpen(root.c_str(), &db, O_RDONLY, 0644) == 0 && db) {
        zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_PACKAGES, nullptr, 0);
        int n = 0;
        while (zoldbNextIterator(mi) && n++ < 64) {
        }
        zoldbFreeIterator(mi);
        for (const char *key : {"foo", "foo-1.0-1", "/usr/bin/foo"}) {
            mi = zoldbInitIterator(db, key[0] == '/' ? ZOLTAG_BASENAMES : ZOLDBI_LABEL, key, 0);
            while (zoldbNextIterator(mi) && n++ < 128) {
            }
            zoldbFreeIterator(mi);
        }
        (void)zoldbCountPackages(db, "foo");
        zoldbClose(db);
    }
    (void)zoldbVerify(root.c_str());
    return 0;
}
