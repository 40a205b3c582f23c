// Translated summary, description and group. Packages of a distribution
// can carry their texts in message catalogues: the key "name(Summary)" is
// looked up in English first, in each domain of "%{?_i18ndomains}"; the
// English text found is then translated into the user's language.
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <string>

#include "core/argv.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/formats_internal.h"
#include "lib/tagext_internal.h"
#include "lib/zoltag.h"

// GNU gettext caches translations; bumping this counter makes it look
// again after "LANGUAGE" changed. (glibc also ignores "LANGUAGE" while the
// messages locale is "C" or "POSIX".)
extern "C" int _nl_msg_cat_cntr;

namespace {

void catalogsChanged() { ++_nl_msg_cat_cntr; }

// Sets "LANGUAGE" for the life of the object, then restores it (removes it
// when it was not set).
class LanguageOverride {
  public:
    explicit LanguageOverride(const char *lang) {
        const char *old = getenv("LANGUAGE");
        if (old) {
            had_ = true;
            saved_ = old;
        }
        setenv("LANGUAGE", lang, 1);
        catalogsChanged();
    }
    ~LanguageOverride() {
        if (had_)
            setenv("LANGUAGE", saved_.c_str(), 1);
        else
            unsetenv("LANGUAGE");
        catalogsChanged();
    }

  private:
    bool had_ = false;
    std::string saved_;
};

int storedValue(Header h, zoltd td) {
    return headerGet(h, zoltdTag(td), td, HEADERGET_ALLOC);
}

} // namespace

int qfI18nStringTag(Header h, zoltd td, headerGetFlags) {
    char *domains = zolExpand("%{?_i18ndomains}", nullptr);
    int rc = qfI18nLookup(h, td, domains ? domains : "");
    zolFree(domains);
    return rc;
}

int qfI18nLookup(Header h, zoltd td, const std::string &domains) {
    const char *name = headerGetString(h, ZOLTAG_NAME);
    if (domains.empty() || !name)
        return storedValue(h, td);

    std::string key = std::string(name) + "(" + zolTagGetName(zoltdTag(td)) + ")";
    ARGV_t list = argvSplitString(domains.c_str(), ":", ARGV_SKIPEMPTY);
    const char *domain = nullptr;
    std::string english;
    {
        LanguageOverride en("en_US");
        for (int i = 0; list && list[i]; i++) {
            const char *answer = dgettext(list[i], key.c_str());
            if (answer && strcmp(answer, key.c_str()) != 0) {
                domain = list[i];
                english = answer;
                break;
            }
        }
    }
    int rc;
    if (domain) {
        const char *translated = dgettext(domain, english.c_str());
        td->type = ZOLTYPE_STRING;
        td->count = 1;
        td->data = qfStrdup(translated ? translated : english);
        td->flags = ZOLTD_ALLOCED;
        rc = 1;
    } else {
        rc = storedValue(h, td);
    }
    argvFree(list);
    return rc;
}
