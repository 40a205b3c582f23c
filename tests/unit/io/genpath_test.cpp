// Paths joined below a root: the configured "/@unixroot" paths name the
// root's own "/" below any other root.
#include <gtest/gtest.h>

#include <string>

#include "core/zolfileutil.h"
#include "core/zolmem.h"

namespace {

// Joins a root, a directory and an optional file name with zolGenPath and compares the text with a
// table; gen() copies the result and frees the C string.
std::string gen(const char *root, const char *dir, const char *file) {
    char *p = zolGenPath(root, dir, file);
    std::string out = p;
    zolFree(p);
    return out;
}

TEST(GenPath, UnixRootPathsBelowAnotherRoot) {
    // Below "/srv/sys/" the leading "/@unixroot" of the directory is dropped, but "/@unixrootx/db"
    // stays whole, because the prefix counts only as a complete component.
    struct {
        const char *root, *dir, *file, *want;
    } cases[] = {
        {"/@unixroot", "/@unixroot/var/lib/zol", nullptr, "/@unixroot/var/lib/zol"},
        {"/@unixroot/", "/@unixroot/var/lib/zol", "Packages", "/@unixroot/var/lib/zol/Packages"},
        {"/", "/@unixroot/var/lib/zol", nullptr, "/@unixroot/var/lib/zol"},
        {"/srv/sys/", "/@unixroot/var/lib/zol", nullptr, "/srv/sys/var/lib/zol"},
        {"/@unixroot/mnt/sys/", "/@unixroot/var/lib/zol", "Name", "/@unixroot/mnt/sys/var/lib/zol/Name"},
        {"/srv/sys", "/var/lib/zol", nullptr, "/srv/sys/var/lib/zol"},
        {"/srv/sys", "/@unixrootx/db", nullptr, "/srv/sys/@unixrootx/db"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gen(c.root, c.dir, c.file), c.want) << c.root << " + " << c.dir;
}

} // namespace
