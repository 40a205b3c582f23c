// OpenPGP material of packages and key files: signature and public-key
// packets parsed into a parameter container, key ids, signature
// verification, ASCII armor and the names of OpenPGP values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/digest.h"
#include "core/zolresult.h"

// Packet tags (value table 1).
enum pgpTag_e {
    PGPTAG_PUBLIC_SESSION_KEY = 1,
    PGPTAG_SIGNATURE = 2,
    PGPTAG_SYMMETRIC_SESSION_KEY = 3,
    PGPTAG_ONEPASS_SIGNATURE = 4,
    PGPTAG_SECRET_KEY = 5,
    PGPTAG_PUBLIC_KEY = 6,
    PGPTAG_SECRET_SUBKEY = 7,
    PGPTAG_COMPRESSED_DATA = 8,
    PGPTAG_SYMMETRIC_DATA = 9,
    PGPTAG_MARKER = 10,
    PGPTAG_LITERAL_DATA = 11,
    PGPTAG_TRUST = 12,
    PGPTAG_USER_ID = 13,
    PGPTAG_PUBLIC_SUBKEY = 14,
    PGPTAG_COMMENT_OLD = 16,
    PGPTAG_PHOTOID = 17,
    PGPTAG_ENCRYPTED_MDC = 18,
    PGPTAG_MDC = 19,
    PGPTAG_PRIVATE_60 = 60,
    PGPTAG_COMMENT = 61,
    PGPTAG_PRIVATE_62 = 62,
    PGPTAG_CONTROL = 63,
};

// Public-key algorithms (value table 6).
enum pgpPubkeyAlgo_e {
    PGPPUBKEYALGO_RSA = 1,
    PGPPUBKEYALGO_RSA_ENCRYPT = 2,
    PGPPUBKEYALGO_RSA_SIGN = 3,
    PGPPUBKEYALGO_ELGAMAL_ENCRYPT = 16,
    PGPPUBKEYALGO_DSA = 17,
    PGPPUBKEYALGO_EC = 18,
    PGPPUBKEYALGO_ECDSA = 19,
    PGPPUBKEYALGO_ELGAMAL = 20,
    PGPPUBKEYALGO_DH = 21,
};

// Signature types (value table 4).
enum pgpSigType_e {
    PGPSIGTYPE_BINARY = 0,
    PGPSIGTYPE_TEXT = 1,
    PGPSIGTYPE_STANDALONE = 2,
    PGPSIGTYPE_GENERIC_CERT = 16,
    PGPSIGTYPE_PERSONA_CERT = 17,
    PGPSIGTYPE_CASUAL_CERT = 18,
    PGPSIGTYPE_POSITIVE_CERT = 19,
    PGPSIGTYPE_SUBKEY_BINDING = 24,
    PGPSIGTYPE_SIGNED_KEY = 31,
    PGPSIGTYPE_KEY_REVOKE = 32,
    PGPSIGTYPE_SUBKEY_REVOKE = 40,
    PGPSIGTYPE_CERT_REVOKE = 48,
    PGPSIGTYPE_TIMESTAMP = 64,
};

// Armor block kinds (value table 2).
enum pgpArmor_e {
    PGPARMOR_MESSAGE = 1,
    PGPARMOR_PUBKEY = 2,
    PGPARMOR_SIGNATURE = 3,
    PGPARMOR_SIGNED_MESSAGE = 4,
    PGPARMOR_FILE = 5,
    PGPARMOR_PRIVKEY = 6,
    PGPARMOR_SECKEY = 7,
};

// Results of the armor decoder.
enum pgpArmorResult_e {
    PGPARMOR_ERR_CRC_CHECK = -7,
    PGPARMOR_ERR_BODY_DECODE = -6,
    PGPARMOR_ERR_CRC_DECODE = -5,
    PGPARMOR_ERR_NO_END_PGP = -4,
    PGPARMOR_ERR_UNKNOWN_ARMOR_TYPE = -2,
    PGPARMOR_ERROR = -1,
    PGPARMOR_NONE = 0,
    PGPARMOR_PUBKEY_BLOCK = 2,
};

// The value tables, by number, for pgpValString.
enum pgpValTable_e {
    PGPVAL_TAG = 1,
    PGPVAL_ARMORBLOCK = 2,
    PGPVAL_ARMORKEY = 3,
    PGPVAL_SIGTYPE = 4,
    PGPVAL_SUBTYPE = 5,
    PGPVAL_PUBKEYALGO = 6,
    PGPVAL_SYMKEYALGO = 7,
    PGPVAL_COMPRESSALGO = 8,
    PGPVAL_HASHALGO = 9,
    PGPVAL_SERVERPREFS = 10,
};

// Saved flags of pgpDigParams.
enum {
    PGPDIG_SAVED_TIME = 1,
    PGPDIG_SAVED_ID = 2,
};

// The parameters of one side (signature or public key) of a container.
struct pgpDigParams_s {
    char *userid;          // body of the last user-id packet, NUL-terminated, or NULL
    uint8_t *hash;         // the signature's hashed material, or NULL
    uint8_t tag;           // tag of the first packet of the parse that filled this side
    uint8_t version;       // 3 or 4
    uint8_t time[4];       // creation time, big-endian seconds since 1970
    uint8_t pubkey_algo;   // value table 6
    uint8_t hash_algo;     // pgpHashAlgo
    uint8_t sigtype;       // value table 4
    uint32_t hashlen;      // byte count of hash; the full count, also above 255
    uint8_t signhash16[2]; // first two bytes of the signed digest
    uint8_t signid[8];     // signer's key id (signature) or computed key id (key)
    uint8_t saved;         // PGPDIG_SAVED_* flags
};
typedef struct pgpDigParams_s *pgpDigParams;

// NSS objects, opaque here.
struct SECKEYPublicKeyStr;
struct SECItemStr;

// A container of parsed signature and public-key parameters.
struct pgpDig_s {
    struct pgpDigParams_s signature;
    struct pgpDigParams_s pubkey;
    struct SECKEYPublicKeyStr *keydata; // key material from the key's MPIs, or NULL
    struct SECItemStr *sigdata;         // signature value, or NULL
};
typedef struct pgpDig_s *pgpDig;

pgpDig pgpNewDig(void);
// Releases everything the container holds; the container stays.
void pgpCleanDig(pgpDig dig);
// pgpCleanDig, then releases the container. Returns NULL.
pgpDig pgpFreeDig(pgpDig dig);

// Parses packets; with a container, the first packet's tag chooses the
// side that is filled (signature for tag 2, else public key). A signature
// parse must be exactly one packet. printing != 0 prints each packet to
// standard error. 0 when every packet parsed, else -1.
int pgpPrtPkts(const uint8_t *pkts, size_t pktlen, pgpDig dig, int printing);

// Key id of a public-key packet (header included) of pktlen bytes into
// keyid[8]. 0 on success; -1 otherwise (keyid untouched).
int pgpPubkeyFingerprint(const uint8_t *pkt, size_t pktlen, uint8_t *keyid);
// Key id of a base64 public-key packet. 4 on success, -1 when the text is
// not base64 or no key id can be computed (keyid untouched).
int pgpExtractPubkeyFingerprint(const char *b64pkt, uint8_t *keyid);

// Verifies the signature of dig (its key taken by zolKeyringLookup) over
// the data of ctx, which stays the caller's. ZOLRC_OK or ZOLRC_FAIL.
zolRC pgpCheckSigHash(pgpDig dig, zolDigestCtx ctx);

// "V%d %s/%s %s, key ID %s" for a side; a copy of "(none)" for NULL.
// The caller frees the text.
char *pgpIdentItem(pgpDigParams digp);
// 2 x count lowercase hexadecimal digits; the caller frees the text.
char *pgpHexStr(const uint8_t *p, size_t count);
// Name of a value in table 1..10 (or the table's unknown text); NULL for
// another table number.
const char *pgpValString(int table, int val);

// Reads and de-armors a file. Armor result; on PGPARMOR_PUBKEY_BLOCK the
// caller owns *pkt (free with zolFree).
int pgpReadPkts(const char *path, uint8_t **pkt, size_t *pktlen);
// De-armors a text (a private copy of it). Armor result; -1 for NULL or
// empty text.
int pgpParseArmor(const char *armor, uint8_t **pkt, size_t *pktlen);
// An armored block of the kind (table 2) around the data; the caller frees.
char *pgpArmorWrap(int atype, const unsigned char *s, size_t ns);
