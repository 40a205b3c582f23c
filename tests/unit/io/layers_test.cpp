// Descriptor handles and their layers, checked against the real gzip and
// bzip2 tools.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/zolio.h"
#include "core/zolmem.h"
#include "iotest.h"

using iotest::readFile;
using iotest::sampleData;
using iotest::writeFile;

namespace {

// Writes and reads files through handles whose layers are plain descriptors, gzip, bzip2 or stdio,
// and lets the real tools judge the bytes in both directions. writeAll() and readAll() carry whole
// strings through a handle whatever the size of a single transfer. A handle has to be closed
// before a tool reads its file, or the compressed end would be missing. The later tests follow the
// limits: full stacks, damaged or cut files, a full disk, failed opens, then the counters, traces
// and whole-file reading.
class Layers : public iotest::ScratchDir {};

// Collects data until Fread gives 0 or less. Only 0 is the end; a negative value fails the test
// here with the handle's own text, and what came before it is still returned.
std::string readAll(FD_t fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = Fread(buf, 1, sizeof buf, fd)) > 0)
        out.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << Fstrerror(fd);
    return out;
}

// A short write goes on from off. A result of 0 counts as failure too, since it would otherwise
// repeat for good.
bool writeAll(FD_t fd, const std::string &data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = Fwrite(data.data() + off, 1, data.size() - off, fd);
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

TEST(ModeStrings, Parse) {
    // The string splits into letters for stdio, further option text, and a layer name after the
    // dot: "wx.ufdio" gives "wx", "" and "ufdio", "wb6h" gives "wb" and "6h". A dot with nothing
    // behind it means no layer.
    struct Case {
        const char *mode;
        int rc;
        int flags;
        const char *stdio;
        const char *other;
        const char *layer;
    } cases[] = {
        {"r", 0, O_RDONLY, "r", "", nullptr},
        {"w", 0, O_WRONLY | O_CREAT | O_TRUNC, "w", "", nullptr},
        {"a", 0, O_WRONLY | O_CREAT | O_APPEND, "a", "", nullptr},
        {"r+b", 0, O_RDWR, "r+b", "", nullptr},
        {"wx.ufdio", 0, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL, "wx", "", "ufdio"},
        {"w9.gzdio", 0, O_WRONLY | O_CREAT | O_TRUNC, "w", "9", "gzdio"},
        {"wb6h", 0, O_WRONLY | O_CREAT | O_TRUNC, "wb", "6h", nullptr},
        {"r.", 0, O_RDONLY, "r", "", nullptr},
        {"q", -1, 0, "", "", nullptr},
        {"", -1, 0, "", "", nullptr},
    };
    for (const Case &c : cases) {
        char stdio[20] = "", other[20] = "";
        // A value that no row expects, so a null layer proves that the call wrote it.
        const char *layer = "unset";
        int flags = 0;
        int rc = cvtFmode(c.mode, stdio, sizeof stdio, other, sizeof other, &layer, &flags);
        EXPECT_EQ(rc, c.rc) << c.mode;
        if (rc != 0)
            continue;
        EXPECT_EQ(flags, c.flags) << c.mode;
        EXPECT_STREQ(stdio, c.stdio) << c.mode;
        EXPECT_STREQ(other, c.other) << c.mode;
        EXPECT_STREQ(layer ? layer : "(null)", c.layer ? c.layer : "(null)") << c.mode;
    }
    // Over-long option text is cut at 19 characters.
    char stdio[20], other[20];
    // 25 digits go into 20 bytes, so 19 remain and the terminating zero fits. Null is accepted for
    // a layer or flags that nobody wants.
    ASSERT_EQ(cvtFmode("w0123456789012345678901234", stdio, sizeof stdio, other, sizeof other,
                       nullptr, nullptr),
              0);
    EXPECT_EQ(strlen(other), 19u);
}

TEST_F(Layers, GzipWrittenHereDecompressesWithGzip) {
    const std::string data = sampleData(300000);
    // "w1" names no layer, yet gzip has to accept the file: the digit alone selects compression.
    for (const char *mode : {"w.gzdio", "w9.gzdio", "w1", "w.gzip"}) {
        std::string p = path("out.gz");
        FD_t fd = Fopen(p.c_str(), mode);
        ASSERT_NE(fd, nullptr) << mode;
        ASSERT_TRUE(writeAll(fd, data)) << mode;
        EXPECT_EQ(Ftell(fd), -2) << "compressed layers do not tell";
        EXPECT_EQ(Fclose(fd), 0) << mode;
        ASSERT_EQ(run("gzip -dc '" + p + "' > '" + path("plain") + "'"), 0) << mode;
        // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes.
        EXPECT_TRUE(readFile(path("plain")) == data) << mode;
    }
}

TEST_F(Layers, FilesOfTheToolsReadBackIdentical) {
    const std::string data = sampleData(200000);
    struct Case {
        const char *tool;
        const char *suffix;
        const char *mode;
    } cases[] = {
        {"gzip -9", ".gz", "r.gzdio"},
        {"bzip2", ".bz2", "r.bzdio"},
        {"bzip2", ".bz2", "r.bzip2"},
    };
    for (const Case &c : cases) {
        std::string plain = path("data");
        // Written again for each row, because the tools replace the plain file by the compressed
        // one.
        writeFile(plain, data);
        ASSERT_EQ(run(std::string(c.tool) + " -f '" + plain + "'"), 0);
        FD_t fd = Fopen((plain + c.suffix).c_str(), c.mode);
        ASSERT_NE(fd, nullptr) << c.mode;
        EXPECT_TRUE(readAll(fd) == data) << c.mode;
        EXPECT_EQ(Ferror(fd), 0);
        EXPECT_EQ(Fclose(fd), 0);
    }
}

TEST_F(Layers, Bzip2WrittenHereDecompressesWithBzip2AndConcatenatedStreamsRead) {
    const std::string data = sampleData(250000);
    std::string p = path("out.bz2");
    FD_t fd = Fopen(p.c_str(), "w5.bzdio");
    ASSERT_NE(fd, nullptr);
    ASSERT_TRUE(writeAll(fd, data));
    EXPECT_EQ(Fseek(fd, 0, SEEK_SET), -2) << "bzip2 does not seek";
    EXPECT_EQ(Fclose(fd), 0);
    ASSERT_EQ(run("bzip2 -dc '" + p + "' > '" + path("plain") + "'"), 0);
    EXPECT_TRUE(readFile(path("plain")) == data);

    // Two streams back to back read as one, like bzip2 -d does.
    ASSERT_EQ(run("cat '" + p + "' '" + p + "' > '" + path("two.bz2") + "'"), 0);
    fd = Fopen(path("two.bz2").c_str(), "r.bzdio");
    ASSERT_NE(fd, nullptr);
    EXPECT_TRUE(readAll(fd) == data + data);
    EXPECT_EQ(Fclose(fd), 0);
}

TEST_F(Layers, LayerTablesOpenNamedFilesDirectly) {
    const std::string data = sampleData(30000);
    writeFile(path("d"), data);
    ASSERT_EQ(run("cd '" + dir + "' && gzip -kf d && bzip2 -kf d"), 0);
    struct Case {
        FDIO_t io;
        const char *name;
    } cases[] = {{gzdio, "d.gz"}, {bzdio, "d.bz2"}};
    for (const Case &c : cases) {
        FD_t fd = c.io->fopen(path(c.name).c_str(), "r");
        ASSERT_NE(fd, nullptr) << c.name;
        EXPECT_TRUE(readAll(fd) == data) << c.name;
        EXPECT_EQ(Fclose(fd), 0) << c.name;
    }
    EXPECT_EQ(gzdio->fopen(path("missing").c_str(), "r"), nullptr);
    // A layer need not have an fopen entry, so a caller going through the table has to test it for
    // null.
    EXPECT_EQ(fdio->fopen, nullptr);
}

TEST_F(Layers, StackedOnADuplicatedDescriptor) {
    // What the package reader does: a plain handle, then a duplicate of its
    // descriptor with the decompressing layer pushed.
    const std::string data = sampleData(50000);
    std::string plain = path("payload");
    writeFile(plain, "HEAD");
    writeFile(path("body"), data);
    ASSERT_EQ(run("cd '" + dir + "' && gzip -c body >> payload"), 0);

    // The first 4 bytes are plain text and the gzip data starts behind them. The plain layer must
    // take exactly 4, as the duplicate shares the file position and would otherwise start inside
    // the gzip data.
    FD_t fd = Fopen(plain.c_str(), "r.ufdio");
    ASSERT_NE(fd, nullptr);
    char head[4];
    ASSERT_EQ(Fread(head, 1, 4, fd), 4);
    EXPECT_EQ(Ftell(fd), 4);
    FD_t dup = fdDup(Fileno(fd));
    ASSERT_NE(dup, nullptr);
    FD_t gz = Fdopen(dup, "r.gzdio");
    // Fdopen pushes the layer on the handle it was given, so gz and dup are one handle and are
    // closed once; fd has a descriptor of its own.
    ASSERT_EQ(gz, dup);
    EXPECT_TRUE(readAll(gz) == data);
    EXPECT_EQ(Fclose(gz), 0);
    EXPECT_EQ(Fclose(fd), 0);
}

TEST_F(Layers, SeekAndTell) {
    std::string p = path("f");
    writeFile(p, "0123456789");
    FD_t fd = Fopen(p.c_str(), "r");
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(Fseek(fd, 6, SEEK_SET), 0);
    EXPECT_EQ(Ftell(fd), 6);
    char c;
    EXPECT_EQ(Fread(&c, 1, 1, fd), 1);
    EXPECT_EQ(c, '6');
    Fclose(fd);

    // The gzip layer seeks in the uncompressed data.
    ASSERT_EQ(run("gzip -kf '" + p + "'"), 0);
    fd = Fopen((p + ".gz").c_str(), "r.gzdio");
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(Fseek(fd, 3, SEEK_SET), 0);
    EXPECT_EQ(Fread(&c, 1, 1, fd), 1);
    EXPECT_EQ(c, '3');
    EXPECT_EQ(Ftell(fd), -2);
    EXPECT_EQ(Fclose(fd), 0);
}

TEST_F(Layers, StdioLayerReadsTellsAndClosesOnce) {
    std::string p = path("lines");
    writeFile(p, "one\ntwo\n");
    FD_t fd = Fopen(p.c_str(), "r.fpio");
    ASSERT_NE(fd, nullptr);
    // The stream stays the handle's property and must not be closed here; Fclose does it.
    FILE *fp = static_cast<FILE *>(fdGetFILE(fd));
    ASSERT_NE(fp, nullptr);
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "one\n");
    // 8 bytes are in the file and stdio has read them all ahead, so the descriptor stands at 8
    // while the caller has taken 4.
    EXPECT_EQ(Ftell(fd), 4) << "the stream's position, not the read-ahead";
    // fclose closes the descriptor the plain layer shares; a second close
    // of that number would fail here (or hit a descriptor reopened since).
    EXPECT_EQ(Fclose(fd), 0);
}

TEST_F(Layers, DashIsStandardInputOrOutput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int savedOut = dup(STDOUT_FILENO);
    // From here until the second dup2 standard output is the pipe, so anything printed between
    // would land in it.
    dup2(fds[1], STDOUT_FILENO);
    FD_t out = Fopen("-", "w.ufdio");
    ASSERT_NE(out, nullptr);
    EXPECT_NE(Fileno(out), STDOUT_FILENO) << "a duplicate, not standard output itself";
    EXPECT_EQ(Fwrite("hi", 1, 2, out), 2);
    EXPECT_EQ(Fclose(out), 0);
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    close(fds[1]);
    char buf[4] = {};
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "hi");
    close(fds[0]);

    // Reading and writing together fits neither standard stream.
    EXPECT_EQ(Fopen("-", "r+.ufdio"), nullptr);
    // The plain layer knows no "-".
    EXPECT_EQ(Fopen("-", "r"), nullptr);
}

TEST_F(Layers, NinthLayerIsNotPushed) {
    std::string p = path("f");
    writeFile(p, "x");
    FD_t fd = Fopen(p.c_str(), "r");
    ASSERT_NE(fd, nullptr);
    // Layers without a stream: reads through them give -2.
    for (int i = 0; i < 10; i++)
        fdPush(fd, gzdio, nullptr, -1);
    // A handle holds 8 layers: the plain one from Fopen and 7 of the 10 pushed, while the last 3
    // are dropped. Seven pops further down therefore bring the plain layer back on top.
    char c;
    EXPECT_EQ(Fread(&c, 1, 1, fd), -2);
    // Nor is a stdio stream opened that no layer would hold: the full
    // stack makes the push a failure.
    EXPECT_EQ(Fdopen(fd, "r.fpio"), nullptr);
    EXPECT_EQ(fdGetFILE(fd), nullptr);
    for (int i = 0; i < 7; i++)
        fdPop(fd);
    EXPECT_EQ(Fread(&c, 1, 1, fd), 1) << "seven pushed, so layer 0 is on top again";
    EXPECT_EQ(Fclose(fd), 0);
}

TEST_F(Layers, CorruptDataReportsTheLibraryText) {
    const std::string data = sampleData(100000);
    writeFile(path("d"), data);
    ASSERT_EQ(run("cd '" + dir + "' && gzip -kf d && bzip2 -kf d"), 0);
    for (const char *name : {"d.gz", "d.bz2"}) {
        std::string blob = readFile(path(name));
        // The damage covers 64 bytes from a third of the file on, behind the header, so the open
        // succeeds and the error shows only while reading.
        for (size_t i = blob.size() / 3; i < blob.size() / 3 + 64; i++)
            blob[i] = static_cast<char>(blob[i] ^ 0x55);
        writeFile(path("bad"), blob);
        FD_t fd = Fopen(path("bad").c_str(), std::string(name) == "d.gz" ? "r.gzdio" : "r.bzdio");
        ASSERT_NE(fd, nullptr);
        char buf[8192];
        ssize_t n;
        while ((n = Fread(buf, 1, sizeof buf, fd)) > 0) {
        }
        EXPECT_LT(n, 0) << name;
        EXPECT_EQ(Ferror(fd), -1) << name;
        std::string text = Fstrerror(fd);
        // zlib gives a stream opened from a descriptor a name starting with "<fd:" and puts it
        // before its message, so only the start is compared.
        if (std::string(name) == "d.gz")
            EXPECT_EQ(text.rfind("<fd:", 0), 0u) << "zlib's own text: " << text;
        else
            EXPECT_EQ(text, "DATA_ERROR");
        Fclose(fd);
    }
    // What zlib reads as it stands (nothing, plain text) ends cleanly.
    for (const std::string &plain : {std::string(), std::string("not compressed\n")}) {
        writeFile(path("plain"), plain);
        FD_t fd = Fopen(path("plain").c_str(), "r.gzdio");
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(readAll(fd), plain);
        EXPECT_EQ(Ferror(fd), 0) << Fstrerror(fd);
        EXPECT_EQ(Fclose(fd), 0);
    }
    // A truncated file is an unexpected end, not a clean one.
    struct Truncated {
        const char *name, *mode, *textEnd;
    } truncated[] = {
        {"d.bz2", "r.bzdio", "UNEXPECTED_EOF"},
        {"d.gz", "r.gzdio", "unexpected end of file"},
    };
    for (const Truncated &t : truncated) {
        std::string blob = readFile(path(t.name));
        writeFile(path("short"), blob.substr(0, blob.size() / 2));
        FD_t fd = Fopen(path("short").c_str(), t.mode);
        ASSERT_NE(fd, nullptr);
        char buf[8192];
        ssize_t n;
        while ((n = Fread(buf, 1, sizeof buf, fd)) > 0) {
        }
        EXPECT_LT(n, 0) << t.name;
        EXPECT_EQ(Ferror(fd), -1) << t.name;
        std::string text = Fstrerror(fd);
        // zlib puts the stream's name before the text, so only the end is compared; the size test
        // keeps the subtraction from wrapping around when the text is shorter.
        EXPECT_TRUE(text.size() >= strlen(t.textEnd) &&
                    text.compare(text.size() - strlen(t.textEnd), std::string::npos,
                                 t.textEnd) == 0)
            << t.name << ": " << text;
        // zlib frees its error text when the stream is rewound; the text
        // the handle reports stays what it was.
        if (Fseek(fd, 0, SEEK_SET) == 0)
            EXPECT_EQ(Fstrerror(fd), text) << t.name;
        Fclose(fd);
    }
}

TEST_F(Layers, FullDiskFailsTheCloseOfEveryLayer) {
    // The compressors write their last block at close: a failure there is
    // the write's failure and must not read as success.
    const std::string data = sampleData(4096);
    for (const char *mode : {"w.gzdio", "w.bzdio"}) {
        FD_t fd = Fopen("/dev/full", mode);
        ASSERT_NE(fd, nullptr) << mode;
        // 4096 bytes may still fit in the compressor's buffer, so this write can succeed; it is
        // the close that has to report the full disk.
        Fwrite(data.data(), 1, data.size(), fd);
        EXPECT_NE(Fclose(fd), 0) << mode;
    }
    FD_t fd = Fopen("/dev/full", "w");
    ASSERT_NE(fd, nullptr);
    // The plain layer has no buffer: the write itself fails, and the close has nothing left to
    // lose and returns 0.
    EXPECT_EQ(Fwrite("x", 1, 1, fd), -1);
    EXPECT_STREQ(Fstrerror(fd), strerror(ENOSPC));
    EXPECT_EQ(Fclose(fd), 0);
}

TEST_F(Layers, OpenFailuresGiveNullAndErrno) {
    errno = 0;
    EXPECT_EQ(Fopen(path("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // Without a handle the text comes from errno, so no call that changes errno may come between
    // the failed open and this line.
    EXPECT_STREQ(Fstrerror(nullptr), strerror(ENOENT));
    EXPECT_EQ(Fopen(path("missing").c_str(), "r.gzdio"), nullptr);
    EXPECT_EQ(Fopen(path("x").c_str(), "z"), nullptr);
    // An unknown layer name pushes nothing.
    writeFile(path("f"), "abc");
    FD_t fd = Fopen(path("f").c_str(), "r.nosuch");
    ASSERT_NE(fd, nullptr);
    char buf[4] = {};
    EXPECT_EQ(Fread(buf, 1, 3, fd), 3);
    Fclose(fd);
}

TEST_F(Layers, StatisticsCountReadsAndBytes) {
    writeFile(path("f"), std::string(10000, 'x'));
    FD_t fd = Fopen(path("f").c_str(), "r");
    ASSERT_NE(fd, nullptr);
    char buf[4096];
    while (Fread(buf, 1, sizeof buf, fd) > 0) {
    }
    // The record is reached through the handle, so it is read before Fclose. The last read, which
    // returns 0, counts as well.
    zolop op = fdOpStats(fd, FDSTAT_READ);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->count, 4); // 4096, 4096, 1808, 0
    EXPECT_EQ(op->bytes, 10000);
    EXPECT_EQ(fdOpStats(fd, FDSTAT_MAX), nullptr);
    EXPECT_EQ(fdSize(fd), 10000);
    Fclose(fd);
}

TEST_F(Layers, TracesNameEveryLayer) {
    writeFile(path("d"), "hello");
    ASSERT_EQ(run("gzip -kf '" + path("d") + "'"), 0);
    // All bits on, for the whole process; it is set back to 0 once the output is captured, or
    // later tests would print traces too.
    _zolio_debug = -1;
    testing::internal::CaptureStderr();
    FD_t fd = Fopen(path("d.gz").c_str(), "r.gzdio");
    char buf[8];
    Fread(buf, 1, sizeof buf, fd);
    Fclose(fd);
    std::string err = testing::internal::GetCapturedStderr();
    _zolio_debug = 0;
    EXPECT_NE(err.find("*** Fopen ufdio path " + path("d.gz") + " fmode r.gzdio\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("| GZD 0x"), std::string::npos) << err;
    EXPECT_NE(err.find(" | UFD -1 fp (nil)"), std::string::npos) << err;
    EXPECT_NE(err.find("--> fd  "), std::string::npos) << err;
    EXPECT_NE(err.find("==>\tgzdRead("), std::string::npos) << err;
    EXPECT_NE(err.find("GZDIO:       1 reads,        5 total bytes in "), std::string::npos)
        << err;
}

TEST_F(Layers, SlurpReadsWholeFilesAndStreams) {
    uint8_t *b = nullptr;
    ssize_t blen = -1;
    writeFile(path("f"), "abc");
    EXPECT_EQ(zolioSlurp(path("f").c_str(), &b, &blen), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(blen, 3);
    // Works as a C string because a zero follows the 3 bytes, outside the reported length.
    EXPECT_STREQ(reinterpret_cast<char *>(b), "abc");
    zolFreeT(b);

    writeFile(path("empty"), "");
    // An empty file is a success with a null buffer, so only the return code tells it from a
    // failure.
    EXPECT_EQ(zolioSlurp(path("empty").c_str(), &b, &blen), 0);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(blen, 0);

    // 2 is the result for a file that cannot be opened; 1, further down, for data beyond the cap.
    EXPECT_EQ(zolioSlurp(path("missing").c_str(), &b, &blen), 2);
    EXPECT_EQ(b, nullptr);

    // A pipe has no size: it is read to its end, and refused beyond the cap.
    struct Case {
        size_t size;
        int rc;
    } cases[] = {{100000, 0}, {ZOLIO_SLURP_CAP, 0}, {ZOLIO_SLURP_CAP + 1, 1}};
    for (const Case &c : cases) {
        std::string fifo = path("fifo");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // Opening a pipe for writing waits until the parent opens it for reading, so the two
            // need no other signal.
            int w = open(fifo.c_str(), O_WRONLY);
            std::string data(c.size, 'p');
            size_t off = 0;
            while (off < data.size()) {
                ssize_t n = write(w, data.data() + off, data.size() - off);
                // Beyond the cap the parent stops reading while the child may still write, which
                // then fails or ends the child by SIGPIPE; so its exit status is not checked.
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            _exit(0);
        }
        int rc = zolioSlurp(fifo.c_str(), &b, &blen);
        int st;
        waitpid(pid, &st, 0);
        EXPECT_EQ(rc, c.rc) << c.size;
        if (c.rc == 0) {
            EXPECT_EQ(blen, static_cast<ssize_t>(c.size));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b[blen], '\0');
        } else {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(blen, 0);
        }
        b = zolFreeT(b);
    }
}

} // namespace
