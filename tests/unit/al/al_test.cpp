// The available list: providers by name and by file path, version ranges,
// colours, deleted entries and entries added after indexing.
#include <gtest/gtest.h>

#include <memory>

#include "../fi/fi_helpers.h"
#include "core/zolmem.h"
#include "lib/zolal.h"

using namespace fitest;

namespace {

struct TeFree {
    void operator()(zolte te) const { zolteFree(te); }
};
using TePtr = std::unique_ptr<std::remove_pointer_t<zolte>, TeFree>;
struct AlFree {
    void operator()(zolal al) const { zolalFree(al); }
};
using AlPtr = std::unique_ptr<std::remove_pointer_t<zolal>, AlFree>;
struct DsFree {
    void operator()(zolds ds) const { zoldsFree(ds); }
};
using DsPtr = std::unique_ptr<std::remove_pointer_t<zolds>, DsFree>;

// An install element providing name = EVR (flags EQUAL), with one file
// whose colour (when not 0) is also the provide's and the element's.
TePtr element(const char *name, const char *evr, const char *file, uint32_t color) {
    std::string f = file;
    size_t slash = f.rfind('/');
    Desc d;
    d.str(ZOLTAG_NAME, name).str(ZOLTAG_VERSION, "1").str(ZOLTAG_RELEASE, "1");
    d.str(ZOLTAG_ARCH, "i386").str(ZOLTAG_SOURCEZOL, "x.src.zol");
    d.strs(ZOLTAG_PROVIDENAME, {name}).strs(ZOLTAG_PROVIDEVERSION, {evr});
    d.nums(ZOLTAG_PROVIDEFLAGS, "INT32", {ZOLSENSE_EQUAL});
    d.strs(ZOLTAG_BASENAMES, {f.substr(slash + 1)}).strs(ZOLTAG_DIRNAMES, {f.substr(0, slash + 1)});
    d.nums(ZOLTAG_DIRINDEXES, "INT32", {0}).nums(ZOLTAG_FILEMODES, "INT16", {0100755});
    d.nums(ZOLTAG_FILECOLORS, "INT32", {color});
    d.nums(ZOLTAG_DEPENDSDICT, "INT32", {'P' << 24});
    d.nums(ZOLTAG_FILEDEPENDSX, "INT32", {0}).nums(ZOLTAG_FILEDEPENDSN, "INT32", {1});
    qftest::HeaderPtr h = d.header();
    return TePtr(zolteNew(nullptr, h.get(), TR_ADDED, nullptr, nullptr));
}

// An element requiring "lib" from one file of the given colour, which
// colours the requirement.
TePtr consumer(uint32_t color) {
    Desc d;
    d.str(ZOLTAG_NAME, "app").str(ZOLTAG_VERSION, "1").str(ZOLTAG_RELEASE, "1");
    d.str(ZOLTAG_ARCH, "i386").str(ZOLTAG_SOURCEZOL, "x.src.zol");
    d.strs(ZOLTAG_REQUIRENAME, {"lib"}).strs(ZOLTAG_REQUIREVERSION, {""});
    d.nums(ZOLTAG_REQUIREFLAGS, "INT32", {0});
    d.strs(ZOLTAG_BASENAMES, {"app"}).strs(ZOLTAG_DIRNAMES, {"/usr/bin/"});
    d.nums(ZOLTAG_DIRINDEXES, "INT32", {0}).nums(ZOLTAG_FILEMODES, "INT16", {0100755});
    d.nums(ZOLTAG_FILECOLORS, "INT32", {color});
    d.nums(ZOLTAG_DEPENDSDICT, "INT32", {'R' << 24});
    d.nums(ZOLTAG_FILEDEPENDSX, "INT32", {0}).nums(ZOLTAG_FILEDEPENDSN, "INT32", {1});
    qftest::HeaderPtr h = d.header();
    return TePtr(zolteNew(nullptr, h.get(), TR_ADDED, nullptr, nullptr));
}

DsPtr req(const char *name, const char *evr = "", uint32_t flags = ZOLSENSE_ANY) {
    return DsPtr(zoldsSingle(ZOLTAG_REQUIRENAME, name, evr, flags));
}

// The providers' names joined by ",", "(null)" for no array.
std::string all(zolal al, const DsPtr &ds) {
    zolte *found = zolalAllSatisfiesDepend(al, ds.get());
    if (!found)
        return "(null)";
    std::string r;
    for (zolte *p = found; *p; p++)
        r += (p == found ? "" : ",") + std::string(zolteN(*p));
    zolFree(found);
    return r;
}

std::string best(zolal al, const DsPtr &ds) {
    zolte te = zolalSatisfiesDepend(al, ds.get());
    return te ? zolteN(te) : "(null)";
}

TEST(AvailableList, ProvidesAndFiles) {
    TePtr a = element("foo", "1.0", "/usr/bin/tool", 0);
    TePtr b = element("bar", "2.0", "/usr/lib/libbar.so", 0);
    ASSERT_TRUE(a && b);
    AlPtr al(zolalCreate(1, 0, 0));
    EXPECT_EQ(zolalAdd(al.get(), a.get()), 0);
    EXPECT_EQ(zolalAdd(al.get(), b.get()), 1);
    EXPECT_EQ(zolalCount(al.get()), 2);
    // Nothing is found before indexing.
    EXPECT_EQ(all(al.get(), req("foo")), "(null)");
    zolalMakeIndex(al.get());

    EXPECT_EQ(all(al.get(), req("foo")), "foo");
    EXPECT_EQ(all(al.get(), req("foo", "1.0", ZOLSENSE_GREATER | ZOLSENSE_EQUAL)), "foo");
    // Known name, no overlap: an empty array, not NULL.
    EXPECT_EQ(all(al.get(), req("foo", "1.0", ZOLSENSE_GREATER)), "");
    EXPECT_EQ(best(al.get(), req("foo", "1.0", ZOLSENSE_GREATER)), "(null)");
    EXPECT_EQ(all(al.get(), req("nobody")), "(null)");
    // A path is found among the files even though nobody provides it.
    EXPECT_EQ(all(al.get(), req("/usr/lib/libbar.so")), "bar");
    EXPECT_EQ(all(al.get(), req("/usr/lib/libfoo.so")), "(null)");
    EXPECT_EQ(all(al.get(), req("/usr/bin/")), "(null)");

    // A deleted entry satisfies nothing any more.
    zolalDel(al.get(), a.get());
    EXPECT_EQ(all(al.get(), req("foo")), "");
    EXPECT_EQ(best(al.get(), req("foo")), "(null)");
    EXPECT_EQ(all(al.get(), req("/usr/bin/tool")), "(null)");

    // Added after indexing: indexed at once.
    TePtr c = element("baz", "3", "/bin/baz", 0);
    EXPECT_EQ(zolalAdd(al.get(), c.get()), 2);
    EXPECT_EQ(best(al.get(), req("baz")), "baz");
    EXPECT_EQ(best(al.get(), req("/bin/baz")), "baz");

    EXPECT_EQ(zolalAllSatisfiesDepend(nullptr, nullptr), nullptr);
    EXPECT_EQ(zolalAdd(nullptr, c.get()), -1);
    EXPECT_EQ(zolalFree(nullptr), nullptr);
}

TEST(AvailableList, ColourChoice) {
    // Two providers of "lib", of colours 1 and 2.
    TePtr one = element("lib", "1", "/usr/lib/lib.so", 1);
    TePtr two = element("lib", "1", "/usr/lib64/lib.so", 2);
    ASSERT_EQ(zolteColor(one.get()), 1u);
    ASSERT_EQ(zolteColor(two.get()), 2u);
    const struct {
        uint32_t tscolor, prefcolor, depcolor;
        const char *want;
    } rows[] = {
        {3, 0, 2, "/usr/lib64/"}, // the dependency's colour
        {3, 0, 1, "/usr/lib/"},
        {3, 2, 0, "/usr/lib64/"}, // no colour: the preferred one
        {3, 4, 0, "/usr/lib/"},   // neither: the first
        {3, 0, 0, "/usr/lib/"},
        {0, 2, 2, "/usr/lib/"},   // colours ignored
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.tscolor << " " << r.prefcolor << " " << r.depcolor);
        AlPtr al(zolalCreate(5, r.tscolor, r.prefcolor));
        zolalAdd(al.get(), one.get());
        zolalAdd(al.get(), two.get());
        zolalMakeIndex(al.get());
        TePtr app = consumer(r.depcolor);
        zolds dep = zolteDS(app.get(), ZOLTAG_REQUIRENAME);
        zoldsSetIx(dep, 0);
        ASSERT_EQ(zoldsColor(dep), r.depcolor);
        zolte te = zolalSatisfiesDepend(al.get(), dep);
        ASSERT_NE(te, nullptr);
        zolfi fi = zolteFI(te);
        EXPECT_STREQ(zolfiDNIndex(fi, 0), r.want);
    }
    // A provide or file whose colour shares no bit with the transaction's
    // is not indexed.
    AlPtr al(zolalCreate(5, 1, 0));
    zolalAdd(al.get(), two.get());
    zolalMakeIndex(al.get());
    EXPECT_EQ(all(al.get(), req("lib")), "(null)");
    EXPECT_EQ(all(al.get(), req("/usr/lib64/lib.so")), "(null)");
}

TEST(AvailableList, EmptyListAndTrace) {
    AlPtr al(zolalCreate(0, 0, 0));
    zolalMakeIndex(al.get());
    EXPECT_EQ(all(al.get(), req("x")), "(null)");
    TePtr a = element("late", "1", "/late", 0);
    _zolal_debug = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(zolalAdd(al.get(), a.get()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    _zolal_debug = 0;
    EXPECT_EQ(err.rfind("*** add ", 0), 0u) << err;
    EXPECT_NE(err.find("[0]\n"), std::string::npos) << err;
    EXPECT_EQ(best(al.get(), req("late")), "late");
    // A path directly below the root.
    EXPECT_EQ(best(al.get(), req("/late")), "late");
}

} // namespace
