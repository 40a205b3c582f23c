// Importing armored public keys into the database: files, "-", URLs and
// key ids fetched from the key server.
#include <cctype>
#include <cstring>
#include <string>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolpgp.h"
#include "lib/sigmodes.h"
#include "lib/sigmodes_internal.h"
#include "lib/zolts.h"

namespace {

constexpr size_t SHORT_KEYID_DIGITS = 8;
constexpr size_t LONG_KEYID_DIGITS = 16;
constexpr size_t KEYID_SIZE = 8;

// The hexadecimal digits of a key id argument ("0x" and 8 or 16 of them,
// up to the first other character), or "" when it is none.
std::string keyIdDigits(const char *arg) {
    if (arg[0] != '0' || arg[1] != 'x')
        return {};
    const char *p = arg + 2;
    size_t n = 0;
    while (isxdigit(static_cast<unsigned char>(p[n])))
        n++;
    if (n != SHORT_KEYID_DIGITS && n != LONG_KEYID_DIGITS)
        return {};
    return std::string(p, n);
}

// The key server's address for the digits. Only the query macro is
// expanded; the digits are appended afterwards, so nothing of the argument
// reaches the macro engine. "" when the macro gives no usable text.
std::string keyServerLocation(const std::string &digits) {
    char *q = zolExpand("%{_hkp_keyserver_query}", nullptr);
    std::string query = q ? q : "";
    zolFree(q);
    if (query.empty() || query[0] == '%')
        return {};
    return query + digits;
}

// True when the first key of the block carries the requested id (the low
// 32 bits for 8 digits, all 64 for 16).
bool carriesKeyId(const uint8_t *pkt, size_t len, const std::string &digits) {
    uint8_t keyid[KEYID_SIZE];
    if (pgpPubkeyFingerprint(pkt, len, keyid) != 0)
        return false;
    size_t bytes = digits.size() / 2;
    char *hex = pgpHexStr(keyid + KEYID_SIZE - bytes, bytes);
    bool same = hex && strcasecmp(hex, digits.c_str()) == 0;
    zolFree(hex);
    return same;
}

} // namespace

int zolcliImportPubkeys(zolts_s *ts, zolQueryArgs *, const char **argv) {
    if (!argv)
        return 0;
    int failures = 0;
    for (const char **a = argv; *a; a++) {
        zoltsClean(ts);
        std::string arg = *a;
        std::string digits = keyIdDigits(*a);
        if (!digits.empty()) {
            std::string where = keyServerLocation(digits);
            if (!where.empty())
                arg = where;
            else
                digits.clear(); // a file of that name
        }

        uint8_t *pkt = nullptr;
        size_t pktlen = 0;
        int rc = pgpReadPkts(arg.c_str(), &pkt, &pktlen);
        if (rc <= 0) {
            zolLog(ZOLLOG_ERR, _("%s: import read failed(%d).\n"), arg.c_str(), rc);
            failures++;
        } else if (rc != PGPARMOR_PUBKEY_BLOCK) {
            zolLog(ZOLLOG_ERR, _("%s: not an armored public key.\n"), arg.c_str());
            failures++;
        } else if (!digits.empty() && !carriesKeyId(pkt, pktlen, digits)) {
            // The server answered with some other key: never trust it
            // under the id that was asked for.
            zolLog(ZOLLOG_ERR, _("%s: the key does not have the key ID %s.\n"), arg.c_str(),
                   digits.c_str());
            failures++;
        } else if (zoltsImportPubkey(ts, pkt, pktlen) != ZOLRC_OK) {
            zolLog(ZOLLOG_ERR, _("%s: import failed.\n"), arg.c_str());
            failures++;
        }
        zolFree(pkt);
    }
    zoltsClean(ts);
    return failures;
}
