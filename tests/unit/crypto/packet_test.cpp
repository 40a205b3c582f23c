// The packet parser on hand-built packets: framing and length checks,
// signature versions and subpackets, key blocks, key ids, names and the
// debug print.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/keyring.h"
#include "core/zolmem.h"
#include "core/zolpgp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each part may be a Bytes value or a braced byte list, so a packet can be written field by field:
// cat({{3}, kTime}) gives 03 5a 00 00 01. An empty part adds nothing.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// High byte first, as the packet format wants it: be16(1024) is 04 00. The casts drop whatever
// lies above 16 bits, so larger values wrap silently.
Bytes be16(size_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A new-format packet with the shortest length form.
Bytes packet(uint8_t tag, const Bytes &body) {
    // Bit 7 marks a packet header and bit 6 the new format; the tag fills the low six bits. Tag 2
    // gives 0xC2, the byte that FramingAndLengths also writes by hand.
    Bytes out = {uint8_t(0xC0 | tag)};
    size_t n = body.size();
    if (n < 192) {
        out.push_back(uint8_t(n));
    } else if (n < 8384) {
        // Two-byte lengths start at 192, so that amount is taken off first: 300 leaves 108 and is
        // written as 192, 108. The largest, 8383, leaves 8191 and becomes 223, 255, which keeps
        // the first byte below the values with another meaning.
        out.push_back(uint8_t(((n - 192) >> 8) + 192));
        out.push_back(uint8_t(n - 192));
    } else {
        // 255 announces a four-byte big-endian length. The 9000-byte user ID in FramingAndLengths
        // takes this path.
        out.push_back(255);
        Bytes l = be32(uint32_t(n));
        out.insert(out.end(), l.begin(), l.end());
    }
    return cat({out, body});
}

// Writes a bit count and then the magnitude. The count is eight for each byte after the first,
// plus the significant bits of the first: 01 00 01 gives 16 + 1 = 17. An empty magnitude gives a
// count of 0. The magnitude should not start with a zero byte, because the bytes are written as
// they are.
Bytes mpi(const Bytes &mag) {
    unsigned bits = 0;
    if (!mag.empty()) {
        bits = unsigned(mag.size() - 1) * 8;
        for (uint8_t b = mag[0]; b; b >>= 1)
            bits++;
    }
    return cat({be16(bits), mag});
}

// The length byte counts the type byte as well as the data, so sub(2, kTime) is 05 02 5a 00 00 01.
// Only this one-byte form is built here, so data must stay below 191 bytes; the five-byte form is
// spelled out in the test that needs it.
Bytes sub(uint8_t type, const Bytes &data) {
    return cat({{uint8_t(data.size() + 1), type}, data});
}

// Eight different bytes, so a test can tell which part of the id was used: Version3Signature
// expects only the last four, 05060708, in the printed name.
const Bytes kKeyId = {1, 2, 3, 4, 5, 6, 7, 8};
// Big-endian seconds since 1970. DebugPrint expects this very value as a date, so changing it
// means changing the strings there too.
const Bytes kTime = {0x5a, 0x00, 0x00, 0x01};

// hashedLen is written as given, while the body always carries five hashed bytes (the type and the
// time). Any value but 5 therefore makes a packet whose length byte contradicts its layout. 0xab
// 0xcd stands where the first two digest bytes belong.
Bytes v3sig(uint8_t hashedLen, uint8_t algo, uint8_t hash, const Bytes &mpis) {
    return packet(PGPTAG_SIGNATURE,
                  cat({{3, hashedLen, PGPSIGTYPE_BINARY}, kTime, kKeyId, {algo, hash, 0xab, 0xcd}, mpis}));
}

// Both area lengths are computed from the areas passed in, so a malformed subpacket stays inside a
// correctly framed area and the error under test is the only one. The hash algorithm is always
// SHA256. Passing empty mpis leaves the signature without a value.
Bytes v4sig(uint8_t type, const Bytes &hashed, const Bytes &unhashed, const Bytes &mpis,
            uint8_t algo = PGPPUBKEYALGO_RSA) {
    return packet(PGPTAG_SIGNATURE, cat({{4, type, algo, PGPHASHALGO_SHA256}, be16(hashed.size()),
                                         hashed, be16(unhashed.size()), unhashed, {0xab, 0xcd}, mpis}));
}

// A version 3 body has two more bytes, the validity period, between the time and the algorithm.
// Any version other than 3 gets the version 4 layout. The exponent is 65537.
Bytes rsaKeyBody(uint8_t version, const Bytes &n) {
    Bytes head = version == 3 ? cat({{3}, kTime, {0, 0}, {PGPPUBKEYALGO_RSA}})
                              : cat({{4}, kTime, {PGPPUBKEYALGO_RSA}});
    return cat({head, mpi(n), mpi({0x01, 0x00, 0x01})});
}

// Every byte has its top bit set, so mpi() counts exactly 8 * n bits and a test can choose a width
// by byte count: 20 bytes are 160 bits, 21 are 168. The pattern starts 80 87 8e 95, which is what
// DebugPrint looks for.
Bytes modulus(size_t n) {
    Bytes m(n);
    for (size_t i = 0; i < n; i++)
        m[i] = uint8_t(0x80 | (i * 7));
    return m;
}

// A well-formed 1024-bit number, but not a signature over anything. It serves for parsing only. It
// must stay below the helpers' constants in this file, since namespace-scope objects are
// initialized in the order they are defined.
const Bytes kRsaSigMpi = mpi(modulus(128));

// Asking for more than there is returns the whole input.
Bytes firstBytes(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

TEST(Packet, FirstByteWithoutBit7LeavesContainerUntouched) {
    Bytes sig = v3sig(5, PGPPUBKEYALGO_RSA, PGPHASHALGO_MD5, kRsaSigMpi);
    // Clearing bit 7 turns 0xC2 into 0x42, which is no packet header in either format.
    sig[0] &= 0x7f;
    pgpDig dig = pgpNewDig();
    EXPECT_EQ(pgpPrtPkts(sig.data(), sig.size(), dig, 0), -1);
    pgpDig_s zero{};
    // Compares the whole structure with a zeroed one, so a refused first byte may leave neither
    // parameters nor allocated values behind.
    EXPECT_EQ(memcmp(dig, &zero, sizeof(zero)), 0);
    pgpFreeDig(dig);
}

TEST(Packet, Version3Signature) {
    pgpDig dig = pgpNewDig();
    // The length byte says 4 where version 3 allows only 5.
    Bytes bad = v3sig(4, PGPPUBKEYALGO_RSA, PGPHASHALGO_MD5, kRsaSigMpi);
    EXPECT_EQ(pgpPrtPkts(bad.data(), bad.size(), dig, 0), -1);
    // Empties the container so that the good signature below can be parsed into the same one.
    pgpCleanDig(dig);

    Bytes sig = v3sig(5, PGPPUBKEYALGO_RSA, PGPHASHALGO_MD5, kRsaSigMpi);
    ASSERT_EQ(pgpPrtPkts(sig.data(), sig.size(), dig, 0), 0);
    pgpDigParams s = &dig->signature;
    EXPECT_EQ(s->tag, PGPTAG_SIGNATURE);
    EXPECT_EQ(s->version, 3);
    EXPECT_EQ(s->hashlen, 5u);
    // The hashed bytes are kept apart from the decoded fields because they also go into the digest
    // when a signature is checked.
    EXPECT_EQ(Bytes(s->hash, s->hash + 5), cat({{PGPSIGTYPE_BINARY}, kTime}));
    EXPECT_EQ(Bytes(s->signid, s->signid + 8), kKeyId);
    EXPECT_EQ(Bytes(s->time, s->time + 4), kTime);
    EXPECT_EQ(s->signhash16[0], 0xab);
    EXPECT_NE(dig->sigdata, nullptr);
    char *id = pgpIdentItem(s);
    EXPECT_STREQ(id, "V3 RSA/MD5 Signature, key ID 05060708");
    zolFree(id);
    id = pgpIdentItem(nullptr);
    EXPECT_STREQ(id, "(none)");
    zolFree(id);
    pgpFreeDig(dig);
}

// A time of 0 means that none was taken, and time and keyid matter only where rc is 0. The
// critical bit is 0x80, so 0x82 is a critical creation time. In the row past its area, the length
// 10 has only five bytes after it. In the row past the body, 04 00 claims 1024 bits, that is 128
// bytes, and two follow.
TEST(Packet, Version4SubpacketsAndSignatureValues) {
    struct Case {
        const char *what;
        Bytes sig;
        int rc;
        uint32_t time;    // expected side time
        bool keyid;       // issuer key id taken
    } cases[] = {
        {"creation time and issuer",
         v4sig(PGPSIGTYPE_BINARY, sub(2, kTime), sub(16, kKeyId), kRsaSigMpi), 0, 0x5a000001, true},
        {"critical creation time is not taken",
         v4sig(PGPSIGTYPE_BINARY, sub(0x82, kTime), {}, kRsaSigMpi), 0, 0, false},
        {"first qualifying subpacket wins, hashed first",
         v4sig(PGPSIGTYPE_BINARY, sub(2, kTime), sub(2, {9, 9, 9, 9}), kRsaSigMpi), 0, 0x5a000001,
         false},
        {"subkey binding signature takes no time",
         v4sig(PGPSIGTYPE_SUBKEY_BINDING, sub(2, kTime), {}, kRsaSigMpi), 0, 0, false},
        {"short creation time", v4sig(PGPSIGTYPE_BINARY, sub(2, {1, 2, 3}), {}, kRsaSigMpi), -1, 0,
         false},
        {"long issuer id", v4sig(PGPSIGTYPE_BINARY, {}, sub(16, cat({kKeyId, {9}})), kRsaSigMpi), -1,
         0, false},
        {"subpacket past its area",
         v4sig(PGPSIGTYPE_BINARY, {10, 2, 1, 2, 3, 4}, {}, kRsaSigMpi), -1, 0, false},
        {"empty subpacket", v4sig(PGPSIGTYPE_BINARY, {0}, {}, kRsaSigMpi), -1, 0, false},
        {"5-byte subpacket length", v4sig(PGPSIGTYPE_BINARY, cat({{255}, be32(5), {2}, kTime}), {},
                                          kRsaSigMpi), 0, 0x5a000001, false},
        {"5-byte subpacket length cut", v4sig(PGPSIGTYPE_BINARY, {255, 0, 0}, {}, kRsaSigMpi), -1, 0,
         false},
        {"no signature MPI", v4sig(PGPSIGTYPE_BINARY, {}, {}, {}), -1, 0, false},
        {"MPI past the body", v4sig(PGPSIGTYPE_BINARY, {}, {}, {0x04, 0x00, 1, 2}), -1, 0, false},
        {"DSA pair", v4sig(PGPSIGTYPE_BINARY, {}, {}, cat({mpi(modulus(20)), mpi({5})}),
                           PGPPUBKEYALGO_DSA), 0, 0, false},
        {"DSA r over 160 bits", v4sig(PGPSIGTYPE_BINARY, {}, {}, cat({mpi(modulus(21)), mpi({5})}),
                                      PGPPUBKEYALGO_DSA), -1, 0, false},
        {"DSA without s", v4sig(PGPSIGTYPE_BINARY, {}, {}, mpi(modulus(20)), PGPPUBKEYALGO_DSA), -1,
         0, false},
        // Keys with a 224 or 256-bit subprime certify themselves with wider
        // r and s; only document signatures must fit 160 bits.
        {"DSA r and s over 160 bits in a certification",
         v4sig(PGPSIGTYPE_POSITIVE_CERT, {}, {}, cat({mpi(modulus(28)), mpi(modulus(32))}),
               PGPPUBKEYALGO_DSA), 0, 0, false},
    };
    for (const Case &c : cases) {
        // A fresh container for each case, so a time or key id from one row cannot satisfy the
        // next.
        pgpDig dig = pgpNewDig();
        EXPECT_EQ(pgpPrtPkts(c.sig.data(), c.sig.size(), dig, 0), c.rc) << c.what;
        if (c.rc == 0) {
            pgpDigParams s = &dig->signature;
            EXPECT_EQ(s->version, 4) << c.what;
            // Puts the four stored big-endian bytes back into one number; a time never set reads
            // as 0.
            uint32_t t = uint32_t(s->time[0]) << 24 | s->time[1] << 16 | s->time[2] << 8 | s->time[3];
            EXPECT_EQ(t, c.time) << c.what;
            // Compares two truths: whether the stored id equals the issuer's, and whether the row
            // expects it to. A row without an issuer must therefore not end up with this id.
            EXPECT_EQ(Bytes(s->signid, s->signid + 8) == kKeyId, c.keyid) << c.what;
            // Binary signatures carry their value; others do not.
            EXPECT_EQ(dig->sigdata != nullptr, s->sigtype == PGPSIGTYPE_BINARY) << c.what;
        }
        pgpFreeDig(dig);
    }
}

TEST(Packet, FramingAndLengths) {
    Bytes sig = v4sig(PGPSIGTYPE_BINARY, sub(2, kTime), sub(16, kKeyId), kRsaSigMpi);
    // Two bytes are dropped because the header is one tag byte and one length byte. That holds
    // only while the body is under 192 bytes; here it is 156, of which the MPI takes 130. A larger
    // signature value would need a longer header skipped.
    Bytes body(sig.begin() + 2, sig.end());
    // Old format, 4-byte length field.
    Bytes oldFormat = cat({{0x8A}, be32(uint32_t(body.size())), body});
    // In an old-format header the tag sits in bits 5 to 2 and the length type in the low two: 0x8A
    // is tag 2 with a four-byte length, 0x8B the same tag with type 3. The length 0xFFFFFFFA is
    // chosen because adding the six header bytes gives exactly 2^32, which is 0 in 32-bit
    // arithmetic and would pass a careless bounds check.
    struct Case {
        const char *what;
        Bytes pkts;
        int rc;
    } cases[] = {
        {"new format", sig, 0},
        {"old format", oldFormat, 0},
        {"two-byte length", packet(PGPTAG_USER_ID, Bytes(300, 'u')), 0},
        {"five-byte length", packet(PGPTAG_USER_ID, Bytes(9000, 'u')), 0},
        {"length over the data", cat({{0xC2, uint8_t(body.size() + 1)}, body}), -1},
        {"length byte missing", {0xC2}, -1},
        {"second length byte missing", {0xC2, 200}, -1},
        {"five-byte length cut", {0xC2, 255, 0, 0}, -1},
        {"five-byte length near 2^32", cat({{0xC2, 255}, be32(0xFFFFFFFF), body}), -1},
        {"five-byte length wraps with the header", cat({{0xC2, 255}, be32(0xFFFFFFFA), body}), -1},
        {"old-format length near 2^32", cat({{0x8A}, be32(0xFFFFFFFF), body}), -1},
        {"old-format length field cut", {0x8A, 0, 0}, -1},
        // Length type 3: an 8-byte field, of which only the first 4 bytes
        // count; the other 4 are skipped, whatever they hold.
        {"old format, 8-byte length field", cat({{0x8B}, be32(uint32_t(body.size())), be32(0xDEADBEEF), body}), 0},
        {"8-byte length field over the data", cat({{0x8B}, be32(uint32_t(body.size() + 1)), be32(0), body}), -1},
        {"8-byte length field cut", {0x8B, 0, 0, 0, 1, 0, 0, 0}, -1},
        // MPIs claiming more bytes than the packet holds.
        {"RSA signature MPI one byte past the packet",
         v4sig(PGPSIGTYPE_BINARY, sub(2, kTime), {}, cat({be16(129 * 8), modulus(128)})), -1},
        {"RSA signature MPI two bytes past the packet",
         v4sig(PGPSIGTYPE_BINARY, sub(2, kTime), {}, cat({be16(130 * 8), modulus(128)})), -1},
        {"DSA signature s one byte past the packet",
         v4sig(PGPSIGTYPE_BINARY, sub(2, kTime), {}, cat({mpi(modulus(20)), be16(19 * 8), modulus(18)}),
               PGPPUBKEYALGO_DSA), -1},
        {"RSA key exponent two bytes past the packet",
         packet(PGPTAG_PUBLIC_KEY, cat({{4}, kTime, {PGPPUBKEYALGO_RSA}, mpi(modulus(64)), be16(3 * 8), {0x01}})), -1},
        {"version 3 key with a short body", packet(PGPTAG_PUBLIC_KEY, {3, 0x5a, 0, 0, 1}), -1},
        {"version 3 key cut in its modulus",
         packet(PGPTAG_PUBLIC_KEY, firstBytes(rsaKeyBody(3, modulus(64)), 20)), -1},
        {"hashed area past the body",
         packet(PGPTAG_SIGNATURE, {4, 0, 1, 8, 0xFF, 0xFF, 1, 2}), -1},
        {"unhashed length missing", packet(PGPTAG_SIGNATURE, {4, 0, 1, 8, 0, 0}), -1},
        {"hash prefix missing", packet(PGPTAG_SIGNATURE, {4, 0, 1, 8, 0, 0, 0, 0, 0xab}), -1},
        {"short version 3 body", packet(PGPTAG_SIGNATURE, {3, 5, 0, 1, 2}), -1},
        {"version 5 signature", packet(PGPTAG_SIGNATURE, {5, 0, 1, 8}), -1},
        {"empty signature body", packet(PGPTAG_SIGNATURE, {}), -1},
        {"trailing garbage after a signature", cat({sig, {0x01}}), -1},
        {"nothing at all", {}, 0},
    };
    for (const Case &c : cases) {
        // Each input is parsed with a container and again without one, since the result must not
        // depend on whether values are being stored.
        pgpDig dig = pgpNewDig();
        EXPECT_EQ(pgpPrtPkts(c.pkts.data(), c.pkts.size(), dig, 0), c.rc) << c.what;
        pgpFreeDig(dig);
        // Without a container the framing is the same.
        EXPECT_EQ(pgpPrtPkts(c.pkts.data(), c.pkts.size(), nullptr, 0), c.rc)
            << c.what;
    }
    // Every cut of a valid signature is refused.
    for (size_t n = 1; n < sig.size(); n++) {
        // The cuts start at one byte, because no bytes at all is accepted, as the last row above
        // shows. They reach every boundary: header, subpacket areas, hash prefix and the MPI.
        pgpDig dig = pgpNewDig();
        EXPECT_EQ(pgpPrtPkts(sig.data(), n, dig, 0), -1) << n;
        pgpFreeDig(dig);
    }
}

TEST(Packet, KeyBlocks) {
    Bytes keyPkt = packet(PGPTAG_PUBLIC_KEY, rsaKeyBody(4, modulus(128)));
    Bytes uid = packet(PGPTAG_USER_ID, {'Z', 'o', 'l', ' ', '<', 'z', '@', 'x', '>'});
    // Differs from kTime, the creation time inside the key packet, so the result shows which of
    // the two was kept.
    const Bytes selfTime = {0x60, 0, 0, 2};
    // The subkey has a shorter modulus and so a different key id, which lets the id check below
    // notice if the subkey's parameters replaced the primary key's.
    Bytes subkey = packet(PGPTAG_PUBLIC_SUBKEY, rsaKeyBody(4, modulus(64)));
    uint8_t keyid[8];
    // The reference id comes from the key packet alone; the parsed blocks must arrive at the same
    // one.
    ASSERT_EQ(pgpPubkeyFingerprint(keyPkt.data(), keyPkt.size(), keyid), 0);
    struct Case {
        const char *what;
        Bytes block;
        Bytes time;
    } cases[] = {
        {"positive certification sets the time",
         cat({keyPkt, uid, v4sig(PGPSIGTYPE_POSITIVE_CERT, sub(2, selfTime), {}, kRsaSigMpi), subkey}),
         selfTime},
        {"generic certification keeps the key's time",
         cat({keyPkt, uid, v4sig(PGPSIGTYPE_GENERIC_CERT, sub(2, selfTime), {}, kRsaSigMpi)}), kTime},
        {"casual certification keeps the key's time",
         cat({keyPkt, subkey, uid, v4sig(PGPSIGTYPE_CASUAL_CERT, sub(2, selfTime), {}, kRsaSigMpi)}),
         kTime},
    };
    for (const Case &c : cases) {
        pgpDig dig = pgpNewDig();
        ASSERT_EQ(pgpPrtPkts(c.block.data(), c.block.size(), dig, 0), 0) << c.what;
        pgpDigParams k = &dig->pubkey;
        EXPECT_EQ(k->tag, PGPTAG_PUBLIC_KEY);
        EXPECT_EQ(k->version, 4);
        EXPECT_EQ(k->pubkey_algo, PGPPUBKEYALGO_RSA);
        EXPECT_EQ(memcmp(k->signid, keyid, 8), 0) << c.what;
        // The packet holds no terminating zero, so the parser has to add one for this to be a C
        // string.
        EXPECT_STREQ(k->userid, "Zol <z@x>");
        EXPECT_EQ(Bytes(k->time, k->time + 4), c.time) << c.what;
        EXPECT_NE(dig->keydata, nullptr);
        // Signatures inside a key block never become the signature value.
        EXPECT_EQ(dig->sigdata, nullptr);
        // Version 0 is the value of an untouched container: the certification was read for its
        // time, but its parameters were not stored as the signature's.
        EXPECT_EQ(dig->signature.version, 0);
        pgpFreeDig(dig);
    }

    // The key objects: a key without user id, or one that does not parse,
    // gives no parameters.
    EXPECT_EQ(zolPubkeyNew(keyPkt.data(), 0), nullptr);
    EXPECT_EQ(zolPubkeyNew(nullptr, 10), nullptr);
    Bytes noUid = keyPkt;
    // The added header promises five bytes and only one follows, so the block fails as a whole
    // although its first packet is intact.
    Bytes broken = cat({keyPkt, uid, {0xC2, 0x05, 4}});
    Bytes good = cat({keyPkt, uid});
    // Iterating over pointers lets the checks below recognize the case by its address.
    for (const Bytes *b : {&noUid, &broken, &good}) {
        zolPubkey key = zolPubkeyNew(b->data(), b->size());
        ASSERT_NE(key, nullptr);
        pgpDig dig = zolPubkeyDig(key);
        EXPECT_EQ(dig != nullptr, b == &good);
        // dig is null for two of the three keys, so this also relies on pgpFreeDig accepting null.
        pgpFreeDig(dig);

        // In a keyring, only a key that parses answers for its id.
        zolKeyring ring = zolKeyringNew();
        // Adding succeeds even for the broken block, since the id can be taken from the first
        // packet. The damage shows only at look-up.
        ASSERT_EQ(zolKeyringAddKey(ring, key), 0);
        dig = pgpNewDig();
        // The look-up goes by signer id and algorithm, so setting these two replaces parsing a
        // real signature.
        memcpy(dig->signature.signid, keyid, 8);
        dig->signature.pubkey_algo = PGPPUBKEYALGO_RSA;
        // The key without user id is found here although zolPubkeyDig refused it above: a user id
        // is needed for the key's parameters, not for checking signatures.
        EXPECT_EQ(zolKeyringLookup(ring, dig), b == &broken ? ZOLRC_NOKEY : ZOLRC_OK);
        pgpFreeDig(dig);
        zolKeyringFree(ring);
        zolPubkeyFree(key);
    }
}

TEST(Packet, KeyIds) {
    Bytes v3 = packet(PGPTAG_PUBLIC_KEY, rsaKeyBody(3, modulus(64)));
    uint8_t id[8] = {0};
    ASSERT_EQ(pgpPubkeyFingerprint(v3.data(), v3.size(), id), 0);
    Bytes m = modulus(64);
    // A version 3 RSA key id is simply the low eight bytes of the modulus, with no digest
    // involved.
    EXPECT_EQ(Bytes(id, id + 8), Bytes(m.end() - 8, m.end()));

    // An old-format key packet with the 8-byte length field (type 3) has
    // the key id of the same body framed the usual way.
    Bytes body4 = rsaKeyBody(4, modulus(128));
    Bytes usual = packet(PGPTAG_PUBLIC_KEY, body4);
    // 0x9B is tag 6 in the old format with length type 3. The second four length bytes are all
    // ones, so an id that took them into account would come out different.
    Bytes type3 = cat({{0x9B}, be32(uint32_t(body4.size())), be32(0xFFFFFFFF), body4});
    // The two buffers start out different, so the comparison cannot succeed merely because neither
    // was written.
    uint8_t idUsual[8] = {0}, idType3[8] = {1};
    ASSERT_EQ(pgpPubkeyFingerprint(usual.data(), usual.size(), idUsual), 0);
    ASSERT_EQ(pgpPubkeyFingerprint(type3.data(), type3.size(), idType3), 0);
    EXPECT_EQ(memcmp(idUsual, idType3, 8), 0);

    // A recognizable pattern: on failure the caller's buffer must keep its old contents, with no
    // partial id written.
    uint8_t untouched[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    struct Case {
        const char *what;
        Bytes pkt;
    } bad[] = {
        {"version 3 modulus under 8 bytes", packet(PGPTAG_PUBLIC_KEY, rsaKeyBody(3, modulus(7)))},
        {"version 3 DSA", packet(PGPTAG_PUBLIC_KEY, cat({{3}, kTime, {0, 0, PGPPUBKEYALGO_DSA}}))},
        {"version 4 MPI past the body",
         packet(PGPTAG_PUBLIC_KEY, cat({{4}, kTime, {PGPPUBKEYALGO_RSA, 0x08, 0x00, 1}}))},
        {"version 5", packet(PGPTAG_PUBLIC_KEY, cat({{5}, kTime, {PGPPUBKEYALGO_RSA}}))},
        {"short body", packet(PGPTAG_PUBLIC_KEY, {4, 1})},
        {"version 3 short body", packet(PGPTAG_PUBLIC_KEY, {3, 0x5a, 0, 0, 1})},
        {"version 3 modulus past the body",
         packet(PGPTAG_PUBLIC_KEY, cat({{3}, kTime, {0, 0, PGPPUBKEYALGO_RSA}, be16(65 * 8), modulus(64)}))},
        {"version 4 exponent one byte past the body",
         packet(PGPTAG_PUBLIC_KEY, cat({{4}, kTime, {PGPPUBKEYALGO_RSA}, mpi(modulus(64)), be16(2 * 8), {0x01}}))},
        {"8-byte length field over the data",
         cat({{0x9B}, be32(uint32_t(rsaKeyBody(4, modulus(64)).size() + 1)), be32(0), rsaKeyBody(4, modulus(64))})},
        {"empty", {}},
    };
    // Every refused packet is tried twice, directly and through a keyring, where a key without an
    // id could never be looked up.
    for (const Case &c : bad) {
        uint8_t out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(pgpPubkeyFingerprint(c.pkt.data(), c.pkt.size(), out), -1) << c.what;
        EXPECT_EQ(memcmp(out, untouched, 8), 0) << c.what;
        // A key without id is kept out of the keyring.
        zolPubkey key = zolPubkeyNew(c.pkt.data(), c.pkt.size());
        zolKeyring ring = zolKeyringNew();
        // For the empty packet zolPubkeyNew gives null, so that row checks that the keyring
        // refuses a null key, and the free below that null is accepted.
        EXPECT_EQ(zolKeyringAddKey(ring, key), -1) << c.what;
        zolKeyringFree(ring);
        zolPubkeyFree(key);
    }
}

TEST(Packet, KeyringOrderAndDuplicates) {
    // Keys with ids in descending order, and a second key of an id held.
    std::vector<Bytes> pkts;
    for (int i = 0; i < 5; i++) {
        Bytes m = modulus(64);
        // Only the last modulus byte varies, and with it the last byte of the version 3 id: 50,
        // 49, 48, 47, 46. The keys thus arrive in the reverse of ascending order, and the look-ups
        // must still find all five.
        m[63] = uint8_t(50 - i);
        pkts.push_back(packet(PGPTAG_PUBLIC_KEY, rsaKeyBody(3, m)));
    }
    zolKeyring ring = zolKeyringNew();
    for (const Bytes &p : pkts) {
        zolPubkey key = zolPubkeyNew(p.data(), p.size());
        EXPECT_EQ(zolKeyringAddKey(ring, key), 0);
        // The caller gives up its key at once, so the look-ups further down work only if the
        // keyring holds a reference of its own.
        zolPubkeyFree(key);
    }
    // Same key packet, hence the same id, but with a user ID added. That makes it possible to tell
    // later which of the two the keyring kept.
    Bytes again = cat({pkts[2], packet(PGPTAG_USER_ID, {'x'})});
    zolPubkey dup = zolPubkeyNew(again.data(), again.size());
    // A duplicate is reported as 1, distinct from 0 for added and -1 for refused.
    EXPECT_EQ(zolKeyringAddKey(ring, dup), 1);
    EXPECT_EQ(zolKeyringAddKey(nullptr, dup), -1);
    EXPECT_EQ(zolKeyringAddKey(ring, nullptr), -1);
    zolPubkeyFree(dup);

    for (const Bytes &p : pkts) {
        pgpDig dig = pgpNewDig();
        uint8_t id[8];
        pgpPubkeyFingerprint(p.data(), p.size(), id);
        memcpy(dig->signature.signid, id, 8);
        dig->signature.pubkey_algo = PGPPUBKEYALGO_RSA;
        EXPECT_EQ(zolKeyringLookup(ring, dig), ZOLRC_OK);
        // The first key of that id stayed: no user id was parsed.
        EXPECT_EQ(dig->pubkey.userid, nullptr);
        pgpFreeDig(dig);
    }
    // Shared references: the keyring lives on until the last free.
    zolKeyring link = zolKeyringLink(ring);
    // Frees return null whether or not references remain, so the return value does not tell if the
    // keyring is gone. From here on only link may be used.
    EXPECT_EQ(zolKeyringFree(ring), nullptr);
    pgpDig dig = pgpNewDig();
    EXPECT_EQ(zolKeyringLookup(link, dig), ZOLRC_NOKEY); // zero signer id
    pgpFreeDig(dig);
    EXPECT_EQ(zolKeyringFree(link), nullptr);
}

// A value missing from a known table still yields a printable fallback text, while an unknown
// table number yields null. Callers passing a computed table number have to expect the latter.
TEST(Packet, ValueNames) {
    struct Case {
        int table, val;
        const char *name;
    } cases[] = {
        {PGPVAL_TAG, 19, "Manipulaion detection code packet"},
        {PGPVAL_TAG, 15, "Unknown packet tag"},
        {PGPVAL_ARMORBLOCK, 2, "PUBLIC KEY BLOCK"},
        {PGPVAL_ARMORKEY, 4, "Hash: "},
        {PGPVAL_SIGTYPE, 19, "Positive certification of a User ID and Public Key"},
        {PGPVAL_SUBTYPE, 105, "internal subpkt type 105"},
        {PGPVAL_SUBTYPE, 33, "Unknown signature subkey type"},
        {PGPVAL_PUBKEYALGO, 21, "Diffie-Hellman (X9.42)"},
        {PGPVAL_SYMKEYALGO, 110, "no encryption"},
        {PGPVAL_COMPRESSALGO, 3, "BZIP2"},
        {PGPVAL_HASHALGO, 7, "HAVAL-5-160"},
        {PGPVAL_HASHALGO, 11, "Unknown hash algorithm"},
        {PGPVAL_SERVERPREFS, 128, "No-modify"},
        {PGPVAL_SERVERPREFS, -1, "Unknown key server preference"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(pgpValString(c.table, c.val), c.name);
    EXPECT_EQ(pgpValString(0, 1), nullptr);
    EXPECT_EQ(pgpValString(11, 1), nullptr);
    // The first byte is zero, so the length is passed explicitly instead of being found by string
    // functions. The result belongs to the caller, who releases it with zolFree.
    char *h = pgpHexStr(reinterpret_cast<const uint8_t *>("\x00\x9f\xff"), 3);
    EXPECT_STREQ(h, "009fff");
    zolFree(h);
}

TEST(Packet, DebugPrint) {
    // Each packet is there for one form of output: a 128-bit modulus short enough to compare in
    // full, a comment with an unprintable byte that appears as hexadecimal 01, and subpacket type
    // 0x9b, which is key flags (27) with the critical bit.
    Bytes block = cat({packet(PGPTAG_PUBLIC_KEY, rsaKeyBody(4, modulus(16))),
                       packet(PGPTAG_USER_ID, {'Z'}), packet(PGPTAG_COMMENT, {'h', 'i', 0x01}),
                       v4sig(PGPSIGTYPE_POSITIVE_CERT, cat({sub(2, kTime), sub(0x9b, {3})}),
                             sub(16, kKeyId), kRsaSigMpi)});
    testing::internal::CaptureStderr();
    // No container is passed, so printing has to work without any place to store values.
    EXPECT_EQ(pgpPrtPkts(block.data(), block.size(), nullptr, 1), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // Each line is searched for by itself, so neither the order nor any further output is checked.
    // The date is 0x5a000001 in UTC.
    for (const char *want : {
             "V4 Public Key(6) RSA(1) Mon Nov  6 06:24:01 2017(0x5a000001)\n",
             "    n =[ 128]: 80878e959ca3aab1b8bfc6cdd4dbe2e9\n",
             "User ID(13) \"Z\"\n",
             "Comment(61) hi 01\n",
             "V4 Signature(2) RSA(1) SHA256(8) Positive certification of a User ID and Public Key(19)\n",
             "    signature creation time(2) Mon Nov  6 06:24:01 2017(0x5a000001)\n",
             "    key flags(27) *CRITICAL* 03\n",
             "    issuer key ID(16) 0102030405060708\n",
             " signhash16 abcd\n",
         })
        EXPECT_NE(err.find(want), std::string::npos) << want << "\n--- got\n" << err;
    // Printing is off again with the next call.
    testing::internal::CaptureStderr();
    // The same block parsed with the print argument at 0 must be silent, which shows that the
    // earlier 1 did not stick.
    EXPECT_EQ(pgpPrtPkts(block.data(), block.size(), nullptr, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The result is kept so that the library can be shut down after the last test has released its
    // objects and before the process returns it.
    int rc = RUN_ALL_TESTS();
    zolFreeCrypto();
    return rc;
}
