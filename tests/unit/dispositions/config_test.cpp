// Configuration files of an upgrade and an erase: what happens to a
// locally changed, unchanged, missing or unreadable copy, decided before
// anything is written and then carried out by a real run.
#include "tests/unit/dispositions/dispositions_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using disptest::Options;
using disptest::Prepared;

const std::string kEtc = "/@unixroot/etc/p/";

std::string configPkg(const std::string &version, const std::string &content) {
    auto f = [&](const char *name, const std::string &data, const char *attrs) {
        return "File('" + kEtc + name + "', '" + data + "', config=True" + attrs + ")";
    };
    return "Pkg('p', '" + version + "', '1', files=[" + f("alt.conf", content, ", noreplace=True") +
           "," + f("save.conf", content, "") + "," + f("plain.conf", content, "") + "," +
           f("same.conf", "same", "") + "," + f("gone.conf", content, ", missingok=True") + "," +
           f("locked.conf", content, "") + "," + "File('/@unixroot/opt/p/bin', '" + content +
           "')])";
}

class ConfigFiles : public disptest::Dispositions {
  protected:
    void SetUp() override {
        Run::SetUp();
        v1_ = pkg(configPkg("1", "one"));
        v2_ = pkg(configPkg("2", "two"));
        ASSERT_EQ(install({v1_}).rc, 0);
        write(kEtc + "alt.conf", "local");
        write(kEtc + "save.conf", "local");
        write(kEtc + "same.conf", "local");
        sh("rm '" + host(kEtc + "gone.conf") + "'");
        ASSERT_EQ(chmod(host(kEtc + "locked.conf").c_str(), 0), 0);
    }
    std::string v1_, v2_;
};

TEST_F(ConfigFiles, UpgradeTable) {
    // Without privilege the locked copy cannot be read: it must count as
    // changed and be saved, never overwritten.
    const bool canReadAnything = geteuid() == 0;
    struct Row {
        const char *file;
        int action;
        int withAllFiles;
    } rows[] = {
        {"alt.conf", FA_ALTNAME, FA_ALTNAME},      // changed here and by the package, noreplace
        {"save.conf", FA_SAVE, FA_SAVE},           // changed here and by the package
        {"plain.conf", FA_CREATE, FA_CREATE},      // unchanged here
        {"same.conf", FA_SKIP, FA_SKIP},           // changed here, not by the package
        {"gone.conf", FA_SKIP, FA_CREATE},         // missing, missingok
        {"locked.conf", canReadAnything ? FA_CREATE : FA_SAVE, canReadAnything ? FA_CREATE : FA_SAVE},
    };
    Options o;
    o.upgrade = true;
    Prepared p = prepare({v2_}, o);
    o.flags = ZOLTRANS_FLAG_ALLFILES;
    Prepared all = prepare({v2_}, o);
    ASSERT_EQ(p.elements.size(), 2u);
    EXPECT_EQ(p.elements[1].type, TR_REMOVED);
    EXPECT_EQ(p.outcome.problems, disptest::Texts{});
    for (const Row &r : rows) {
        EXPECT_EQ(p.action(0, kEtc + r.file), r.action) << r.file;
        EXPECT_EQ(all.action(0, kEtc + r.file), r.withAllFiles) << r.file;
        // The old version's copy is left to the new one.
        EXPECT_EQ(p.action(1, kEtc + r.file), FA_SKIP) << r.file;
    }
    EXPECT_EQ(p.action(0, "/@unixroot/opt/p/bin"), FA_CREATE);
    EXPECT_EQ(p.action(1, "/@unixroot/opt/p/bin"), FA_SKIP);
}

TEST_F(ConfigFiles, UpgradeKeepsTheLocalCopies) {
    ASSERT_EQ(install({v2_}, 0, 0, true).rc, 0);
    EXPECT_EQ(read(kEtc + "alt.conf"), "local");
    EXPECT_EQ(read(kEtc + "alt.conf.zolnew"), "two");
    EXPECT_EQ(read(kEtc + "save.conf"), "two");
    EXPECT_EQ(read(kEtc + "save.conf.zolsave"), "local");
    EXPECT_EQ(read(kEtc + "plain.conf"), "two");
    EXPECT_EQ(read(kEtc + "same.conf"), "local");
    EXPECT_FALSE(exists(kEtc + "gone.conf"));
    EXPECT_EQ(read("/@unixroot/opt/p/bin"), "two");
    if (geteuid() != 0)
        EXPECT_TRUE(exists(kEtc + "locked.conf.zolsave"));
}

TEST_F(ConfigFiles, EraseBacksUpChangedCopies) {
    Options o;
    o.erase = {"p"};
    Prepared p = prepare({}, o);
    ASSERT_EQ(p.elements.size(), 1u);
    EXPECT_EQ(p.action(0, kEtc + "save.conf"), FA_BACKUP);
    EXPECT_EQ(p.action(0, kEtc + "alt.conf"), FA_BACKUP);
    EXPECT_EQ(p.action(0, kEtc + "plain.conf"), FA_ERASE);
    EXPECT_EQ(p.action(0, kEtc + "gone.conf"), FA_ERASE);
    EXPECT_EQ(p.action(0, kEtc + "locked.conf"), geteuid() == 0 ? FA_ERASE : FA_BACKUP);
    EXPECT_EQ(p.action(0, "/@unixroot/opt/p/bin"), FA_ERASE);

    ASSERT_EQ(erase({"p"}).rc, 0);
    EXPECT_EQ(read(kEtc + "save.conf.zolsave"), "local");
    EXPECT_FALSE(exists(kEtc + "plain.conf"));
    EXPECT_FALSE(exists("/@unixroot/opt/p/bin"));
}

} // namespace
