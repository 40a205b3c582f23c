// Match iterators through a transaction set: the keyring and the database
// are made ready first, package labels are rewritten for the name index,
// and every header handed out passes the set's header check.
#include <cstring>
#include <string>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolrc.h"
#include "lib/zoldb.h"
#include "lib/zolts_internal.h"

int zoltsRewriteLabel(const char *label, std::string *key, std::string *arch) {
    key->clear();
    arch->clear();
    int level = 0;
    const char *s = label;
    while (*s) {
        char c = *s++;
        if (c == '(') {
            if (level++ != 0) {
                zolLog(ZOLLOG_ERR, _("extra '(' in package label: %s\n"), label);
                return -1;
            }
            // An epoch ("1:") is dropped; digits without a colon are
            // the start of the version and stay.
            const char *t = s;
            while (*t >= '0' && *t <= '9')
                t++;
            key->push_back('-');
            if (*t == ':')
                s = t + 1;
            continue;
        }
        if (c == ')') {
            if (--level != 0) {
                zolLog(ZOLLOG_ERR, _("missing '(' in package label: %s\n"), label);
                return -1;
            }
            continue;
        }
        key->push_back(c);
    }
    if (level != 0) {
        zolLog(ZOLLOG_ERR, _("missing ')' in package label: %s\n"), label);
        return -1;
    }
    size_t dot = key->rfind('.');
    if (dot != std::string::npos && zolIsKnownArch(key->c_str() + dot + 1)) {
        *arch = key->substr(dot + 1);
        key->resize(dot);
    }
    return 0;
}

zoldbMatchIterator zoltsInitIterator(zolts ts, zolTagVal tag, const void *key, size_t keylen) {
    if (!ts)
        return nullptr;
    if (!ts->keyring)
        zoltsLoadKeyring(ts);
    if (!ts->db && zoltsOpenDB(ts, ts->dbmode) != 0)
        return nullptr;

    std::string label, arch;
    if (tag == ZOLDBI_LABEL && key) {
        // The label is a text whatever length the caller gave; the
        // rewritten key is looked up with its own length.
        std::string given(static_cast<const char *>(key),
                          keylen ? strnlen(static_cast<const char *>(key), keylen)
                                 : strlen(static_cast<const char *>(key)));
        if (zoltsRewriteLabel(given.c_str(), &label, &arch) != 0)
            return nullptr;
        key = label.c_str();
        keylen = label.size();
    }

    zoldbMatchIterator mi = zoldbInitIterator(ts->db, tag, key, keylen);
    if (!mi)
        return nullptr;
    if (!(ts->vsflags & ZOLVSF_NOHDRCHK))
        zoldbSetHeaderCheck(mi, ts, headerCheckCallback);
    if (!arch.empty())
        zoldbSetIteratorSelector(mi, ZOLTAG_ARCH, ZOLDB_MATCH_DEFAULT, arch.c_str());
    return mi;
}
