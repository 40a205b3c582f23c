// The digest layer against the coreutils tools on the same data: every
// algorithm, empty input, odd-sized pieces, copies; and the bundle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/digest.h"
#include "core/zolmem.h"

namespace {

std::string hexOf(zolDigestCtx ctx) {
    void *out = nullptr;
    size_t len = 0;
    EXPECT_EQ(zolDigestFinal(ctx, &out, &len, 1), 0);
    std::string s = out ? static_cast<char *>(out) : "(null)";
    EXPECT_EQ(len, s.size() + 1);
    zolFree(out);
    return s;
}

// What the named coreutils tool prints for the data.
std::string toolDigest(const char *tool, const std::string &data) {
    char path[] = "/tmp/zoldigest-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    std::string cmd = std::string(tool) + " " + path;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[256] = "";
    EXPECT_NE(fgets(buf, sizeof(buf), p), nullptr);
    pclose(p);
    unlink(path);
    std::string line = buf;
    return line.substr(0, line.find(' '));
}

struct Algo {
    int algo;
    const char *tool; // NULL: no tool on the system; known vectors below
    size_t len;
};
const Algo kAlgos[] = {
    {PGPHASHALGO_MD5, "md5sum", 16},       {PGPHASHALGO_SHA1, "sha1sum", 20},
    {PGPHASHALGO_MD2, nullptr, 16},        {PGPHASHALGO_SHA256, "sha256sum", 32},
    {PGPHASHALGO_SHA384, "sha384sum", 48}, {PGPHASHALGO_SHA512, "sha512sum", 64},
};

std::string pseudoRandom(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char &c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

TEST(Digest, EqualsTheToolsInOddPiecesAndAcrossCopies) {
    const std::string inputs[] = {"", "abc", pseudoRandom(300000)};
    const size_t pieces[] = {1, 7, 63, 64, 65, 4097};
    for (const Algo &a : kAlgos) {
        const char *what = a.tool ? a.tool : "MD2";
        for (const std::string &data : inputs) {
            zolDigestCtx whole = zolDigestInit(a.algo, 0);
            ASSERT_NE(whole, nullptr);
            zolDigestUpdate(whole, data.data(), data.size());
            // Without a tool, the digest of the data in one piece (checked
            // against known vectors below) is what the pieces must give.
            std::string one = hexOf(whole);
            std::string want = a.tool ? toolDigest(a.tool, data) : one;
            ASSERT_EQ(want.size(), 2 * a.len);
            EXPECT_EQ(one, want) << what << " " << data.size();

            // Pieces of changing sizes, with a copy taken half way that
            // then runs on by itself.
            zolDigestCtx ctx = zolDigestInit(a.algo, 0);
            zolDigestCtx copy = nullptr;
            size_t off = 0;
            for (int i = 0; off < data.size(); i++) {
                size_t n = std::min(pieces[i % 6], data.size() - off);
                zolDigestUpdate(ctx, data.data() + off, n);
                if (copy)
                    zolDigestUpdate(copy, data.data() + off, n);
                off += n;
                if (!copy && off >= data.size() / 2)
                    copy = zolDigestDup(ctx);
            }
            if (!copy)
                copy = zolDigestDup(ctx);
            EXPECT_EQ(hexOf(ctx), want) << what << " in pieces";
            EXPECT_EQ(hexOf(copy), want) << what << " copy";
        }
    }
}

TEST(Digest, MD2KnownVectors) {
    // RFC 1319; no system tool computes MD2 any more.
    struct {
        const char *in, *want;
    } vec[] = {{"", "8350e5a3e24c153df2275c9f80692773"},
               {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
               {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"}};
    for (auto &v : vec) {
        zolDigestCtx ctx = zolDigestInit(PGPHASHALGO_MD2, 0);
        zolDigestUpdate(ctx, v.in, strlen(v.in));
        EXPECT_EQ(hexOf(ctx), v.want);
    }
}

TEST(Digest, LengthsBinaryOutputAndUnknownAlgorithms) {
    for (const Algo &a : kAlgos) {
        EXPECT_EQ(zolDigestLength(a.algo), a.len);
        zolDigestCtx ctx = zolDigestInit(a.algo, 0);
        void *out = nullptr;
        size_t len = 0;
        ASSERT_EQ(zolDigestFinal(ctx, &out, &len, 0), 0);
        EXPECT_EQ(len, a.len);
        zolFree(out);
        // No output asked for: still finishes and releases the context.
        EXPECT_EQ(zolDigestFinal(zolDigestInit(a.algo, 0), nullptr, nullptr, 1), 0);
    }
    for (int algo : {0, 3, 4, 6, 7, 11, -1}) {
        EXPECT_EQ(zolDigestInit(algo, 0), nullptr) << algo;
        EXPECT_EQ(zolDigestLength(algo), 0u) << algo;
    }
    void *out = reinterpret_cast<void *>(1);
    size_t len = 7;
    EXPECT_EQ(zolDigestFinal(nullptr, &out, &len, 0), -1);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(zolDigestUpdate(nullptr, "x", 1), -1);
    EXPECT_EQ(zolDigestDup(nullptr), nullptr);
}

TEST(DigestBundle, SlotsFinishCopiesAndOutputs) {
    zolDigestBundle b = zolDigestBundleNew();
    EXPECT_EQ(zolDigestBundleAdd(b, PGPHASHALGO_MD5, 0), 1);
    EXPECT_EQ(zolDigestBundleAdd(b, PGPHASHALGO_MD5, 0), 0); // slot taken
    EXPECT_EQ(zolDigestBundleAdd(b, PGPHASHALGO_SHA256, 0), 1);
    for (int algo : {0, 3, 11, -2})
        EXPECT_EQ(zolDigestBundleAdd(b, algo, 0), 0) << algo;
    EXPECT_EQ(zolDigestBundleAdd(nullptr, PGPHASHALGO_SHA1, 0), 0);

    std::string data = pseudoRandom(10000);
    zolDigestBundleUpdate(b, data.data(), 5000);
    zolDigestBundleUpdate(b, nullptr, 10);
    zolDigestBundleUpdate(b, data.data(), 0);
    // A copy taken now finishes to the digest of what was fed so far; the
    // bundle runs on.
    zolDigestCtx early = zolDigestBundleDupCtx(b, PGPHASHALGO_SHA256);
    zolDigestBundleUpdate(b, data.data() + 5000, 5000);
    EXPECT_EQ(hexOf(early), toolDigest("sha256sum", data.substr(0, 5000)));
    EXPECT_EQ(zolDigestBundleDupCtx(b, PGPHASHALGO_SHA1), nullptr); // empty slot
    EXPECT_EQ(zolDigestBundleDupCtx(b, PGPHASHALGO_SHA512), nullptr); // above the highest

    void *out = reinterpret_cast<void *>(1);
    size_t len = 99;
    EXPECT_EQ(zolDigestBundleFinal(b, PGPHASHALGO_MD5, &out, &len, 1), 0);
    EXPECT_EQ(std::string(static_cast<char *>(out)), toolDigest("md5sum", data));
    EXPECT_EQ(len, 33u);
    zolFree(out);
    // The slot is empty now: -1, and the outputs say so.
    out = reinterpret_cast<void *>(1);
    EXPECT_EQ(zolDigestBundleFinal(b, PGPHASHALGO_MD5, &out, &len, 1), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
    // Above the highest index in use: 0 and nothing handed out.
    out = reinterpret_cast<void *>(1);
    EXPECT_EQ(zolDigestBundleFinal(b, PGPHASHALGO_SHA512, &out, &len, 0), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(zolDigestBundleFinal(nullptr, PGPHASHALGO_MD5, &out, &len, 0), 0);
    EXPECT_EQ(out, nullptr);
    // The SHA256 context left in the bundle is finished by the free.
    EXPECT_EQ(zolDigestBundleFree(b), nullptr);
    EXPECT_EQ(zolDigestBundleFree(nullptr), nullptr);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    zolFreeCrypto();
    return rc;
}
