// Scriptlet and trigger sections.
#include "spec_fixture.h"

namespace {

using spectest::minimalSpec;
using spectest::SpecTest;
using spectest::gLog;

class SpecScript : public SpecTest {};

// Prints each requirement of the package on its own line as name and flags.
const char kReqFmt[] = "[%{REQUIRENAME}|%{REQUIREFLAGS}\n]";

// A scriptlet stores its body without trailing blank lines, its program, and a requirement on that
// program. The requirement flags add 256 for an interpreter to the bit of the stage: 768 is 256
// plus 512 for %pre. %pretrans has no stage bit here and gives 256. With -p and no body, just the
// program is stored. Interpreter arguments add a requirement whose flags are 16777216 plus 10, for
// "less or equal".
TEST_F(SpecScript, ScriptletsTable) {
    struct Case {
        const char *sections;
        const char *qf;
        const char *expect;
    } cases[] = {
        {"%pre\necho hi\n\n\n", "%{PREIN}|%{PREINPROG}\n", "echo hi|/bin/sh\n"},
        {"%pre\necho hi\n", kReqFmt, "/@unixroot/bin/sh|768\n"},
        {"%post -p /sbin/ldconfig\n", "%{POSTIN}|%{POSTINPROG}\n", "(none)|/sbin/ldconfig\n"},
        {"%post -p /sbin/ldconfig\n", kReqFmt, "/sbin/ldconfig|1280\n"},
        {"%preun\nx\n", kReqFmt, "/@unixroot/bin/sh|2304\n"},
        {"%postun\nx\n", kReqFmt, "/@unixroot/bin/sh|4352\n"},
        {"%verifyscript\nx\n", "%{VERIFYSCRIPT}\n", "x\n"},
        {"%pretrans -p /usr/bin/lua\nprint()\n", kReqFmt, "/@unixroot/usr/bin/lua|256\n"},
        {"%posttrans\ny\n", "%{POSTTRANS}|%{POSTTRANSPROG}\n", "y|/bin/sh\n"},
        {"%post -p \"/usr/bin/perl -w\"\nprint 1;\n",
         "[%{POSTINPROG} ]\n[%{REQUIRENAME}|%{REQUIREFLAGS}\n]",
         "/usr/bin/perl -w \n/@unixroot/usr/bin/perl|1280\n"
         "zollib(ScriptletInterpreterArgs)|16777226\n"},
        {"%package devel\nSummary: d\n%description devel\nd\n%post devel\nz\n",
         "%{NAME}:%{POSTIN}\n", "foo:(none)\nfoo-devel:z\n"},
        {"%package -n other\nSummary: d\n%description -n other\nd\n%post -n other\nz\n",
         "%{NAME}:%{POSTIN}\n", "foo:(none)\nother:z\n"},
    };
    for (const Case &c : cases) {
        gLog.clear();
        EXPECT_EQ(query(minimalSpec("", c.sections), c.qf), c.expect) << c.sections;
    }
}

// The flags add the trigger kind to the comparison: ">= 2" on %triggerin gives 65536 plus 12, and
// "< 1" on %triggerpostun gives 262144 plus 2. %trigger means the same as %triggerin. The index
// counts the trigger sections in file order across all kinds.
TEST_F(SpecScript, Triggers) {
    const char *sections = "%triggerin -- bar >= 2\nin\n"
                           "%trigger -- baz\nplain\n"
                           "%triggerun -p /bin/bash -- bar\nun\n"
                           "%triggerpostun -- q < 1\npu\n"
                           "%triggerprein -- r\npi\n";
    EXPECT_EQ(query(minimalSpec("", sections),
                    "[%{TRIGGERNAME}|%{TRIGGERFLAGS}|%{TRIGGERVERSION}|%{TRIGGERINDEX}\n]"),
              "bar|65548|2|0\nbaz|65536||1\nbar|131072||2\nq|262146|1|3\nr|33554432||4\n");
    // The text is parsed again to reach the package record, which keeps the scripts that the
    // header query does not show.
    zolSpec spec = nullptr;
    ASSERT_EQ(parse(minimalSpec("", sections), &spec), 0) << errors();
    const auto &tf = spec->packages()->triggerFiles;
    // The size is asserted because the lines below index into the list.
    ASSERT_EQ(tf.size(), 5u);
    EXPECT_EQ(tf[0].index, 0);
    EXPECT_EQ(tf[1].index, 1);
    EXPECT_EQ(tf[0].script, "in");
    EXPECT_EQ(tf[2].prog, "/bin/bash");
    // The interpreter is required once: a duplicate is not stored twice.
    EXPECT_EQ(format(spec->packages()->header, kReqFmt),
              "/@unixroot/bin/sh|256\n/@unixroot/bin/bash|256\n");
    zolSpecFree(spec);
}

// Neither script file is written, so the parse just records the names given with -f and does not
// need the files.
TEST_F(SpecScript, ScriptFilesAreRecorded) {
    zolSpec spec = nullptr;
    ASSERT_EQ(parse(minimalSpec("", "%pre -f pre.sh\n%triggerin -f t.sh -- x\n"), &spec), 0)
        << errors();
    Package pkg = spec->packages();
    ASSERT_TRUE(pkg->scriptFiles[SCRIPT_SLOT_PRE]);
    EXPECT_EQ(*pkg->scriptFiles[SCRIPT_SLOT_PRE], "pre.sh");
    ASSERT_EQ(pkg->triggerFiles.size(), 1u);
    EXPECT_EQ(pkg->triggerFiles[0].fileName, "t.sh");
    // The section has no lines of its own, so the trigger is marked as having no script.
    EXPECT_FALSE(pkg->triggerFiles[0].hasScript);
    zolSpecFree(spec);
}

TEST_F(SpecScript, ErrorTable) {
    struct Case {
        const char *sections;
        const char *message;
    } cases[] = {
        {"%post -p <lua>\nx\n", "line 9: unsupported internal script: <lua>\n"},
        {"%post -p <lua\nx\n", "line 9: internal script must end with '>': <lua\n"},
        {"%post -p sh\nx\n", "line 9: script program must begin with '/': sh\n"},
        {"%post\na\n%post\nb\n", "line 11: Second %post\n"},
        {"%triggerin bar\nx\n", "line 9: triggers must have --: %triggerin bar\n"},
        {"%post -n a b\n", "line 9: Too many names: %post -n a b\n"},
        {"%post a b\n", "line 9: Too many names: %post a b\n"},
        {"%post nosuch\n", "line 9: Package does not exist: %post nosuch\n"},
        {"%post -x\n", "line 9: Bad option -x: %post -x\n"},
        {"%triggerin -- -bad\nx\n",
         "line 9: Dependency tokens must begin with alpha-numeric, '_' or '/': %triggerin \n"},
    };
    for (const Case &c : cases) {
        // Cleared for each row, so a message left by an earlier row cannot satisfy this one.
        gLog.clear();
        EXPECT_TRUE(parseFails(minimalSpec("", c.sections))) << c.sections;
        EXPECT_NE(errors().find(c.message), std::string::npos)
            << c.sections << "\ngot: " << errors();
    }
}

} // namespace
