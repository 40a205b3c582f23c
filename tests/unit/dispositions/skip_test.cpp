// The files an install leaves out: colours, net-shared paths, languages,
// excluded documentation and configuration files, and the directories
// that they leave empty; the net-shared files an erase keeps.
#include "tests/unit/dispositions/dispositions_fixture.h"

#include <cstring>

namespace {

using disptest::Options;
using disptest::Prepared;
using disptest::Texts;

class Skips : public disptest::Dispositions {};

TEST_F(Skips, Languages) {
    std::string p = pkg("Pkg('l', files=[File('/@unixroot/opt/l/de', 'x', lang='de'),"
                        "File('/@unixroot/opt/l/dede', 'x', lang='de_DE'),"
                        "File('/@unixroot/opt/l/frit', 'x', lang='fr|it'),"
                        "File('/@unixroot/opt/l/itde', 'x', lang='it|de'),"
                        "File('/@unixroot/opt/l/none', 'x')])");
    struct Case {
        const char *langs;
        int de, dede, frit, itde, none;
    } cases[] = {
        {"de_DE", FA_CREATE, FA_CREATE, FA_SKIPNSTATE, FA_CREATE, FA_CREATE},
        {"de", FA_CREATE, FA_SKIPNSTATE, FA_SKIPNSTATE, FA_CREATE, FA_CREATE},
        {"fr:en", FA_SKIPNSTATE, FA_SKIPNSTATE, FA_CREATE, FA_SKIPNSTATE, FA_CREATE},
        {"all", FA_CREATE, FA_CREATE, FA_CREATE, FA_CREATE, FA_CREATE},
    };
    for (const Case &c : cases) {
        Options o;
        o.macros = {std::string("_install_langs ") + c.langs};
        Prepared r = prepare({p}, o);
        EXPECT_EQ(r.action(0, "/@unixroot/opt/l/de"), c.de) << c.langs;
        EXPECT_EQ(r.action(0, "/@unixroot/opt/l/dede"), c.dede) << c.langs;
        EXPECT_EQ(r.action(0, "/@unixroot/opt/l/frit"), c.frit) << c.langs;
        EXPECT_EQ(r.action(0, "/@unixroot/opt/l/itde"), c.itde) << c.langs;
        EXPECT_EQ(r.action(0, "/@unixroot/opt/l/none"), c.none) << c.langs;
    }
}

TEST_F(Skips, NetsharedPathsOnInstallAndErase) {
    std::string p = pkg("Pkg('n', files=[File('/@unixroot/opt/net', kind='dir'),"
                        "File('/@unixroot/opt/net/f', 'x'), File('/@unixroot/opt/network/g', 'x'),"
                        "File('/@unixroot/opt/local/h', 'x')])");
    Options o;
    o.macros = {"_netsharedpath /@unixroot/opt/net:/@unixroot/srv"};
    Prepared r = prepare({p}, o);
    EXPECT_EQ(r.action(0, "/@unixroot/opt/net"), FA_SKIPNETSHARED);   // the entry itself
    EXPECT_EQ(r.action(0, "/@unixroot/opt/net/f"), FA_SKIPNETSHARED); // below it
    EXPECT_EQ(r.action(0, "/@unixroot/opt/network/g"), FA_CREATE);    // a longer name
    EXPECT_EQ(r.action(0, "/@unixroot/opt/local/h"), FA_CREATE);

    ASSERT_EQ(install({p}).rc, 0);
    o.erase = {"n"};
    r = prepare({}, o);
    EXPECT_EQ(r.action(0, "/@unixroot/opt/net/f"), FA_SKIPNETSHARED);
    EXPECT_EQ(r.action(0, "/@unixroot/opt/local/h"), FA_ERASE);
}

TEST_F(Skips, MatchNetsharedPathTable) {
    struct Case {
        const char *entries;
        const char *path;
        const char *match; // NULL: none
    } cases[] = {
        {"/a/b", "/a/b/c", "/a/b"},
        {"/a/b/", "/a/b/c", "/a/b/"},
        {"/a/b", "/a/bc/d", nullptr},
        {"/a/b", "/a/b", "/a/b"},        // the directory entry itself
        {"/a/b/", "/a/b", "/a/b/"},      // with a trailing "/"
        {"/a/bc", "/a/b", nullptr},      // a longer name
        {"/a/b/c", "/a/b", nullptr},     // something below the file
        {"/x:/a", "/a/b/c", "/a"},       // the first that covers it
        {"/a/b/c/d", "/a/b/c", nullptr},
    };
    for (const Case &c : cases) {
        // The entries carry the prefix of the package's paths.
        std::string prefixed;
        for (const char *e = c.entries; *e;) {
            const char *end = std::strchr(e, ':');
            std::string one(e, end ? static_cast<size_t>(end - e) : std::strlen(e));
            prefixed += (prefixed.empty() ? "" : ":") + std::string("/@unixroot") + one;
            e = end ? end + 1 : e + one.size();
        }
        std::string p = pkg("Pkg('t', files=[File('/@unixroot" + std::string(c.path) + "', 'x')])");
        addMacro(nullptr, "_netsharedpath", nullptr, prefixed.c_str(), -1);
        zolts ts = newSet(0);
        delMacro(nullptr, "_netsharedpath");
        ASSERT_EQ(addFile(ts, p, 0), 0);
        zolfi fi = zolteFI(zoltsElement(ts, 0));
        ASSERT_NE(fi, nullptr);
        zolfiSetIndex(fi, 0);
        char **m = matchNetsharedPath(ts, fi);
        ASSERT_NE(m, nullptr) << c.entries;
        if (c.match)
            EXPECT_STREQ(*m, ("/@unixroot" + std::string(c.match)).c_str()) << c.entries << " " << c.path;
        else
            EXPECT_EQ(*m, nullptr) << c.entries << " " << c.path;
        zoltsFree(ts);
    }
}

TEST_F(Skips, DocsConfigsColourAndEmptiedDirectories) {
    std::string p = pkg("Pkg('d', files=["
                        "File('/@unixroot/usr/share/doc/d', kind='dir'),"
                        "File('/@unixroot/usr/share/doc/d/README', 'r', doc=True),"
                        "File('/@unixroot/usr/share/doc/d/NEWS', 'n', doc=True),"
                        "File('/@unixroot/usr/share/d', kind='dir'),"
                        "File('/@unixroot/usr/share/d/keep', 'k'),"
                        "File('/@unixroot/usr/share/d/manual', 'm', doc=True),"
                        "File('/@unixroot/etc/d.conf', 'c', config=True),"
                        "File('/@unixroot/usr/lib/d64.so', 'x', color=2),"
                        "File('/@unixroot/usr/lib/d32.so', 'x', color=1)])");
    Options o;
    o.flags = ZOLTRANS_FLAG_NODOCS | ZOLTRANS_FLAG_NOCONFIGS;
    o.color = 1;
    uint32_t mask = zollogSetMask(ZOLLOG_UPTO(ZOLLOG_DEBUG));
    Prepared r = prepare({p}, o);
    zollogSetMask(mask);
    EXPECT_EQ(r.action(0, "/@unixroot/usr/share/doc/d/README"), FA_SKIPNSTATE);
    EXPECT_EQ(r.action(0, "/@unixroot/usr/share/doc/d/NEWS"), FA_SKIPNSTATE);
    // Every file of the directory went: the directory goes too.
    EXPECT_EQ(r.action(0, "/@unixroot/usr/share/doc/d"), FA_SKIPNSTATE);
    EXPECT_NE(r.outcome.log.find("D: excluding directory /@unixroot/usr/share/doc/d/\n"),
              std::string::npos);
    // One file stays: so does the directory.
    EXPECT_EQ(r.action(0, "/@unixroot/usr/share/d/manual"), FA_SKIPNSTATE);
    EXPECT_EQ(r.action(0, "/@unixroot/usr/share/d/keep"), FA_CREATE);
    EXPECT_EQ(r.action(0, "/@unixroot/usr/share/d"), FA_CREATE);
    EXPECT_EQ(r.action(0, "/@unixroot/etc/d.conf"), FA_SKIPNSTATE);
    EXPECT_EQ(r.action(0, "/@unixroot/usr/lib/d64.so"), FA_SKIPCOLOR);
    EXPECT_EQ(r.action(0, "/@unixroot/usr/lib/d32.so"), FA_CREATE);

    // The macro excludes documentation as the flag does.
    o.flags = 0;
    o.color = 0;
    o.macros = {"_excludedocs 1"};
    r = prepare({p}, o);
    EXPECT_EQ(r.action(0, "/@unixroot/usr/share/doc/d/README"), FA_SKIPNSTATE);
    EXPECT_EQ(r.action(0, "/@unixroot/etc/d.conf"), FA_CREATE);
    EXPECT_EQ(r.action(0, "/@unixroot/usr/lib/d64.so"), FA_CREATE);
}

} // namespace
