// Headers on descriptors: written with and without the header magic, read
// back, refused when damaged, and read whole from a pipe that delivers
// the blob in small pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "blobtool.h"
#include "core/zolio.h"
#include "core/zolmem.h"
#include "lib/header.h"

namespace {

const char *kDesc = R"({"entries": [[1000, "STRING", "bash"], [1028, "INT32", [1, 2, 3]],
    [1117, "STRING_ARRAY", ["a", "b"]]]})";

// The descriptor from mkstemp is closed at once, so each helper opens the file again by its path.
// The destructor removes the file, also when an ASSERT leaves the test early.
struct TempFile {
    std::string path;
    TempFile() {
        char tmpl[] = "/tmp/hdrio-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
    }
    ~TempFile() { unlink(path.c_str()); }
    // An ASSERT returns from the function it stands in, so this has to stay void, and a failure
    // here ends write() but not the test that called it.
    void write(const std::string &bytes) const {
        FD_t fd = Fopen(path.c_str(), "w.ufdio");
        ASSERT_NE(fd, nullptr);
        ASSERT_EQ(Fwrite(bytes.data(), 1, bytes.size(), fd), static_cast<ssize_t>(bytes.size()));
        Fclose(fd);
    }
    std::string read() const {
        FILE *f = fopen(path.c_str(), "rb");
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            s.append(buf, n);
        fclose(f);
        return s;
    }
    // Null means either that the open failed or that headerRead refused the bytes. A returned
    // header belongs to the caller and outlives the descriptor.
    Header readHeader(int magicp) const {
        FD_t fd = Fopen(path.c_str(), "r.ufdio");
        Header h = fd ? headerRead(fd, magicp) : nullptr;
        if (fd)
            Fclose(fd);
        return h;
    }
};

TEST(HeaderIO, WriteThenReadWithAndWithoutMagic) {
    std::string blob = blobtool::make(kDesc);
    Header h = headerCopyLoad(blob.data(), blob.size());
    ASSERT_NE(h, nullptr);
    for (int magicp = 0; magicp <= 1; magicp++) {
        SCOPED_TRACE(magicp);
        TempFile tf;
        FD_t fd = Fopen(tf.path.c_str(), "w.ufdio");
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(headerWrite(fd, h, magicp), 0);
        Fclose(fd);
        std::string magic(reinterpret_cast<const char *>(header_magic), 8);
        EXPECT_EQ(tf.read(), (magicp ? magic : "") + blob);
        Header r = tf.readHeader(magicp);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(headerGetString(r, ZOLTAG_NAME), "bash");
        headerFree(r);
    }
    headerFree(h);
}

TEST(HeaderIO, DamagedInputIsRefused) {
    std::string blob = blobtool::make(kDesc);
    std::string magic(reinterpret_cast<const char *>(header_magic), 8);
    std::string badMagic = magic;
    badMagic[0] = 'x';
    std::string bigIl = blob;
    // The counts are big-endian, so a 1 in byte 1 adds 0x10000 to il, and a 1 in byte 4 adds 2^24
    // to dl.
    bigIl[1] = 1; // an upper bit of il
    std::string bigDl = blob;
    bigDl[4] = 1; // an upper byte of dl
    // The short cases end inside the data and inside the 8 count bytes. The last case keeps both
    // counts and the full length, so the read completes and the refusal has to come from loading
    // the 0xff records.
    const struct {
        const char *what;
        std::string bytes;
        int magicp;
    } cases[] = {
        {"bad magic", badMagic + blob, 1},
        {"il upper bits", bigIl, 0},
        {"dl upper byte", bigDl, 0},
        {"short blob", blob.substr(0, blob.size() - 1), 0},
        {"short counts", blob.substr(0, 5), 0},
        {"empty", "", 1},
        {"refused load", blob.substr(0, 8) + std::string(blob.size() - 8, '\xff'), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile tf;
        tf.write(c.bytes);
        Header h = tf.readHeader(c.magicp);
        EXPECT_EQ(h, nullptr);
        if (h)
            headerFree(h);
    }
}

TEST(HeaderIO, ReadsWholeFromAPipeInPieces) {
    std::string blob = blobtool::make(kDesc);
    std::string bytes = std::string(reinterpret_cast<const char *>(header_magic), 8) + blob;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        // With 7 bytes at a time the first piece ends one byte short of the 8-byte magic, so
        // headerRead has to carry on after short reads.
        for (size_t i = 0; i < bytes.size(); i += 7) {
            size_t n = std::min<size_t>(7, bytes.size() - i);
            ASSERT_EQ(::write(fds[1], bytes.data() + i, n), static_cast<ssize_t>(n));
            usleep(1000);
        }
        close(fds[1]);
    });
    FD_t fd = fdDup(fds[0]);
    close(fds[0]);
    Header h = headerRead(fd, 1);
    // Joined before the next assertion: an ASSERT that returned while the thread was still
    // joinable would end the process through std::terminate.
    writer.join();
    Fclose(fd);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(headerGetString(h, ZOLTAG_NAME), "bash");
    headerFree(h);
}

TEST(HeaderIO, ReadsTheHeadersOfAPackageFile) {
    // Lead, signature header padded to 8 bytes, main header, payload.
    std::string pkg = blobtool::make(R"({"package": {"header": {"entries": [[1000, "STRING", "bash"],
        [1001, "STRING", "5.2"]]}, "payload": "1f8b0800", "lead": {"name": "bash-5.2-1"}}})");
    TempFile tf;
    tf.write(pkg);
    FD_t fd = Fopen(tf.path.c_str(), "r.ufdio");
    ASSERT_NE(fd, nullptr);
    char lead[96];
    ASSERT_EQ(Fread(lead, 1, 96, fd), 96);
    EXPECT_EQ(std::string(lead + 10), "bash-5.2-1");
    Header sig = headerRead(fd, 1);
    ASSERT_NE(sig, nullptr);
    EXPECT_TRUE(headerHasTag(sig, ZOLTAG_HEADERSIGNATURES));
    // Rounds the size up to a multiple of 8: 100 bytes need 4 more, while for 104 the inner result
    // is 8 and the outer % 8 makes it 0.
    size_t pad = (8 - headerSizeOf(sig, 1) % 8) % 8;
    char zeros[8];
    ASSERT_EQ(Fread(zeros, 1, pad, fd), static_cast<ssize_t>(pad));
    Header h = headerRead(fd, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(headerGetString(h, ZOLTAG_VERSION), "5.2");
    // In the signature header tag 1000 is a number: the size of the main header with its magic,
    // plus the 4 payload bytes.
    EXPECT_EQ(headerGetNumber(sig, 1000), headerSizeOf(h, 1) + 4);
    char rest[8];
    // Eight bytes are asked for and just the 4 payload bytes are left, so headerRead took nothing
    // beyond the header.
    EXPECT_EQ(Fread(rest, 1, sizeof(rest), fd), 4);
    Fclose(fd);
    headerFree(h);
    headerFree(sig);
}

TEST(HeaderIO, WriteFailsForAHeaderThatCannotBeExported) {
    Header h = headerNew();
    // 0x800000 is 2^23, so the two entries together reach 2^24 data bytes. The puts accept them;
    // the export fails, and then not even the magic may reach the file.
    std::vector<uint8_t> big(0x800000);
    headerPutBin(h, ZOLTAG_GIF, big.data(), static_cast<uint32_t>(big.size()));
    headerPutBin(h, ZOLTAG_XPM, big.data(), static_cast<uint32_t>(big.size()));
    TempFile tf;
    FD_t fd = Fopen(tf.path.c_str(), "w.ufdio");
    ASSERT_NE(fd, nullptr);
    EXPECT_NE(headerWrite(fd, h, 1), 0);
    Fclose(fd);
    EXPECT_EQ(tf.read(), "");
    headerFree(h);
}

} // namespace
