// The parser's texts: error messages, translation in a given domain, and
// printing converted from UTF-8 to the locale's character set.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <libintl.h>
#include <string>

#include "core/nurk/nurk_internal.h"
#include "core/zolmem.h"
#include "core/zolstring.h"

// Looks messages up in gettext catalogues as UTF-8, maps error codes to such messages, and writes
// formatted UTF-8 text to a stream in the locale's character set. A translation is still UTF-8
// when returned; nurkPrintf converts at output, after formatting. The code set bound to a domain
// is process-wide state, which a lookup changes and then sets again. Two helpers step through
// UTF-8 text one character at a time.
const char *nurkTranslate(const char *domain, const char *text) {
    if (!text)
        return nullptr;
    // gettext answers an empty message with the catalogue's header entry, so it must not be looked
    // up.
    if (!*text)
        return text;
    // With a null argument textdomain only reports the current domain.
    if (!domain)
        domain = textdomain(nullptr);
    if (!domain)
        return text;
    // The catalogues hold UTF-8; look the text up as UTF-8 and leave the
    // domain's code set as it was.
    const char *old = bind_textdomain_codeset(domain, nullptr);
    // Copied because the next bind may release the string that old points to.
    std::string saved = old ? old : "";
    bind_textdomain_codeset(domain, "UTF-8");
    const char *out = dgettext(domain, text);
    // A domain without a bound code set is given the locale's by name, which is what gettext
    // converts to by default.
    bind_textdomain_codeset(domain, saved.empty() ? nl_langinfo(CODESET) : saved.c_str());
    return out;
}

const char *nurkText(const char *text) { return nurkTranslate(NURK_DOMAIN, text); }

const char *nurkErrorText(int error) {
    switch (error) {
    case NURK_ERROR_NOARG:
        return nurkText("missing argument");
    case NURK_ERROR_BADOPT:
        return nurkText("unknown option");
    case NURK_ERROR_OPTSTOODEEP:
        return nurkText("aliases nested too deeply");
    case NURK_ERROR_BADQUOTE:
        return nurkText("error in parameter quoting");
    case NURK_ERROR_ERRNO:
        // errno is read only here, so ask before another library call changes it.
        return strerror(errno);
    case NURK_ERROR_BADNUMBER:
        return nurkText("invalid numeric value");
    case NURK_ERROR_OVERFLOW:
        return nurkText("number too large or too small");
    case NURK_ERROR_BADOPERATION:
        return nurkText("mutually exclusive logical operations requested");
    case NURK_ERROR_NULLARG:
        return nurkText("opt->arg should not be NULL");
    case NURK_ERROR_MALLOC:
        return nurkText("memory allocation failed");
    case NURK_ERROR_BADCONFIG:
        return nurkText("config file failed sanity test");
    default:
        return nurkText("unknown error");
    }
}

namespace {

// Converts UTF-8 text to the locale's character set; false when there is
// no converter or the text does not convert (it is then written as is).
bool convertFromUtf8(const std::string &in, std::string &out) {
    const char *codeset = nl_langinfo(CODESET);
    if (!codeset || strcmp(codeset, "UTF-8") == 0)
        return false;
    iconv_t cd = iconv_open(codeset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // At least 1, because doubling 0 would never make room.
    size_t cap = in.size() ? in.size() : 1;
    bool ok = false;
    for (;;) {
        out.assign(cap, '\0');
        char *src = const_cast<char *>(in.data());
        size_t srcLeft = in.size();
        char *dst = out.data();
        size_t dstLeft = cap;
        // A retry starts again from the first input byte, so any shift state left by the failed
        // pass is reset.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Stateful character sets may need a closing shift sequence. Writing it can run out of
        // room too, so E2BIG is tested after both calls.
        if (r != static_cast<size_t>(-1))
            r = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        if (r == static_cast<size_t>(-1) && errno == E2BIG) {
            cap *= 2;
            continue;
        }
        if (r != static_cast<size_t>(-1)) {
            // Drops the unused tail: a cap of 10 with 3 bytes left gives 7.
            out.resize(cap - dstLeft);
            ok = true;
        }
        break;
    }
    iconv_close(cd);
    return ok;
}

} // namespace

void nurkPrintf(FILE *fp, const char *format, ...) {
    if (!fp || !format)
        return;
    char *formatted = nullptr;
    va_list ap;
    va_start(ap, format);
    int n = zolVasprintf(&formatted, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    std::string text(formatted, static_cast<size_t>(n));
    zolFree(formatted);
    std::string converted;
    if (convertFromUtf8(text, converted))
        fwrite(converted.data(), 1, converted.size(), fp);
    else
        fwrite(text.data(), 1, text.size(), fp);
}

// Bytes of the form 10xxxxxx continue a character, so they are skipped backwards until a lead byte
// or start. From just after E2 82 AC this moves back three bytes.
const char *nurkUtf8Prev(const char *start, const char *p) {
    if (!start || !p || p <= start)
        return start;
    p--;
    while (p > start && (static_cast<unsigned char>(*p) & 0xc0) == 0x80)
        p--;
    return p;
}

// Stays put on the terminating NUL, so repeated calls cannot run past the end.
const char *nurkUtf8Next(const char *p) {
    if (!p || !*p)
        return p;
    p++;
    while (*p && (static_cast<unsigned char>(*p) & 0xc0) == 0x80)
        p++;
    return p;
}
