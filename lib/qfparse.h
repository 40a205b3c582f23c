// The parsed form of a query format: a tree of tokens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/hdrformat.h"

// The tag number of "%{*}", the all-tags reference.
inline constexpr int32_t QF_ALLTAGS = -2;

struct qfTagRef {
    headerFormatFunction fmt = nullptr;
    std::string keyword;     // the format's keyword ("string" when none was given)
    int32_t tag = -1;        // -1: unknown (only in conditionals)
    bool element0 = false;   // "=" or "#": always element 0
    std::string width;       // "%" followed by the checked flags, width and precision
};

struct qfToken {
    enum Kind { TAG, ARRAY, STRING, COND };
    Kind kind = STRING;
    qfTagRef tag;                  // TAG and COND
    std::string text;              // STRING
    std::vector<qfToken> body;     // ARRAY body; COND if-branch
    std::vector<qfToken> elseBody; // COND else-branch
};

// Parses fmt into tokens. On failure returns false with the untranslated
// error text in *error (the caller translates it).
bool qfParse(const std::string &fmt, std::vector<qfToken> &tokens, const char **error);
