// Selector patterns and their test against a header's values.
#include "lib/zoldb_select.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/zoltd_owned.h"

namespace {

// Builds selectors from patterns and decides whether a header passes a list of them.
// miSelectorMake strips the negation, settles the default mode into glob or regular expression,
// and compiles the latter into preg, which testOne relies on; a selector whose making failed must
// therefore not be tested. miSelectorsMismatch treats adjacent selectors of one tag as
// alternatives and requires every such group to match, so the list has to be sorted by tag.
// repeatsTooMuch stands before the compiler to keep a small pattern from using up memory.
constexpr size_t kRegexMessageMax = 256; // messages are cut to 255 characters
constexpr int kStringFormat = 0;
// With these flags a wildcard matches neither a slash nor a leading period: "*" fits "name" but
// not "a/b" or ".name".
constexpr int kGlobFlags = FNM_PATHNAME | FNM_PERIOD;
// The library's compiler copies a repeated expression once per bound (and
// once more for '+' and '?'), so stacked or nested repetitions multiply its
// size; past this product of all repetition factors a pattern is refused
// instead of exhausting memory.
constexpr uint64_t kMaxRepeatProduct = 1u << 16;
// A '+' on a starred expression quadruples it.
constexpr uint64_t kPlusFactor = 4;

// True when the repetition factors of an expression multiply past the limit.
bool repeatsTooMuch(const std::string &re) {
    uint64_t product = 1;
    bool brackets = false;
    for (size_t i = 0; i < re.size(); i++) {
        char c = re[i];
        if (c == '\\') {
            // Steps over the escaped character, so "\+" and "\{" count as literals and not as
            // repetitions.
            i++;
            continue;
        }
        if (brackets) {
            if (c == ']')
                brackets = false;
            continue;
        }
        if (c == '[') {
            brackets = true;
            // A ']' right after the '[' is a member of the set and does not close it.
            if (i + 1 < re.size() && re[i + 1] == ']')
                i++;
            continue;
        }
        if (c == '+' || c == '?') {
            // Factors multiply across the whole pattern, nested or side by side. Eight '+' give
            // 4^8 = 65536, which is still accepted; a ninth goes past the limit.
            product *= c == '+' ? kPlusFactor : 2;
            if (product > kMaxRepeatProduct)
                return true;
            continue;
        }
        if (c != '{')
            continue;
        // The larger of the bounds counts ("{m}", "{m,}", "{m,n}").
        uint64_t bound = 0;
        size_t j = i + 1;
        while (j < re.size() && (std::isdigit(static_cast<unsigned char>(re[j])) || re[j] == ',')) {
            uint64_t v = 0;
            for (; j < re.size() && std::isdigit(static_cast<unsigned char>(re[j])); j++)
                if (v <= kMaxRepeatProduct)
                    v = v * 10 + static_cast<uint64_t>(re[j] - '0');
            bound = std::max(bound, v);
            if (j < re.size() && re[j] == ',')
                j++;
        }
        // "(a{255}){255}" gives 256 * 256 = 65536 and passes, while "(a{255}){256}" gives 256 *
        // 257 = 65792 and is refused.
        product *= bound + 1;
        if (product > kMaxRepeatProduct)
            return true;
    }
    return false;
}

std::string regexMessage(int rc, const regex_t *re) {
    char msg[kRegexMessageMax];
    msg[0] = '\0';
    regerror(rc, re, msg, sizeof(msg));
    msg[sizeof(msg) - 1] = '\0';
    return msg;
}

bool testOne(const miSelector &s, const char *text) {
    bool ok = false;
    switch (s.mode) {
    case ZOLDB_MATCH_STRCMP:
        ok = s.pattern == text;
        break;
    case ZOLDB_MATCH_DEFAULT:
    case ZOLDB_MATCH_REGEX: {
        // regexec looks for a match anywhere in the text, so a pattern given in regex mode matches
        // part of a value unless it has its own anchors. Default-mode patterns got theirs from
        // mireDefaultPattern.
        int rc = regexec(s.preg.get(), text, 0, nullptr, s.eflags);
        ok = rc == 0;
        if (rc != 0 && rc != REG_NOMATCH)
            zolLog(ZOLLOG_ERR, _("%s: regexec failed: %s\n"), s.pattern.c_str(),
                   regexMessage(rc, s.preg.get()).c_str());
        break;
    }
    case ZOLDB_MATCH_GLOB:
        ok = fnmatch(s.pattern.c_str(), text, s.fnflags) == 0;
        break;
    default:
        break;
    }
    return s.notmatch ? !ok : ok;
}

} // namespace

void miSelector::RegexFree::operator()(regex_t *re) const {
    // regfree releases what regcomp allocated inside the structure, not the structure itself, so
    // both steps are needed.
    regfree(re);
    std::default_delete<regex_t>()(re);
}

// Turns shell-like text into a regular expression: "lib*.so" becomes "^lib.*\.so$". Anchors
// already present are not doubled, an empty pattern gives just "^", and characters without a case
// below, such as '?', keep their regular-expression meaning.
std::string mireDefaultPattern(const std::string &pattern) {
    std::string out;
    out.reserve(pattern.size() + 3);
    if (pattern.empty() || pattern[0] != '^')
        out += '^';
    bool brackets = false;
    for (size_t i = 0; i < pattern.size(); i++) {
        char c = pattern[i];
        if (c == '\\') {
            out += c;
            if (i + 1 < pattern.size())
                out += pattern[++i];
            continue;
        }
        if (brackets) {
            // A ']' directly after '[' belongs to the set, so "[]a]" is copied whole and '*' or
            // '.' inside brackets stays unchanged.
            if (c == ']' && !(i > 0 && pattern[i - 1] == '['))
                brackets = false;
            out += c;
            continue;
        }
        switch (c) {
        case '.':
        case '+':
            out += '\\';
            out += c;
            break;
        case '*':
            out += ".*";
            break;
        case '[':
            brackets = true;
            out += c;
            break;
        default:
            out += c;
            break;
        }
    }
    if (!pattern.empty() && pattern.back() != '$')
        out += '$';
    return out;
}

int miSelectorMake(zolTagVal tag, zoldbMatchMode mode, const char *pattern, miSelector &out) {
    // Starts from a fresh selector, so nothing of an earlier use of out remains. pattern must not
    // be null, as its first character is read at once.
    out = miSelector{};
    out.tag = tag;
    const char *p = pattern;
    // Only one '!' is taken off: "!!a" is the negation of the pattern "!a".
    if (*p == '!') {
        out.notmatch = 1;
        p++;
    }
    switch (mode) {
    case ZOLDB_MATCH_STRCMP:
        out.pattern = p;
        break;
    case ZOLDB_MATCH_GLOB:
        out.pattern = p;
        out.fnflags = kGlobFlags;
        break;
    case ZOLDB_MATCH_REGEX:
        out.pattern = p;
        break;
    default:
        // File and directory names are matched as globs, other tags as anchored expressions. The
        // stored mode is thus a concrete one, not the default.
        if (tag == ZOLTAG_BASENAMES || tag == ZOLTAG_DIRNAMES) {
            mode = ZOLDB_MATCH_GLOB;
            out.pattern = p;
            out.fnflags = kGlobFlags;
        } else {
            mode = ZOLDB_MATCH_REGEX;
            out.pattern = mireDefaultPattern(p);
        }
        break;
    }
    out.mode = mode;
    // Checks the converted pattern, since that is what regcomp receives; a '+' escaped by the
    // conversion no longer counts.
    if (mode == ZOLDB_MATCH_REGEX && repeatsTooMuch(out.pattern)) {
        zolLog(ZOLLOG_ERR, _("%s: regcomp failed: %s\n"), out.pattern.c_str(), "Regular expression too big");
        return REG_ESIZE;
    }
    if (mode == ZOLDB_MATCH_REGEX) {
        std::unique_ptr<regex_t, miSelector::RegexFree> re(std::make_unique<regex_t>().release());
        int rc = regcomp(re.get(), out.pattern.c_str(), out.cflags);
        if (rc) {
            // The message is fetched while the structure still exists; it is deleted on the next
            // statement without the regfree that RegexFree would run.
            std::string msg = regexMessage(rc, re.get());
            // regcomp left nothing to free on failure.
            std::default_delete<regex_t>()(re.release());
            zolLog(ZOLLOG_ERR, _("%s: regcomp failed: %s\n"), out.pattern.c_str(), msg.c_str());
            return rc;
        }
        out.preg = std::move(re);
    }
    return 0;
}

// An empty selector list rejects nothing.
bool miSelectorsMismatch(const std::vector<miSelector> &selectors, Header h) {
    size_t i = 0;
    while (i < selectors.size()) {
        zolTagVal tag = selectors[i].tag;
        size_t end = i;
        while (end < selectors.size() && selectors[end].tag == tag)
            end++;

        std::vector<std::string> values;
        if (TdPtr td = fetchOwned(h, tag)) {
            zoltdInit(td.get());
            // Binary data is one value, however many bytes it has.
            uint32_t n = td->type == ZOLTYPE_BIN ? 1 : td->count;
            for (uint32_t k = 0; k < n && zoltdNext(td.get()) >= 0; k++) {
                char *errmsg = nullptr;
                char *s = zoltdFormat(td.get(), kStringFormat, &errmsg);
                if (s)
                    values.emplace_back(s);
                zolFree(s);
            }
        } else if (tag == ZOLTAG_EPOCH) {
            // A header without an epoch is compared as if it had epoch 0, so the pattern "0" finds
            // it.
            values.emplace_back("0");
        } else {
            // Any other absent tag fails the header, even when all selectors of the group are
            // negated.
            return true;
        }

        bool matched = false;
        // One value passing one selector is enough for the group. With the values "a" and "b", the
        // selector "!a" matches because of "b".
        for (size_t j = i; j < end && !matched; j++)
            for (const std::string &v : values)
                if (testOne(selectors[j], v.c_str())) {
                    matched = true;
                    break;
                }
        if (!matched)
            return true;
        i = end;
    }
    return false;
}
