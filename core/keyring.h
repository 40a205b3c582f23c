// Trusted OpenPGP public keys: key objects and the keyring, sorted by key
// id, that signatures are matched against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/zolpgp.h"
#include "core/zolresult.h"

// One public key (its binary packets and key id); reference-counted.
typedef struct zolPubkey_s *zolPubkey;
// The set of trusted keys; reference-counted.
typedef struct zolKeyring_s *zolKeyring;

zolKeyring zolKeyringNew(void);
zolKeyring zolKeyringLink(zolKeyring keyring);
// Drops a reference without releasing anything. Returns NULL.
zolKeyring zolKeyringUnlink(zolKeyring keyring);
// Drops a reference; the last one releases the keys and the keyring.
// Returns NULL.
zolKeyring zolKeyringFree(zolKeyring keyring);
// 0 when added (the keyring takes its own reference), 1 when a key of the
// same id is present, -1 for a NULL argument or a key without a key id.
int zolKeyringAddKey(zolKeyring keyring, zolPubkey key);
// Finds the signer of dig's signature and parses its key into dig's
// public-key side. ZOLRC_OK when found and matching, else ZOLRC_NOKEY.
zolRC zolKeyringLookup(zolKeyring keyring, pgpDig dig);

// A key from binary packets; NULL for NULL or 0 bytes.
zolPubkey zolPubkeyNew(const uint8_t *pkt, size_t pktlen);
// A key from the first public-key block of an armored file, or NULL.
zolPubkey zolPubkeyRead(const char *filename);
zolPubkey zolPubkeyLink(zolPubkey key);
// Drops a reference without releasing anything. Returns NULL.
zolPubkey zolPubkeyUnlink(zolPubkey key);
// Drops a reference; the last one releases the key. Returns NULL.
zolPubkey zolPubkeyFree(zolPubkey key);
// The packets in base64, 64-character lines each ended by "\n"; the caller
// frees. NULL for NULL.
char *zolPubkeyBase64(zolPubkey key);
// A new container with the key's parsed parameters; NULL when the key does
// not parse or lacks a key id, creation time or user id.
pgpDig zolPubkeyDig(zolPubkey key);
