// The section tokens, the decimal number parser and the word matcher that
// every section of the reader uses.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "spec/spec_internal.h"

namespace {

struct SectionToken {
    const char *token;
    int part;
};

// Longer tokens that share a prefix come first, so "%preun" is not taken
// for "%pre" (the character after a token must end the word anyway).
const SectionToken kSectionTokens[] = {
    {"%package", PART_PREAMBLE},
    {"%prep", PART_PREP},
    {"%build", PART_BUILD},
    {"%install", PART_INSTALL},
    {"%check", PART_CHECK},
    {"%clean", PART_CLEAN},
    {"%preun", PART_PREUN},
    {"%postun", PART_POSTUN},
    {"%pretrans", PART_PRETRANS},
    {"%posttrans", PART_POSTTRANS},
    {"%pre", PART_PRE},
    {"%post", PART_POST},
    {"%files", PART_FILES},
    {"%changelog", PART_CHANGELOG},
    {"%description", PART_DESCRIPTION},
    {"%triggerpostun", PART_TRIGGERPOSTUN},
    {"%triggerprein", PART_TRIGGERPREIN},
    {"%triggerun", PART_TRIGGERUN},
    {"%triggerin", PART_TRIGGERIN},
    {"%trigger", PART_TRIGGERIN},
    {"%verifyscript", PART_VERIFYSCRIPT},
};

} // namespace

bool specIsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int lookupSectionToken(const char *line) {
    if (line == nullptr)
        return PART_NONE;
    for (const SectionToken &t : kSectionTokens) {
        size_t len = strlen(t.token);
        if (strncasecmp(line, t.token, len) != 0)
            continue;
        char c = line[len];
        if (c == '\0' || specIsSpace(static_cast<unsigned char>(c)))
            return t.part;
    }
    return PART_NONE;
}

int parseUnsignedNumber(const char *line, uint32_t *value) {
    if (line == nullptr)
        return 1;
    while (specIsSpace(static_cast<unsigned char>(*line)))
        line++;
    if (*line < '0' || *line > '9')
        return 1;
    uint64_t v = 0;
    const char *p = line;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // 4294967295 itself is refused, so anything from there on is.
        if (v >= UINT32_MAX)
            return 1;
    }
    if (*p != '\0')
        return 1;
    if (value)
        *value = static_cast<uint32_t>(v);
    return 0;
}

int matchSpecWord(const char *token, const char *line) {
    if (token == nullptr || line == nullptr)
        return 0;
    size_t tokelen = strlen(token);
    const char *p = line;
    while (*p) {
        while (*p && specIsSpace(static_cast<unsigned char>(*p)))
            p++;
        const char *start = p;
        while (*p && !specIsSpace(static_cast<unsigned char>(*p)))
            p++;
        size_t len = static_cast<size_t>(p - start);
        if (len > 0 && len == tokelen && strncasecmp(start, token, len) == 0)
            return 1;
    }
    return 0;
}
