// Argument strings: shell-style splitting, one-allocation vector copies and
// configuration lines turned into an option string.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/zolargsplit.h"
#include "core/zolmem.h"

// Works in two passes: the first checks the texts and adds up the space, the second copies them
// behind the pointer array, so that one zolFree releases the whole vector. For {"ab", "c"} with
// 8-byte pointers this is 3 * 8 + 3 + 2 = 29 bytes. An argc of 0 is an error, not an empty vector,
// and the outputs stay untouched on failure.
int nurkCopyArgv(int argc, const char *const *argv, int *argcp, const char ***argvp) {
    if (argc <= 0 || !argv)
        return NURK_ERROR_NOARG;
    uint64_t bytes = (static_cast<uint64_t>(argc) + 1) * sizeof(char *);
    for (int i = 0; i < argc; i++) {
        if (!argv[i])
            return NURK_ERROR_NOARG;
        bytes += static_cast<uint64_t>(strlen(argv[i])) + 1;
    }
    // The sum is kept in 64 bits, so that with a 32-bit size_t a huge total is caught here before
    // the cast could cut it.
    if (bytes > SIZE_MAX / 2)
        return NURK_ERROR_MALLOC;
    auto **out = static_cast<const char **>(zolMalloc(static_cast<size_t>(bytes)));
    char *dst = reinterpret_cast<char *>(out + argc + 1);
    for (int i = 0; i < argc; i++) {
        size_t len = strlen(argv[i]) + 1;
        memcpy(dst, argv[i], len);
        out[i] = dst;
        dst += len;
    }
    out[argc] = nullptr;
    if (argcp)
        *argcp = argc;
    // Without argvp nobody could free the copy, so the call then amounts to a check and a count.
    if (argvp)
        *argvp = out;
    else
        zolFree(out);
    return 0;
}

// Quotes switch a state and do not delimit words: a"b c"d is the single word "ab cd". A word is
// stored when it has text, so a pair of empty quotes gives no argument. Blank text leaves no
// words, and nurkCopyArgv then answers NURK_ERROR_NOARG.
int nurkSplitArgString(const char *s, int *argcp, const char ***argvp) {
    if (!s)
        return NURK_ERROR_NOARG;
    std::vector<std::string> words;
    std::string word;
    char quote = '\0';
    for (const char *p = s; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (quote) {
            if (c == static_cast<unsigned char>(quote)) {
                quote = '\0';
            } else if (c == '\\') {
                if (!p[1])
                    return NURK_ERROR_BADQUOTE;
                p++;
                // Within quotes a backslash escapes just the quote character in force. Before
                // anything else it is kept, so "a\n" in double quotes yields a, backslash, n.
                if (*p != quote)
                    word += '\\';
                word += *p;
            } else {
                word += static_cast<char>(c);
            }
        } else if (isspace(c)) {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        } else if (c == '"' || c == '\'') {
            quote = static_cast<char>(c);
        } else if (c == '\\') {
            if (!p[1])
                return NURK_ERROR_BADQUOTE;
            p++;
            word += *p;
        } else {
            word += static_cast<char>(c);
        }
    }
    // An unclosed quote is not an error: its text is the last word.
    if (!word.empty())
        words.push_back(word);
    if (words.size() > static_cast<size_t>(INT32_MAX) - 1)
        return NURK_ERROR_MALLOC;
    // These pointers borrow from words, which must stay unchanged until nurkCopyArgv has copied
    // the texts.
    std::vector<const char *> ptrs;
    ptrs.reserve(words.size() + 1);
    for (const std::string &w : words)
        ptrs.push_back(w.c_str());
    ptrs.push_back(nullptr);
    return nurkCopyArgv(static_cast<int>(words.size()), ptrs.data(), argcp, argvp);
}

// The line "name = some text" adds --name="some text" and a lone "name" adds --name, each after a
// space. Input without settings gives an empty string, and fp is left open.
int nurkConfigToArgString(FILE *fp, char **argstrp) {
    if (!fp)
        return NURK_ERROR_NULLARG;
    std::string out;
    out.reserve(480);
    char line[999];
    while (fgets(line, sizeof(line), fp)) {
        char *p = line;
        while (*p && isspace(static_cast<unsigned char>(*p)))
            p++;
        if (strlen(p) > 997)
            return NURK_ERROR_OVERFLOW;
        if (*p == '\0' || *p == '\n' || *p == '#')
            continue;
        const char *name = p;
        while (*p && !isspace(static_cast<unsigned char>(*p)) && *p != '=')
            p++;
        std::string key(name, static_cast<size_t>(p - name));
        while (*p && isspace(static_cast<unsigned char>(*p)))
            p++;
        // The skip above also passes the newline, so the end of the text here means that the name
        // stood alone.
        if (*p == '\0') {
            out += " --";
            out += key;
            continue;
        }
        if (*p != '=')
            continue; // a second word without "=": not a setting
        p++;
        while (*p && isspace(static_cast<unsigned char>(*p)))
            p++;
        if (*p == '\0')
            continue;
        std::string value(p);
        while (!value.empty() && isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
        out += " --";
        out += key;
        out += "=\"";
        out += value;
        out += '"';
    }
    if (argstrp)
        *argstrp = zolStrdup(out.c_str());
    return 0;
}
