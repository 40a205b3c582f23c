// The newc member reader and writer, against GNU cpio and deliberate damage.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "lib/cpio.h"

namespace {

// An archive in memory: reads from in, writes to out.
struct MemArchive {
    std::string in;
    // Counts the bytes of in already taken. It moves only after the length check in read has
    // passed, so it can't exceed in.size() and the subtraction there can't wrap.
    size_t at = 0;
    std::string out;
    uint64_t pos = 0;
    // io holds the address of this object and of its pos, so a MemArchive must stay where it was
    // built: a copy's io would still read, write and count in the original.
    cpioIO io{this, &MemArchive::read, &MemArchive::write, &pos};

    // All or nothing: when fewer than n bytes are left, nothing is copied and neither at nor pos
    // moves.
    static int read(void *ctx, void *buf, size_t n) {
        auto *m = static_cast<MemArchive *>(ctx);
        if (m->in.size() - m->at < n)
            return CPIOERR_READ_FAILED;
        std::memcpy(buf, m->in.data() + m->at, n);
        m->at += n;
        m->pos += n;
        return 0;
    }
    static int write(void *ctx, const void *buf, size_t n) {
        auto *m = static_cast<MemArchive *>(ctx);
        m->out.append(static_cast<const char *>(buf), n);
        // Tests also append member data by calling this directly, so pos must move here too; the
        // library shares that counter through io.
        m->pos += n;
        return 0;
    }
    int skip(uint64_t n) {
        std::string junk(static_cast<size_t>(n), '\0');
        return read(this, junk.data(), junk.size());
    }
};

struct Member {
    std::string name;
    struct stat st;
    std::string data;
};

// Reads the whole archive: 0 with its members, or the first code.
int readAll(MemArchive &m, std::vector<Member> *members) {
    // The order is pad, header, pad, data, with padding up to the next multiple of 4. For the name
    // "d/f" at offset 0, the header and name end at 110 + 4 = 114, so 2 bytes are skipped; 6 data
    // bytes from 116 end at 122, and the next round skips 2 more.
    for (;;) {
        Member mb;
        int rc = cpioReadPad(&m.io);
        if (!rc)
            rc = cpioReadHeader(&m.io, &mb.st, &mb.name);
        if (rc)
            return rc;
        // The trailer is not added to members, and whatever follows it in the archive stays
        // unread.
        if (mb.name == CPIO_TRAILER)
            return 0;
        if ((rc = cpioReadPad(&m.io)))
            return rc;
        // read copies straight into this buffer, so it must have its full size first. A size of 0
        // is fine and reads nothing.
        mb.data.resize(static_cast<size_t>(mb.st.st_size));
        if ((rc = MemArchive::read(&m, mb.data.data(), mb.data.size())))
            return rc;
        members->push_back(std::move(mb));
    }
}

// A file that can't be opened gives an empty string, so callers notice it only through their own
// comparisons.
std::string slurp(const std::string &path) {
    std::string out;
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return out;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    std::fclose(fp);
    return out;
}

void spit(const std::string &path, const std::string &data) {
    FILE *fp = std::fopen(path.c_str(), "wb");
    // A failed ASSERT leaves only this function; the calling test goes on with the failure
    // recorded.
    ASSERT_NE(fp, nullptr);
    std::fwrite(data.data(), 1, data.size(), fp);
    std::fclose(fp);
}

class CpioTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zolcpio-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Each call starts a new shell in dir_, so a cd inside cmd does not last until the next call.
    // For a pipeline, the status is that of its last command.
    int sh(const std::string &cmd) { return std::system(("cd '" + dir_ + "' && " + cmd).c_str()); }
    std::string dir_;
};

TEST_F(CpioTree, ReadsGnuCpioMemberByMember) {
    // Covers a directory, a file with the set-user-ID bit, an empty file, a symbolic link and a
    // pair of hard links.
    ASSERT_EQ(sh("mkdir -p t/d && printf 'hello\\n' > t/d/f && : > t/empty && "
                 "ln -s d/f t/l && printf 'abc' > t/h1 && ln t/h1 t/h2 && chmod 4751 t/d/f"),
              0);
    // The archive goes outside t so that find can't list it as a member of itself.
    ASSERT_EQ(sh("cd t && find . | sort | cpio --quiet -o -H newc > ../a.cpio"), 0);
    MemArchive m;
    m.in = slurp(dir_ + "/a.cpio");
    std::vector<Member> members;
    ASSERT_EQ(readAll(m, &members), 0);
    std::map<std::string, Member> byName;
    for (Member &mb : members)
        byName[mb.name] = mb;
    // GNU cpio drops the "./" of the names it is given.
    for (const char *name : {".", "d", "d/f", "empty", "l", "h1", "h2"}) {
        SCOPED_TRACE(name);
        // Checked before the indexing below, because operator[] would insert an empty Member for a
        // missing name.
        ASSERT_TRUE(byName.count(name));
        struct stat sb;
        // lstat keeps "l" a link; stat would describe d/f instead.
        ASSERT_EQ(lstat((dir_ + "/t/" + name).c_str(), &sb), 0);
        const Member &mb = byName[name];
        EXPECT_EQ(mb.st.st_mode, sb.st_mode);
        EXPECT_EQ(mb.st.st_ino, sb.st_ino);
        EXPECT_EQ(mb.st.st_nlink, sb.st_nlink);
        EXPECT_EQ(mb.st.st_mtime, sb.st_mtime);
        EXPECT_EQ(mb.st.st_dev, sb.st_dev);
    }
    EXPECT_EQ(byName["d/f"].data, "hello\n");
    // A symbolic link carries its target as data, without a closing NUL.
    EXPECT_EQ(byName["l"].data, "d/f");
    EXPECT_EQ(byName["empty"].data, "");
    // GNU cpio puts the data of a link set on its last member.
    EXPECT_EQ(byName["h1"].data.size() + byName["h2"].data.size(), 3u);
}

TEST_F(CpioTree, OurArchiveExtractsWithGnuCpio) {
    MemArchive m;
    struct stat st;
    // Owner and device fields are never set by add, so they go out as zeros.
    std::memset(&st, 0, sizeof st);
    // st is shared between the calls: st_ino counts 1, 2, 3, 4, which gives every member its own
    // inode number. Data follows the header with no pad call between them, unlike in readAll.
    auto add = [&](const char *name, mode_t mode, const std::string &data) {
        st.st_mode = mode;
        st.st_nlink = S_ISDIR(mode) ? 2 : 1;
        st.st_size = static_cast<off_t>(data.size());
        st.st_mtime = 1234567890;
        st.st_ino++;
        ASSERT_EQ(cpioWriteHeader(&m.io, &st, name), 0);
        ASSERT_EQ(MemArchive::write(&m, data.data(), data.size()), 0);
        ASSERT_EQ(cpioWritePad(&m.io), 0);
    };
    // The data lengths exercise the padding: 9 bytes and 1 byte each need 3 bytes of fill, while
    // the 4 bytes of the link target need none.
    add("dir", S_IFDIR | 0755, "");
    add("dir/file", S_IFREG | 0640, "some data");
    add("dir/odd", S_IFREG | 0600, "x");
    add("dir/link", S_IFLNK | 0777, "file");
    ASSERT_EQ(cpioWriteTrailer(&m.io), 0);
    EXPECT_EQ(m.out.size() % 4, 0u);
    spit(dir_ + "/ours.cpio", m.out);
    // -d creates missing directories and -m keeps the stored times, which the st_mtime check below
    // depends on.
    ASSERT_EQ(sh("mkdir x && cd x && cpio --quiet -idm < ../ours.cpio"), 0);
    EXPECT_EQ(slurp(dir_ + "/x/dir/file"), "some data");
    EXPECT_EQ(slurp(dir_ + "/x/dir/odd"), "x");
    // readlink adds no NUL; the zeroed buffer and the size less one leave a terminator for the
    // string comparison.
    char target[64] = {};
    ASSERT_EQ(readlink((dir_ + "/x/dir/link").c_str(), target, sizeof target - 1), 4);
    EXPECT_STREQ(target, "file");
    struct stat sb;
    ASSERT_EQ(stat((dir_ + "/x/dir/file").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
    EXPECT_EQ(sb.st_mtime, 1234567890);
}

// One member header with fields given by name; the rest are zeros.
std::string header(std::map<std::string, std::string> f, const std::string &name) {
    // Fields go out in this order, 8 characters each, so the fixed part is 6 + 13 * 8 = 110 bytes.
    // Given values are copied unchecked and must be 8 characters long themselves, or every later
    // field shifts.
    static const char *order[] = {"ino", "mode", "uid", "gid", "nlink", "mtime", "filesize",
                                  "devmajor", "devminor", "rdevmajor", "rdevminor",
                                  "namesize", "check"};
    std::string out = f.count("magic") ? f["magic"] : "070701";
    char buf[16];
    for (const char *k : order) {
        if (f.count(k)) {
            out += f[k];
        } else if (std::string(k) == "namesize") {
            // The size counts the closing NUL, so "a" gives 00000002. A namesize passed in f
            // replaces this and may disagree with the real name.
            std::snprintf(buf, sizeof buf, "%08zx", name.size() + 1);
            out += buf;
        } else {
            out += "00000000";
        }
    }
    // The NUL is built by length, since appending the literal "\0" would add nothing.
    return out + name + std::string(1, '\0');
}

TEST(CpioRead, DamageTable) {
    // A wrong check value is accepted here. A header cut at 60 of its 110 bytes is a read failure,
    // but a name cut short (16 bytes claimed, 4 present) counts as a bad header.
    struct Case {
        const char *what;
        std::string bytes;
        int rc;
    } cases[] = {
        {"crc magic", header({{"magic", "070702"}, {"check", "deadbeef"}}, "a"), 0},
        {"bad magic", header({{"magic", "070707"}}, "a"), CPIOERR_BAD_MAGIC},
        {"not hex", header({{"mode", "0000a1xz"}}, "a"), CPIOERR_BAD_HEADER},
        {"blank", header({{"uid", " 0000001"}}, "a"), CPIOERR_BAD_HEADER},
        {"trailing blank", header({{"gid", "0000001 "}}, "a"), CPIOERR_BAD_HEADER},
        {"sign", header({{"nlink", "+0000001"}}, "a"), CPIOERR_BAD_HEADER},
        {"minus", header({{"mtime", "-0000001"}}, "a"), CPIOERR_BAD_HEADER},
        {"0x", header({{"filesize", "0x000001"}}, "a"), CPIOERR_BAD_HEADER},
        {"namesize 65536", header({{"namesize", "00010000"}}, "a"), CPIOERR_BAD_HEADER},
        {"namesize 0", header({{"namesize", "00000000"}}, "a"), CPIOERR_BAD_HEADER},
        {"no NUL at end", header({{"namesize", "00000001"}}, "ab"), CPIOERR_BAD_HEADER},
        {"NUL inside", header({{"namesize", "00000004"}}, std::string("a\0b", 3)),
         CPIOERR_BAD_HEADER},
        {"cut in header", header({}, "a").substr(0, 60), CPIOERR_READ_FAILED},
        {"cut in name", header({{"namesize", "00000010"}}, "abc"), CPIOERR_BAD_HEADER},
        {"upper case hex", header({{"mode", "000081A4"}}, "a"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemArchive m;
        m.in = c.bytes;
        struct stat st;
        std::string name;
        EXPECT_EQ(cpioReadHeader(&m.io, &st, &name), c.rc);
        // 00010000 is hex for 65536. The position shows that the size is refused before the name
        // is read.
        if (std::string(c.what) == "namesize 65536")
            EXPECT_EQ(m.pos, CPIO_HEADER_SIZE) << "a name byte was read";
    }
}

TEST(CpioRead, FieldsAndDevices) {
    MemArchive m;
    // The values sit where narrow or signed handling would show: ffffffff must not become -1 as a
    // size, and devices 0x103 = 259 and 0x12c = 300 don't fit in 8 bits. Mode 0x61b0 is octal
    // 060660, a block device.
    m.in = header({{"ino", "0000abcd"}, {"mode", "000061b0"}, {"uid", "000003e8"},
                   {"gid", "ffffffff"}, {"nlink", "00000002"}, {"mtime", "5f5e0ff0"},
                   {"filesize", "ffffffff"}, {"devmajor", "00000103"}, {"devminor", "0000012c"},
                   {"rdevmajor", "00000008"}, {"rdevminor", "00000011"}},
                  "dev/sdb1");
    struct stat st;
    std::string name;
    ASSERT_EQ(cpioReadHeader(&m.io, &st, &name), 0);
    EXPECT_EQ(name, "dev/sdb1");
    EXPECT_EQ(st.st_ino, 0xabcdu);
    EXPECT_EQ(st.st_mode, 060660u);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 0xffffffffu);
    EXPECT_EQ(st.st_size, 0xffffffffll);
    EXPECT_EQ(major(st.st_dev), 259u);
    EXPECT_EQ(minor(st.st_dev), 300u);
    EXPECT_EQ(st.st_rdev, makedev(8, 17));

    MemArchive w;
    // The size 0xffffffff is the largest that eight hex digits hold, so this write succeeds.
    ASSERT_EQ(cpioWriteHeader(&w.io, &st, name.c_str()), 0);
    MemArchive back;
    back.in = w.out;
    struct stat st2;
    std::string name2;
    ASSERT_EQ(cpioReadHeader(&back.io, &st2, &name2), 0);
    EXPECT_EQ(st2.st_dev, st.st_dev);
    EXPECT_EQ(st2.st_rdev, st.st_rdev);
    EXPECT_EQ(name2, name);
}

TEST(CpioWrite, TrailerAndPadding) {
    MemArchive m;
    ASSERT_EQ(cpioWriteTrailer(&m.io), 0);
    // 110 header bytes, 11 for the name with its NUL, and 3 of padding.
    ASSERT_EQ(m.out.size(), 124u);
    EXPECT_EQ(m.out.substr(0, 6), "070701");
    // Offsets skip the magic and then whole fields: field 4 is nlink, field 11 is namesize, where
    // 0xb is 11.
    EXPECT_EQ(m.out.substr(6 + 4 * 8, 8), "00000001");
    EXPECT_EQ(m.out.substr(6 + 11 * 8, 8), "0000000b");
    EXPECT_EQ(m.out.substr(110, 11), std::string("TRAILER!!!\0", 11));
    EXPECT_EQ(m.out.substr(121), std::string(3, '\0'));

    struct stat st;
    std::memset(&st, 0, sizeof st);
    // The first size that needs nine hex digits.
    st.st_size = 0x100000000ll;
    MemArchive big;
    EXPECT_EQ(cpioWriteHeader(&big.io, &st, "big"), CPIOERR_HDR_SIZE);
}

TEST(Cpio, Strntoul) {
    char *end = nullptr;
    const char s[] = "1fz";
    // The last argument limits how many characters are read; here parsing stops earlier, at the
    // "z", and end points to it.
    EXPECT_EQ(strntoul(s, &end, 16, 3), 0x1fu);
    EXPECT_EQ(end, s + 2);
    // With a limit of 8 the "9" is not read.
    EXPECT_EQ(strntoul("123456789", &end, 16, 8), 0x12345678u);
    // Unlike strtoul, a leading blank is not skipped, so no digits are found.
    EXPECT_EQ(strntoul(" 12", &end, 16, 3), 0u);
}

TEST(Cpio, StrerrorTexts) {
    // The errno text is added for some codes only: a failed rename shows it, a bad header ignores
    // EIO, and open with errno 0 has no suffix. CPIOERR_ENOTEMPTY takes its text from the code
    // itself, and codes without a text print in hex.
    struct Case {
        int rc;
        int err;
        std::string want;
    } cases[] = {
        {CPIOERR_RENAME_FAILED, ENOENT, std::string("cpio: rename failed - ") + std::strerror(ENOENT)},
        {CPIOERR_OPEN_FAILED, 0, "cpio: open"},
        {CPIOERR_HDR_TRAILER, ENOENT, "cpio: (error 0x18)"},
        {CPIOERR_BAD_HEADER, EIO, "cpio: Bad/unreadable  header"},
        {CPIOERR_BAD_MAGIC, 0, "cpio: Bad magic"},
        {CPIOERR_ENOTEMPTY, 0, std::string("cpio: ") + std::strerror(ENOTEMPTY)},
        {CPIOERR_UNMAPPED_FILE, 0, "cpio: Archive file not in header"},
        {CPIOERR_SETCAP_FAILED, 0, "cpio: cap_set_file"},
        {0x8777, 0, "cpio: (error 0x8777)"},
    };
    for (const Case &c : cases) {
        errno = c.err;
        EXPECT_EQ(cpioStrerror(c.rc), c.want);
    }
}

} // namespace
