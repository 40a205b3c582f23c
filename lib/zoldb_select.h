// Selectors of match iterators: patterns (exact, regular expression or
// glob, each optionally negated) that a header's tag values must match.
#pragma once

#include <regex.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/header.h"
#include "lib/zoldb.h"

struct miSelector {
    zolTagVal tag = 0;
    zoldbMatchMode mode = ZOLDB_MATCH_DEFAULT;
    std::string pattern; // as stored after conversion
    int notmatch = 0;
    struct RegexFree {
        void operator()(regex_t *re) const;
    };
    std::unique_ptr<regex_t, RegexFree> preg;
    int cflags = REG_EXTENDED | REG_NOSUB;
    int eflags = 0;
    int fnflags = 0;
};

// The anchored extended regular expression of a default-mode pattern.
std::string mireDefaultPattern(const std::string &pattern);
// Builds a selector (a leading '!' negates); 0, or non-zero when the
// regular expression does not compile (logged).
int miSelectorMake(zolTagVal tag, zoldbMatchMode mode, const char *pattern, miSelector &out);
// True when h fails the selectors (sorted by tag): every tag group must
// have one matching value.
bool miSelectorsMismatch(const std::vector<miSelector> &selectors, Header h);
