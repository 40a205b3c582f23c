// Signing through the signing program: the configured kind, the command
// protocol (program path, its own argument vector, the pass phrase on
// descriptor 3, the environment), failures of the program, the check of
// what it wrote, and real GnuPG 2 signatures whose kind follows the key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolpgp.h"
#include "lib/header.h"
#include "lib/signature.h"
#include "lib/signing.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison and not as an error here.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of its statement, so the data is written out
// before chmod. Setting the mode afterwards makes it exact whatever the umask, and also when the
// file was already there.
void writeFile(const std::string &path, const std::string &data, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), mode);
}

// lstat looks at the name itself, so a dangling link counts as existing too.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Keys made once: an RSA key with the pass phrase "secret", a DSA key
// without one. The agent forgets pass phrases at once, so a wrong one is
// never covered by an earlier right one.
struct Keys : ::testing::Environment {
    // Static, because the tests reach the key directory through Keys::home() without holding the
    // environment object. It stays empty until SetUp has run.
    static std::string dir;
    static std::string home() { return dir + "/gnupg"; }
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/zolsign-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::string h = home();
        // The parts are joined with && so that one failure makes the whole command fail and stops
        // the run here. Batch mode and loopback pinentry keep gpg from asking anyone. The agent's
        // settings are written before the first gpg call, since that call may start the agent.
        std::string cmd =
            "mkdir -m 700 " + h + " && printf 'default-cache-ttl 0\\nmax-cache-ttl 0\\n' > " + h +
            "/gpg-agent.conf && "
            "gpg --homedir " + h + " --batch --quiet --pinentry-mode loopback --passphrase secret "
            "--quick-gen-key 'Zol RSA <rsa@zol.test>' rsa2048 sign never >/dev/null 2>&1 && "
            "gpg --homedir " + h + " --batch --quiet --pinentry-mode loopback --passphrase '' "
            "--quick-gen-key 'Zol DSA <dsa@zol.test>' dsa1024 sign never >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void TearDown() override {
        // The agent gpg started for this directory would outlive the tests, so it is stopped
        // before its directory goes. The semicolon lets the removal happen even if stopping fails.
        std::string cmd = "gpgconf --homedir " + home() + " --kill all >/dev/null 2>&1; rm -rf " + dir;
        (void)system(cmd.c_str());
    }
};
// Defined ahead of keysEnv, whose initialization registers the environment before main starts.
// GoogleTest owns the registered object and deletes it; the keys themselves are made later, when
// the tests are run.
std::string Keys::dir;
::testing::Environment *const keysEnv = ::testing::AddGlobalTestEnvironment(new Keys);

// TearDown clears exactly these names. A test that defines another macro has to add it here, or
// the definition stays for the tests after it.
const char *const MACROS[] = {"_signature", "_gpg_name", "_gpg_path", "__gpg_sign_cmd",
                              "__gpg_check_password_cmd", "_tmppath"};

// Macros, the log and the switch for signature kinds belong to the process, not to a test, so
// SetUp and TearDown put them back around each one. Files go into work, which is removed whole.
class Signing : public ::testing::Test {
protected:
    std::string work;
    void SetUp() override {
        char tmpl[] = "/tmp/zolsignrun-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        work = tmpl;
        // Undoes a disabling left behind by an earlier test, which would make each query answer 0.
        zolLookupSignatureType(ZOLLOOKUPSIG_ENABLE);
        zollogSetMask(ZOLLOG_MASK_DEFAULT);
    }
    void TearDown() override {
        // Definitions of one name stack up and delMacro takes off one, so the loop goes on until
        // none is left. Tests that call useSigner or useGpg for each row leave several.
        for (const char *m : MACROS)
            while (hasMacro(m))
                delMacro(nullptr, m);
        std::string cmd = "rm -rf " + work;
        (void)system(cmd.c_str());
        // Drops the records, so that logged() in the next test cannot find a message from this
        // one.
        zollogClose();
    }
    // Tests for a definition, not for a value: "%{?_signature:1}" expands to 1 even when the body
    // of _signature is empty. That matters to TearDown, which would otherwise leave such a
    // definition in place. The expanded string is the caller's to free.
    static bool hasMacro(const char *name) {
        std::string probe = std::string("%{?") + name + ":1}";
        char *s = zolExpand(probe.c_str(), nullptr);
        bool yes = s && std::string(s) == "1";
        zolFree(s);
        return yes;
    }
    // A new definition covers an earlier one of the same name, so a test may call this again
    // without deleting first.
    static void define(const char *name, const std::string &body) {
        addMacro(nullptr, name, nullptr, body.c_str(), ZOLMIL_CMDLINE);
    }
    // A signing "program": /bin/sh running script, named argv0.
    std::string script(const std::string &name, const std::string &body) {
        std::string path = work + "/" + name;
        writeFile(path, body, 0755);
        return path;
    }
    // The first word is the program's path, the second its argv[0], the rest its arguments. The
    // script therefore sees the signature file as $1 and the file to sign as $2. Both names stay
    // macros here and get their values only when something is signed.
    void useSigner(const std::string &scriptPath) {
        define("__gpg_sign_cmd", "/bin/sh fakesigner " + scriptPath +
                                      " %{__signature_filename} %{__plaintext_filename}");
    }
    // The commands name no key directory: gpg finds it through GNUPGHOME, which is set from
    // _gpg_path. The pass phrase is read from descriptor 3, and batch mode with loopback pinentry
    // makes a wrong one fail instead of opening a prompt.
    void useGpg(const char *who) {
        define("_gpg_name", who);
        define("_gpg_path", Keys::home());
        define("__gpg_sign_cmd",
               "/usr/bin/gpg gpg --batch --no-tty --pinentry-mode loopback --passphrase-fd 3 "
               "--no-verbose --no-armor --yes -u \"%{_gpg_name}\" -sbo %{__signature_filename} "
               "%{__plaintext_filename}");
        define("__gpg_check_password_cmd",
               "/usr/bin/gpg gpg --batch --no-tty --pinentry-mode loopback --passphrase-fd 3 "
               "--no-verbose -u \"%{_gpg_name}\" -so -");
    }
    std::string plainFile() {
        std::string p = work + "/data";
        writeFile(p, "the data to sign\n");
        return p;
    }
    // The records end with one whose message is null, and there may be no array at all. Any record
    // since the last zollogClose matches, so a test with several steps closes the log between them
    // to tie a message to its step.
    bool logged(const std::string &text) {
        for (const zollogRec *r = zollogRecords(); r && r->message; r++)
            if (std::string(r->message).find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(Signing, KindFollowsTheMacroWithoutRegardToCase) {
    // An unknown word such as "rsa" gives -1, which keeps it apart from 0 for "none", an empty
    // value and no macro at all.
    struct Case {
        const char *value;
        int kind;
    } cases[] = {{"GPG", 1005}, {"gpg", 1005}, {"pgp", 1002}, {"pgp5", 1002}, {"PGP5", 1002},
                 {"rsa", -1},   {"none", 0},   {"NONE", 0},   {"", 0}};
    for (const Case &c : cases) {
        define("_signature", c.value);
        EXPECT_EQ(zolLookupSignatureType(ZOLLOOKUPSIG_QUERY), c.kind) << c.value;
        // Taken off again so that the query after the loop really meets an undefined macro.
        delMacro(nullptr, "_signature");
    }
    EXPECT_EQ(zolLookupSignatureType(ZOLLOOKUPSIG_QUERY), 0) << "unset";
}

TEST_F(Signing, DisablingHidesTheKindUntilEnabled) {
    define("_signature", "gpg");
    EXPECT_EQ(zolLookupSignatureType(ZOLLOOKUPSIG_DISABLE), 0);
    EXPECT_EQ(zolLookupSignatureType(ZOLLOOKUPSIG_QUERY), 0);
    // Another mode also answers 0 while the kind is disabled. Enabling then gives 1005 at once, as
    // the macro itself was never touched.
    EXPECT_EQ(zolLookupSignatureType(7), 0);
    EXPECT_EQ(zolLookupSignatureType(ZOLLOOKUPSIG_ENABLE), 1005);
    EXPECT_EQ(zolLookupSignatureType(ZOLLOOKUPSIG_QUERY), 1005);
}

TEST_F(Signing, ProgramGetsItsArgumentVectorPassPhraseAndEnvironment) {
    std::string log = work + "/log";
    // The script logs what it was given: its own command line with the NULs turned into spaces,
    // three variables, and what comes in on descriptor 3. ${MALLOC_CHECK_-unset} prints "unset"
    // only if the variable is absent, not if it is empty. Exit status 3 ends the call as a
    // failure, so no signature has to be written.
    useSigner(script("signer.sh",
                     "tr '\\0' ' ' < /proc/$$/cmdline > " + log + "\n"
                     "echo \"home=$GNUPGHOME lc=$LC_ALL mc=${MALLOC_CHECK_-unset}\" >> " + log + "\n"
                     "cat <&3 >> " + log + "\n"
                     "exit 3\n"));
    define("_gpg_path", "/some/home");
    // Set in the caller so that "mc=unset" below proves it was taken out of the program's
    // environment, and not that it was never there.
    setenv("MALLOC_CHECK_", "2", 1);
    std::string file = plainFile();
    int32_t kind = 1005;
    uint8_t *pkt = nullptr;
    size_t len = 0;
    EXPECT_EQ(makeGPGSignature(file.c_str(), &kind, &pkt, &len, "pass word"), 1);
    unsetenv("MALLOC_CHECK_");
    EXPECT_EQ(pkt, nullptr);
    std::string got = readFile(log);
    // rfind from position 0 that returns 0 means "starts with". The line begins with fakesigner
    // and not /bin/sh, as the second word of the command became argv[0].
    EXPECT_EQ(got.rfind("fakesigner " + work + "/signer.sh " + file + ".sig " + file + " ", 0), 0u)
        << got;
    EXPECT_NE(got.find("home=/some/home lc=C mc=unset\n"), std::string::npos) << got;
    // The newline before the pass phrase ends the echoed line; the one after it was sent by the
    // caller, for cat adds nothing.
    EXPECT_NE(got.find("\npass word\n"), std::string::npos) << got;
    EXPECT_TRUE(logged("gpg exec failed (3)"));
}

TEST_F(Signing, FailedProgramLeavesNoSignatureFile) {
    // It writes a signature and still fails: nothing is taken, the file goes.
    useSigner(script("signer.sh", "echo junk > \"$1\"\nexit 2\n"));
    std::string file = plainFile();
    int32_t kind = 1002;
    uint8_t *pkt = nullptr;
    size_t len = 0;
    EXPECT_EQ(makeGPGSignature(file.c_str(), &kind, &pkt, &len, nullptr), 1);
    EXPECT_TRUE(logged("gpg exec failed (2)"));
    EXPECT_FALSE(exists(file + ".sig"));
    // The kind is both input and output, and a failed call leaves it as it was.
    EXPECT_EQ(kind, 1002);
}

TEST_F(Signing, WhatTheProgramWroteMustBeOneSignature) {
    std::string file = plainFile();
    std::string good = work + "/good.sig";
    // A real signature made by calling gpg directly, without the code under test. The
    // two-signature row joins it with itself, so each half is good and only their number is wrong.
    std::string cmd = "gpg --homedir " + Keys::home() +
                      " --batch --quiet --pinentry-mode loopback --passphrase secret -u rsa@zol.test "
                      "-sbo " + good + " " + file + " 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The bodies write to $1, the signature file. A program that succeeds without making the file
    // gets another message than one whose file is there but cannot be read.
    struct Case {
        const char *what;
        std::string body;
        const char *message;
    } cases[] = {
        {"nothing", "exit 0\n", "gpg failed to write signature"},
        {"empty", ": > \"$1\"\n", "unable to read the signature"},
        {"junk", "echo junk > \"$1\"\n", "no single V3 or V4 RSA or DSA signature"},
        {"two signatures", "cat " + good + " " + good + " > \"$1\"\n",
         "no single V3 or V4 RSA or DSA signature"},
        {"a directory", "mkdir \"$1\"\n", "unable to read the signature"},
    };
    for (const Case &c : cases) {
        // Several rows expect the same message, so the records of the row before must go, or they
        // would satisfy this one.
        zollogClose();
        useSigner(script("signer.sh", c.body));
        int32_t kind = 1005;
        uint8_t *pkt = nullptr;
        size_t len = 0;
        EXPECT_EQ(makeGPGSignature(file.c_str(), &kind, &pkt, &len, nullptr), 1) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what;
        EXPECT_EQ(pkt, nullptr) << c.what;
        // Recursive, as one row leaves a directory where the signature file should be; it would
        // get in the way of whatever comes next.
        std::string rm = "rm -rf " + file + ".sig";
        (void)system(rm.c_str());
    }
}

TEST_F(Signing, ProgramThatCannotRunIsReported) {
    // The message says gpg in both halves of this test, although argv[0] is "gpg" here and "sh"
    // below.
    define("__gpg_sign_cmd", work + "/missing gpg %{__plaintext_filename}");
    std::string file = plainFile();
    int32_t kind = 1005;
    uint8_t *pkt = nullptr;
    size_t len = 0;
    EXPECT_EQ(makeGPGSignature(file.c_str(), &kind, &pkt, &len, nullptr), 1);
    EXPECT_TRUE(logged("Could not exec gpg: No such file or directory"));
    // A bare name is not looked up along PATH: the command names a path.
    zollogClose();
    // A shell called sh is normally found along PATH, so this fails only because the bare name is
    // taken as a path from the current directory.
    define("__gpg_sign_cmd", "sh sh -c true");
    EXPECT_EQ(makeGPGSignature(file.c_str(), &kind, &pkt, &len, nullptr), 1);
    EXPECT_TRUE(logged("Could not exec gpg"));
}

TEST_F(Signing, NoPipeForTheProgramIsReported) {
    useSigner(script("signer.sh", "exit 0\n"));
    std::string file = plainFile();
    int32_t kind = 1005;
    uint8_t *pkt = nullptr;
    size_t len = 0;
    // Every descriptor below the limit is taken: no pipe can be made.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, so all below it are in use. With 5, for example, 0 to 4
    // are open and a limit of 5 leaves no number to give out. It is closed again because only the
    // number is needed.
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    // Only the soft limit changes; with the hard limit left alone, the process may raise it back.
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int rc = makeGPGSignature(file.c_str(), &kind, &pkt, &len, nullptr);
    // Restored before the results are checked, since reporting and all later tests need
    // descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(pkt, nullptr);
    EXPECT_TRUE(logged("Couldn't create pipe for signing: "));
}

TEST_F(Signing, ProgramThatStopsReadingDoesNotKillTheCaller) {
    // More than a pipe holds, to a program that never reads it.
    useSigner(script("signer.sh", "exec 3<&-\nexit 0\n"));
    // 1 << 20 is 1048576 bytes, against the 65536 a Linux pipe holds by default, so the write
    // cannot finish without a reader. Once the reading end is gone it raises SIGPIPE, whose
    // default action would end this test program.
    std::string big(1 << 20, 'p');
    std::string file = plainFile();
    int32_t kind = 1005;
    uint8_t *pkt = nullptr;
    size_t len = 0;
    EXPECT_EQ(makeGPGSignature(file.c_str(), &kind, &pkt, &len, big.c_str()), 1);
    EXPECT_TRUE(logged("Could not pass the pass phrase to gpg"));
}

TEST_F(Signing, FileNamesReachTheProgramAsOneWordUnexpanded) {
    std::string log = work + "/log";
    useSigner(script("signer.sh", "printf '%s|%s\\n' \"$1\" \"$2\" > " + log + "\nexit 1\n"));
    // The name has a space, which would split it into two words, and text in the form of a macro,
    // which would vanish or change if the name were expanded along with the command. The bar in
    // the script's output shows where one argument ends.
    std::string file = work + "/a b%{_signature}";
    writeFile(file, "x");
    int32_t kind = 1005;
    uint8_t *pkt = nullptr;
    size_t len = 0;
    EXPECT_EQ(makeGPGSignature(file.c_str(), &kind, &pkt, &len, nullptr), 1);
    EXPECT_EQ(readFile(log), file + ".sig|" + file + "\n");
}

TEST_F(Signing, KindFollowsTheKeysAlgorithm) {
    std::string file = plainFile();
    // What is asked for picks the pair, 1002 and 1005 or 267 and 268, and the key picks the
    // member. The RSA key turns 1005 into 1002 and 267 into 268; the DSA key turns 1002 into 1005
    // and 268 into 267. Asking for 1006 with the DSA key also ends at 1005.
    struct Case {
        const char *who;
        const char *pass;
        int32_t asked;
        int32_t stored;
    } cases[] = {{"rsa@zol.test", "secret", 1005, 1002}, {"rsa@zol.test", "secret", 1002, 1002},
                 {"rsa@zol.test", "secret", 267, 268},   {"dsa@zol.test", "", 1002, 1005},
                 {"dsa@zol.test", "", 1006, 1005},       {"dsa@zol.test", "", 268, 267}};
    for (const Case &c : cases) {
        useGpg(c.who);
        int32_t kind = c.asked;
        uint8_t *pkt = nullptr;
        size_t len = 0;
        ASSERT_EQ(makeGPGSignature(file.c_str(), &kind, &pkt, &len, c.pass), 0) << c.who;
        EXPECT_EQ(kind, c.stored) << c.who << " " << c.asked;
        // The packet is parsed again to show that what came back is one whole signature and not
        // just some bytes.
        pgpDig dig = pgpNewDig();
        EXPECT_EQ(pgpPrtPkts(pkt, len, dig, 0), 0);
        EXPECT_EQ(dig->signature.tag, PGPTAG_SIGNATURE);
        pgpFreeDig(dig);
        // After a success the packet belongs to the caller.
        zolFree(pkt);
        // The signature file is removed on success too, once its content has been read.
        EXPECT_FALSE(exists(file + ".sig"));
    }
}

TEST_F(Signing, PassPhraseTestAsksTheProgram) {
    useGpg("rsa@zol.test");
    // 0 means that the program accepted the pass phrase, 1 that it did not. The right phrase is
    // still refused for 1004, because the kind is checked as well; the message below comes from
    // that call.
    EXPECT_EQ(zolCheckPassPhrase("secret", 1005), 0);
    EXPECT_EQ(zolCheckPassPhrase("wrong", 1005), 1);
    EXPECT_EQ(zolCheckPassPhrase("secret", 1004), 1);
    EXPECT_TRUE(logged("Invalid %_signature spec in macro file"));
}

TEST_F(Signing, PassPhraseTestHidesTheProgramsErrorsWithoutVerbose) {
    std::string log = work + "/log";
    // The shell logs where its descriptors 0, 1 and 2 lead. $$ stays the number of the main shell
    // even inside the backquotes, so readlink reports that shell's descriptors and not its own.
    // They are gathered before the output goes to the log.
    define("__gpg_check_password_cmd",
           "/bin/sh sh -c \"L=`readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2`; echo \\\"$L\\\" > " +
               log + "\"");
    EXPECT_EQ(zolCheckPassPhrase("x", 1005), 0);
    EXPECT_EQ(readFile(log), "/dev/null\n/dev/null\n/dev/null\n");
    // One level more verbose, the program's errors are let through while input and output stay on
    // /dev/null.
    zollogSetMask(zollogRaiseMask(ZOLLOG_MASK_DEFAULT));
    EXPECT_EQ(zolCheckPassPhrase("x", 1005), 0);
    std::string verbose = readFile(log);
    EXPECT_EQ(verbose.rfind("/dev/null\n/dev/null\n", 0), 0u) << verbose;
    // Where the errors go depends on how the tests were started, so only the difference is
    // checked.
    EXPECT_NE(verbose, "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(Signing, PassPhraseNeedsAnIdentityAndASignatureKind) {
    // With no _gpg_name defined, the missing identity is reported even though the kind is good.
    // Once a name is there, the kind 1000 is refused; both return null.
    EXPECT_EQ(zolGetPassPhrase("", 1005), nullptr);
    EXPECT_TRUE(logged("You must set \"%_gpg_name\" in your macro file"));
    define("_gpg_name", "someone");
    EXPECT_EQ(zolGetPassPhrase("", 1000), nullptr);
    EXPECT_TRUE(logged("Invalid %_signature spec in macro file"));
}

TEST_F(Signing, PayloadItemWithADsaKeyIsStoredAsDsa) {
    useGpg("dsa@zol.test");
    // Temporary files made while signing land in the test's directory and go with it.
    define("_tmppath", work);
    // A file of a main header and a payload.
    Header h = headerNew();
    headerPutString(h, 1000, "hello");
    std::string file = work + "/rest";
    FD_t fd = Fopen(file.c_str(), "w.ufdio");
    ASSERT_NE(fd, nullptr);
    ASSERT_EQ(headerWrite(fd, h, 1), 0);
    Fwrite("payload", 1, 7, fd);
    // Closed before signing, as zolAddSignature opens the file by name and has to find all of it
    // on disk.
    Fclose(fd);
    headerFree(h);

    Header sigh = zolNewSignature();
    // A single request for the PGP tag with a DSA key yields two items, GPG and DSA. The absence
    // of PGP and RSA shows that the key decided both tags, and that nothing was stored under the
    // one asked for.
    EXPECT_EQ(zolAddSignature(sigh, file.c_str(), ZOLSIGTAG_PGP, ""), 0);
    EXPECT_TRUE(headerHasTag(sigh, ZOLSIGTAG_GPG));
    EXPECT_TRUE(headerHasTag(sigh, ZOLSIGTAG_DSA));
    EXPECT_FALSE(headerHasTag(sigh, ZOLSIGTAG_PGP));
    EXPECT_FALSE(headerHasTag(sigh, ZOLSIGTAG_RSA));
    zolFreeSignature(sigh);
}

} // namespace
