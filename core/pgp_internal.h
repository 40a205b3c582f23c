// Shared parts of the OpenPGP modules: bounded readers, the debug printer
// and the NSS objects built from MPIs. Not for use outside core/pgp_*.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/zolpgp.h"

struct SECKEYPublicKeyStr;
struct SECItemStr;

namespace zolpgp {

inline uint32_t be16(const uint8_t *p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// One packet's framing: tag, header size and body size. All sizes are
// checked against the bytes at hand before they are used.
struct PktFrame {
    unsigned tag;
    size_t hlen; // tag byte and length field
    size_t blen; // body
};
// False when the header is malformed or the packet runs past left bytes.
bool readFrame(const uint8_t *p, size_t left, PktFrame *f);

// One MPI: bit count and magnitude bytes, inside [p, end).
struct Mpi {
    unsigned bits;
    const uint8_t *mag;
    size_t nbytes;
};
// Reads the MPI at *p and advances *p past it; false when it does not fit.
bool readMpi(const uint8_t **p, const uint8_t *end, Mpi *m);

// Parses into the public-key side whatever the first tag is: keys taken
// from a keyring must never fill the signature side.
int parseIntoPubkey(const uint8_t *pkts, size_t pktlen, pgpDig dig);

// The process-wide debug print flag and its printers (standard error).
extern int gPrint;
void prtVal(const char *pre, int table, unsigned val);
void prtHex(const char *pre, const uint8_t *p, size_t n);
void prtTime(const char *pre, const uint8_t *t);
void prtMpi(const char *label, const Mpi &m);
void prtText(const char *pre, const char *text);
void prtNL();

// NSS objects. NULL when they cannot be made.
SECKEYPublicKeyStr *newRsaKey(const Mpi &n, const Mpi &e);
SECKEYPublicKeyStr *newDsaKey(const Mpi &p, const Mpi &q, const Mpi &g, const Mpi &y);
SECItemStr *newSigItem(const uint8_t *data, size_t len);
void freeKey(SECKEYPublicKeyStr *key);
void freeSigItem(SECItemStr *item);

} // namespace zolpgp
