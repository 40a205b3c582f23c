// The line reader: physical lines from the spec file and its %include
// files, joined into logical lines, expanded once, handed out line by line,
// with the conditionals deciding which lines the parsers see.
#include <cerrno>
#include <cstring>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "platform/zolsys.h"
#include "spec/spec_internal.h"

namespace {

// Results of the internal steps besides 0 and -1.
constexpr int READ_EOF = 1;         // no file left
constexpr int READ_PENDING = 2;     // the top file has text left by an %include
constexpr int COPY_CONTINUES = 1;   // the logical line goes on

// A file that includes itself, directly or through others, would otherwise
// open files until memory runs out.
constexpr size_t kMaxIncludeDepth = 64;

zolSpecOpenFile_s *topFile(zolSpec spec) {
    return spec->fileStack.empty() ? nullptr : spec->fileStack.back().get();
}

// Reads one physical line, or a piece of at most SPEC_READ_BUFSIZ - 1
// characters of a longer one, into the file's read buffer. A carriage
// return before the line feed is dropped, as text mode did where spec
// files come from; NUL bytes cannot stand in a line and are left out.
size_t readPiece(zolSpecOpenFile_s *ofi) {
    char *buf = ofi->readBuf.data();
    size_t n = 0;
    const size_t max = SPEC_READ_BUFSIZ - 1;
    int c = 0;
    while (n < max && (c = getc_unlocked(ofi->fp)) != EOF) {
        if (c == '\0')
            continue;
        if (c == '\r') {
            int d = getc_unlocked(ofi->fp);
            if (d == '\n') {
                buf[n++] = '\n';
                break;
            }
            if (d != EOF)
                ungetc(d, ofi->fp);
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    return n;
}

int readSpecFileLine(zolSpec spec) {
    for (;;) {
        zolSpecOpenFile_s *ofi = topFile(spec);
        if (ofi == nullptr)
            return READ_EOF;
        if (ofi->fp == nullptr) {
            errno = 0;
            ofi->fp = zolsysFopen(ofi->fileName.c_str(), "r");
            if (ofi->fp == nullptr || ferror(ofi->fp)) {
                zolLog(ZOLLOG_ERR, "Unable to open %s: %s\n", ofi->fileName.c_str(),
                       strerror(errno ? errno : EIO));
                return -1;
            }
            ofi->lineNum = 0;
            spec->lineNum = 0;
        }
        if (ofi->haveLine)
            return 0;
        errno = 0;
        size_t n = readPiece(ofi);
        if (n == 0) {
            if (ferror(ofi->fp)) {
                // A directory opens as a stream and fails on the first read.
                zolLog(ZOLLOG_ERR, "Unable to open %s: %s\n", ofi->fileName.c_str(),
                       strerror(errno ? errno : EIO));
                return -1;
            }
            if (spec->readStack.size() > 1) {
                zolLog(ZOLLOG_ERR, "Unclosed %%if\n");
                return -1;
            }
            spec->fileStack.pop_back();
            zolSpecOpenFile_s *outer = topFile(spec);
            if (outer && !outer->pending.empty())
                return READ_PENDING;
            continue;
        }
        ofi->readLen = n;
        ofi->readPos = 0;
        ofi->haveLine = true;
        ofi->lineNum++;
        spec->lineNum = ofi->lineNum;
        return 0;
    }
}

// Scans the logical line from where the last scan stopped: open "%{" and
// "%(" groups and a trailing backslash mean it continues.
void scanLogicalLine(zolSpec spec) {
    const char *b = spec->lbuf.data();
    size_t p = spec->scanPos;
    const size_t end = spec->lbufLen;
    while (p < end) {
        char c = b[p];
        if (c == '%' || c == '\\') {
            // Its partner may come with the next piece.
            if (p + 1 >= end)
                break;
            char d = b[p + 1];
            if (c == '%') {
                if (d == '(')
                    spec->scanParens++;
                else if (d == '{')
                    spec->scanBraces++;
                p += (d == '(' || d == '{' || d == '%') ? 2 : 1;
                continue;
            }
            if (d == '\n')
                spec->scanCont = 1;
            p += 2;
            continue;
        }
        switch (c) {
        case '(':
            if (spec->scanParens > 0)
                spec->scanParens++;
            break;
        case ')':
            if (spec->scanParens > 0)
                spec->scanParens--;
            break;
        case '{':
            if (spec->scanBraces > 0)
                spec->scanBraces++;
            break;
        case '}':
            if (spec->scanBraces > 0)
                spec->scanBraces--;
            break;
        case '\n':
            spec->scanCont = 0;
            break;
        default:
            break;
        }
        p++;
    }
    spec->scanPos = p;
}

void resetScan(zolSpec spec) {
    spec->scanPos = 0;
    spec->scanParens = spec->scanBraces = spec->scanCont = 0;
}

bool reading(zolSpec spec) { return spec->readStack.back().reading != 0; }

// The logical line is complete: expand it (in a read branch only).
int finishLogicalLine(zolSpec spec) {
    resetScan(spec);
    char *b = spec->lbuf.data();
    b[spec->lbufLen] = '\0';
    // Text without a macro reference expands to itself.
    if (reading(spec) && memchr(b, '%', spec->lbufLen)) {
        std::string before(b, spec->lbufLen);
        if (expandMacros(spec, spec->macros, b, SPEC_LINE_BUFSIZ)) {
            zolLog(ZOLLOG_ERR, "line %d: %s\n", spec->lineNum, before.c_str());
            return -1;
        }
        spec->lbufLen = strlen(b);
    }
    spec->nextline = 0;
    return 0;
}

int copyNextSpecLine(zolSpec spec) {
    zolSpecOpenFile_s *ofi = topFile(spec);
    const char *from = ofi->readBuf.data() + ofi->readPos;
    size_t n = ofi->readLen - ofi->readPos;
    if (spec->lbufLen + n >= SPEC_LINE_BUFSIZ) {
        zolLog(ZOLLOG_ERR, "%s:%d: line longer than %zu bytes\n", ofi->fileName.c_str(),
               spec->lineNum, SPEC_LINE_BUFSIZ - 1);
        return -1;
    }
    memcpy(spec->lbuf.data() + spec->lbufLen, from, n);
    spec->lbufLen += n;
    spec->lbuf[spec->lbufLen] = '\0';
    ofi->readPos = ofi->readLen;
    ofi->haveLine = false;

    scanLogicalLine(spec);
    if (spec->scanParens > 0 || spec->scanBraces > 0 || spec->scanCont)
        return COPY_CONTINUES;
    return finishLogicalLine(spec);
}

// Splits the current line off the logical line and strips it.
void finishSpecLine(zolSpec spec, int strip) {
    char *b = spec->lbuf.data();
    size_t start = spec->nextline;
    size_t p = start;
    size_t lastNonSpace = start; // position after the last non-space character
    while (p < spec->lbufLen && b[p] != '\n') {
        if (!specIsSpace(static_cast<unsigned char>(b[p])))
            lastNonSpace = p + 1;
        p++;
    }
    if (p < spec->lbufLen)
        p++; // the line feed belongs to the line
    spec->nextline = p;
    spec->line = b + start;
    if (p < spec->lbufLen) {
        spec->nextpeekc = b[p];
        spec->nextpeekPos = p;
        b[p] = '\0';
    } else {
        spec->nextpeekc = 0;
    }
    if (strip & STRIP_COMMENTS) {
        char *s = spec->line;
        while (*s && specIsSpace(static_cast<unsigned char>(*s)))
            s++;
        if (*s == '#') {
            *s = '\0';
            if (b + lastNonSpace > s)
                lastNonSpace = static_cast<size_t>(s - b);
        }
    }
    if (strip & STRIP_TRAILINGSPACE) {
        size_t cut = lastNonSpace > start ? lastNonSpace : start;
        if (cut < p)
            b[cut] = '\0';
    }
}

// Moves the unread rest of the logical line to the file it came from, to be
// handed out after the file that an %include line pushes.
void keepRestForOuterFile(zolSpec spec) {
    zolSpecOpenFile_s *ofi = topFile(spec);
    char *b = spec->lbuf.data();
    if (spec->nextpeekc) {
        b[spec->nextpeekPos] = spec->nextpeekc;
        spec->nextpeekc = 0;
    }
    if (ofi && spec->nextline < spec->lbufLen) {
        ofi->pending.assign(b + spec->nextline, spec->lbufLen - spec->nextline);
        ofi->pendingLineNum = spec->lineNum;
    }
    spec->lbufLen = 0;
    spec->nextline = 0;
    b[0] = '\0';
    spec->line = b;
}

enum class CondResult { None, Done, Include, Error };

bool startsWith(const char *s, const char *kw) { return strncmp(s, kw, strlen(kw)) == 0; }

char *expandedTarget(const char *macro) { return zolExpand(macro, nullptr); }

CondResult handleConditionals(zolSpec spec) {
    char *s = spec->line;
    while (*s && specIsSpace(static_cast<unsigned char>(*s)))
        s++;
    if (*s != '%')
        return CondResult::None;

    int match = -1;
    if (!reading(spec) && startsWith(s, "%if")) {
        match = 0;
    } else if (startsWith(s, "%ifarch")) {
        char *arch = expandedTarget("%{_target_cpu}");
        match = matchSpecWord(arch, s + strlen("%ifarch"));
        zolFree(arch);
    } else if (startsWith(s, "%ifnarch")) {
        char *arch = expandedTarget("%{_target_cpu}");
        match = !matchSpecWord(arch, s + strlen("%ifnarch"));
        zolFree(arch);
    } else if (startsWith(s, "%ifos")) {
        char *os = expandedTarget("%{_target_os}");
        match = matchSpecWord(os, s + strlen("%ifos"));
        zolFree(os);
    } else if (startsWith(s, "%ifnos")) {
        char *os = expandedTarget("%{_target_os}");
        match = !matchSpecWord(os, s + strlen("%ifnos"));
        zolFree(os);
    } else if (startsWith(s, "%if")) {
        int rc = parseExpressionBoolean(spec, s + strlen("%if"));
        if (rc < 0) {
            zolLog(ZOLLOG_ERR, "%s:%d: parseExpressionBoolean returns %d\n",
                   specCurrentFileName(spec), spec->lineNum, rc);
            return CondResult::Error;
        }
        match = rc;
    } else if (startsWith(s, "%else")) {
        if (spec->readStack.size() < 2) {
            zolLog(ZOLLOG_ERR, "%s:%d: Got a %%else with no %%if\n", specCurrentFileName(spec),
                   spec->lineNum);
            return CondResult::Error;
        }
        zolSpecReadLevel_s &inner = spec->readStack.back();
        const zolSpecReadLevel_s &outer = spec->readStack[spec->readStack.size() - 2];
        inner.reading = (outer.reading && !inner.reading) ? 1 : 0;
        spec->line[0] = '\0';
        return CondResult::Done;
    } else if (startsWith(s, "%endif")) {
        if (spec->readStack.size() < 2) {
            zolLog(ZOLLOG_ERR, "%s:%d: Got a %%endif with no %%if\n", specCurrentFileName(spec),
                   spec->lineNum);
            return CondResult::Error;
        }
        spec->readStack.pop_back();
        spec->line[0] = '\0';
        return CondResult::Done;
    } else if (startsWith(s, "%include")) {
        char *p = s + strlen("%include");
        if (!specIsSpace(static_cast<unsigned char>(*p))) {
            zolLog(ZOLLOG_ERR, "malformed %%include statement\n");
            return CondResult::Error;
        }
        while (*p && specIsSpace(static_cast<unsigned char>(*p)))
            p++;
        char *name = p;
        while (*p && !specIsSpace(static_cast<unsigned char>(*p)))
            p++;
        std::string fileName(name, static_cast<size_t>(p - name));
        while (*p && specIsSpace(static_cast<unsigned char>(*p)))
            p++;
        if (*p != '\0') {
            zolLog(ZOLLOG_ERR, "malformed %%include statement\n");
            return CondResult::Error;
        }
        if (spec->fileStack.size() >= kMaxIncludeDepth) {
            zolLog(ZOLLOG_ERR, "%s:%d: %%include nested more than %zu deep\n",
                   specCurrentFileName(spec), spec->lineNum, kMaxIncludeDepth);
            return CondResult::Error;
        }
        keepRestForOuterFile(spec);
        pushIncludeFile(spec, fileName.c_str());
        return CondResult::Include;
    }
    if (match < 0)
        return CondResult::None;
    spec->readStack.push_back({(reading(spec) && match) ? 1 : 0});
    spec->line[0] = '\0';
    return CondResult::Done;
}

} // namespace

const char *specCurrentFileName(zolSpec spec) {
    zolSpecOpenFile_s *ofi = topFile(spec);
    return ofi ? ofi->fileName.c_str() : "";
}

void pushIncludeFile(zolSpec spec, const char *name) {
    spec->fileStack.push_back(std::make_unique<zolSpecOpenFile_s>(name ? name : ""));
}

void closeSpecFiles(zolSpec spec) {
    while (!spec->fileStack.empty())
        spec->fileStack.pop_back();
}

int readSpecLine(zolSpec spec, int strip) {
    for (;;) {
        char *b = spec->lbuf.data();
        if (spec->nextpeekc) {
            b[spec->nextpeekPos] = spec->nextpeekc;
            spec->nextpeekc = 0;
        }
        if (spec->nextline >= spec->lbufLen) {
            // Nothing of the last logical line is left: assemble a new one.
            spec->lbufLen = 0;
            spec->nextline = 0;
            b[0] = '\0';
            resetScan(spec);
            for (;;) {
                zolSpecOpenFile_s *ofi = topFile(spec);
                if (ofi && !ofi->pending.empty() && spec->lbufLen == 0) {
                    // The rest of a logical line that an %include interrupted:
                    // already expanded, handed out as it stands.
                    spec->lbufLen = ofi->pending.size();
                    memcpy(b, ofi->pending.data(), spec->lbufLen);
                    b[spec->lbufLen] = '\0';
                    spec->lineNum = ofi->pendingLineNum;
                    ofi->pending.clear();
                    spec->nextline = 0;
                    break;
                }
                int rc = readSpecFileLine(spec);
                if (rc == READ_PENDING && spec->lbufLen == 0)
                    continue;
                if (rc == READ_PENDING || (rc == READ_EOF && spec->lbufLen > 0)) {
                    // A line still open at the end of its file ends there,
                    // rather than being lost.
                    if (finishLogicalLine(spec) < 0)
                        return SPEC_LINE_ERROR;
                    break;
                }
                if (rc == READ_EOF)
                    return SPEC_LINE_EOF;
                if (rc < 0)
                    return SPEC_LINE_ERROR;
                rc = copyNextSpecLine(spec);
                if (rc < 0)
                    return SPEC_LINE_ERROR;
                if (rc == 0)
                    break;
            }
        }
        finishSpecLine(spec, strip);
        switch (handleConditionals(spec)) {
        case CondResult::Error:
            return SPEC_LINE_ERROR;
        case CondResult::Include:
            continue; // the %include line itself is never returned
        case CondResult::Done:
        case CondResult::None:
            break;
        }
        if (!reading(spec))
            spec->line[0] = '\0';
        return SPEC_LINE_READY;
    }
}
