// Names of OpenPGP values, hexadecimal text and the identification text of
// a parsed packet.
#include <cstdio>
#include <cstring>

#include "core/zolintl.h"
#include "core/zolmem.h"
#include "core/zolpgp.h"
#include "core/zolstring.h"

namespace {

// One value and its text. The value -1 is reserved for the closing row, so it can't name a real
// entry.
struct ValRow {
    int val;
    const char *name;
};

// Each table ends with the row of value -1 holding the text for any value
// not in it. The texts are shown to users and printed in query output as
// they stand.
const ValRow kTags[] = {
    {1, "Public-Key Encrypted Session Key"},
    {2, "Signature"},
    {3, "Symmetric-Key Encrypted Session Key"},
    {4, "One-Pass Signature"},
    {5, "Secret Key"},
    {6, "Public Key"},
    {7, "Secret Subkey"},
    {8, "Compressed Data"},
    {9, "Symmetrically Encrypted Data"},
    {10, "Marker"},
    {11, "Literal Data"},
    {12, "Trust"},
    {13, "User ID"},
    {14, "Public Subkey"},
    {16, "Comment (from OpenPGP draft)"},
    {17, "PGP's photo ID"},
    {18, "Integrity protected encrypted data"},
    {19, "Manipulaion detection code packet"},
    {60, "Private #60"},
    {61, "Comment"},
    {62, "Private #62"},
    {63, "Control (GPG)"},
    {-1, "Unknown packet tag"},
};

const ValRow kArmorBlocks[] = {
    {1, "MESSAGE"},
    {2, "PUBLIC KEY BLOCK"},
    {3, "SIGNATURE"},
    {4, "SIGNED MESSAGE"},
    {5, "ARMORED FILE"},
    {6, "PRIVATE KEY BLOCK"},
    {7, "SECRET KEY BLOCK"},
    {-1, "Unknown armor block"},
};

// The colon and the space belong to the text, so a value can follow it directly.
const ValRow kArmorKeys[] = {
    {1, "Version: "},
    {2, "Comment: "},
    {3, "MessageID: "},
    {4, "Hash: "},
    {5, "Charset: "},
    {-1, "Unknown armor key"},
};

// The values are in decimal: 16 to 19 are 0x10 to 0x13, 24 is 0x18 and 48 is 0x30.
const ValRow kSigTypes[] = {
    {0, "Binary document signature"},
    {1, "Text document signature"},
    {2, "Standalone signature"},
    {16, "Generic certification of a User ID and Public Key"},
    {17, "Persona certification of a User ID and Public Key"},
    {18, "Casual certification of a User ID and Public Key"},
    {19, "Positive certification of a User ID and Public Key"},
    {24, "Subkey Binding Signature"},
    {31, "Signature directly on a key"},
    {32, "Key revocation signature"},
    {40, "Subkey revocation signature"},
    {48, "Certification revocation signature"},
    {64, "Timestamp signature"},
    {-1, "Unknown signature type"},
};

// Gaps are normal in these tables: a value without a row, such as 8 here, gets the text of the
// closing row.
const ValRow kSubTypes[] = {
    {2, "signature creation time"},
    {3, "signature expiration time"},
    {4, "exportable certification"},
    {5, "trust signature"},
    {6, "regular expression"},
    {7, "revocable"},
    {9, "key expiration time"},
    {10, "additional recipient request"},
    {11, "preferred symmetric algorithms"},
    {12, "revocation key"},
    {16, "issuer key ID"},
    {20, "notation data"},
    {21, "preferred hash algorithms"},
    {22, "preferred compression algorithms"},
    {23, "key server preferences"},
    {24, "preferred key server"},
    {25, "primary user id"},
    {26, "policy URL"},
    {27, "key flags"},
    {28, "signer's user id"},
    {29, "reason for revocation"},
    {30, "features"},
    {32, "embedded signature"},
    {100, "internal subpkt type 100"},
    {101, "internal subpkt type 101"},
    {102, "internal subpkt type 102"},
    {103, "internal subpkt type 103"},
    {104, "internal subpkt type 104"},
    {105, "internal subpkt type 105"},
    {106, "internal subpkt type 106"},
    {107, "internal subpkt type 107"},
    {108, "internal subpkt type 108"},
    {109, "internal subpkt type 109"},
    {110, "internal subpkt type 110"},
    {-1, "Unknown signature subkey type"},
};

const ValRow kPubkeyAlgos[] = {
    {1, "RSA"},
    {2, "RSA(Encrypt-Only)"},
    {3, "RSA(Sign-Only)"},
    {16, "Elgamal(Encrypt-Only)"},
    {17, "DSA"},
    {18, "Elliptic Curve"},
    {19, "ECDSA"},
    {20, "Elgamal"},
    {21, "Diffie-Hellman (X9.42)"},
    {-1, "Unknown public key algorithm"},
};

// Zero is a real value here, as it is for signature types and compression, so a zero could not
// mark the end of a table.
const ValRow kSymkeyAlgos[] = {
    {0, "Plaintext"},
    {1, "IDEA"},
    {2, "3DES"},
    {3, "CAST5"},
    {4, "BLOWFISH"},
    {5, "SAFER"},
    {6, "DES/SK"},
    {7, "AES(128-bit key)"},
    {8, "AES(192-bit key)"},
    {9, "AES(256-bit key)"},
    {10, "TWOFISH(256-bit key)"},
    {110, "no encryption"},
    {-1, "Unknown symmetric key algorithm"},
};

const ValRow kCompressAlgos[] = {
    {0, "Uncompressed"},
    {1, "ZIP"},
    {2, "ZLIB"},
    {3, "BZIP2"},
    {-1, "Unknown compression algorithm"},
};

const ValRow kHashAlgos[] = {
    {1, "MD5"},
    {2, "SHA1"},
    {3, "RIPEMD160"},
    {5, "MD2"},
    {6, "TIGER192"},
    {7, "HAVAL-5-160"},
    {8, "SHA256"},
    {9, "SHA384"},
    {10, "SHA512"},
    {-1, "Unknown hash algorithm"},
};

// The value is matched as a whole number, not bit by bit: 128 finds its row, while 129 gets the
// unknown text.
const ValRow kServerPrefs[] = {
    {128, "No-modify"},
    {-1, "Unknown key server preference"},
};

// Indexed directly by the PGPVAL_ constants, so the order must follow them. Slot 0 holds no table.
// A table added at the end also needs the upper bound in pgpValString raised, or it can't be
// reached.
const ValRow *const kTables[] = {
    nullptr,    kTags,         kArmorBlocks,   kArmorKeys, kSigTypes,   kSubTypes,
    kPubkeyAlgos, kSymkeyAlgos, kCompressAlgos, kHashAlgos, kServerPrefs,
};

} // namespace

// Scans the chosen table from the top. For hash value 8 it stops at "SHA256"; for 4, which has no
// row, it runs to the closing row and gives "Unknown hash algorithm". The result points to
// constant text and must not be freed.
const char *pgpValString(int table, int val) {
    // An unknown table gives null, unlike an unknown value, which still gives a text. The test
    // also keeps the index inside kTables and off its null slot.
    if (table < PGPVAL_TAG || table > PGPVAL_SERVERPREFS)
        return nullptr;
    const ValRow *row = kTables[table];
    for (; row->val != -1; row++) {
        if (row->val == val)
            break;
    }
    // The loop ends either on the match or on the closing row, so one return serves both cases.
    return row->name;
}

// Writes two lowercase digits per byte, high half first: the bytes 0x0a 0xff become "0aff" in a
// block of 5. The caller owns the block and releases it with zolFree. A count of zero gives an
// empty string.
char *pgpHexStr(const uint8_t *p, size_t count) {
    static const char hex[] = "0123456789abcdef";
    char *out = static_cast<char *>(zolMalloc(2 * count + 1));
    char *t = out;
    // A null p stops the loop at once, so the result is an empty string whatever the count.
    for (size_t i = 0; i < count && p; i++) {
        *t++ = hex[p[i] >> 4];
        *t++ = hex[p[i] & 0x0f];
    }
    *t = '\0';
    return out;
}

// Builds the one-line description of a signature or key. Both paths return an allocated string,
// even the one for null, so the caller can release the result the same way each time.
char *pgpIdentItem(pgpDigParams digp) {
    if (!digp)
        return zolStrdup(_("(none)"));
    // The id has 8 bytes; its last 4 give the short form of 8 hexadecimal digits.
    char *keyid = pgpHexStr(digp->signid + 4, 4);
    char *id = nullptr;
    zolAsprintf(&id, _("V%d %s/%s %s, key ID %s"), digp->version,
                pgpValString(PGPVAL_PUBKEYALGO, digp->pubkey_algo),
                pgpValString(PGPVAL_HASHALGO, digp->hash_algo), pgpValString(PGPVAL_TAG, digp->tag),
                keyid);
    // Only the key id text was allocated; the names from pgpValString are constants.
    zolFree(keyid);
    return id;
}
