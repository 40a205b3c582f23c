// Macro files: logical lines joined across line ends, each "%name body"
// line a definition; and the loading of the macro-file list.
#include <cstring>
#include <string>

#include "core/argv.h"
#include "core/zoldeferred.h"
#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmacro_internal.h"
#include "core/zolmem.h"
#include "platform/zolsys.h"

namespace {

// Reads one physical line with its line end ("\n", "\r" or "\r\n", so a
// CRLF pair counts as one line). Returns false at the end of the stream.
bool readPhysical(FILE *fp, std::string &line, std::string &ending) {
    line.clear();
    ending.clear();
    int c;
    while ((c = getc(fp)) != EOF) {
        if (c == '\n') {
            ending = "\n";
            return true;
        }
        if (c == '\r') {
            ending = "\r";
            int d = getc(fp);
            if (d == '\n')
                ending += "\n";
            else if (d != EOF)
                ungetc(d, fp);
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

// The group nesting of a logical line, carried from one physical line to
// the next so that each byte is scanned once.
struct GroupScan {
    int groups = 0; // open %{...} and %(...) groups

    void scan(const std::string &line) {
        for (size_t i = 0; i < line.size(); i++) {
            char c = line[i];
            char n = i + 1 < line.size() ? line[i + 1] : '\0';
            if (c == '%' && (n == '{' || n == '(')) {
                groups++;
                i++;
            } else if ((c == '%' && n == '%') || (c == '\\' && n)) {
                i++;
            } else if (groups > 0 && (c == '{' || c == '(')) {
                groups++;
            } else if (groups > 0 && (c == '}' || c == ')')) {
                groups--;
            }
        }
    }
};

// Whether a logical line continues after this physical line: it ends in a
// backslash or a %{...} or %(...) group is still open.
bool continues(const std::string &phys, const GroupScan &scan) {
    return (!phys.empty() && phys.back() == '\\') || scan.groups > 0;
}

} // namespace

int zolLoadMacroFile(zolMacroContext mc, const char *fn) {
    FILE *fp = fn ? zolsysFopen(fn, "r") : nullptr;
    if (!fp)
        return -1;
    if (ferror(fp)) {
        deferredFclose(fp);
        return -1;
    }
    zolmacro::resetMaxDepth();

    int result = 0;
    int lineno = 0;
    std::string logical, phys, ending;
    while (readPhysical(fp, phys, ending)) {
        lineno++;
        int first = lineno;
        logical = phys;
        GroupScan scan;
        scan.scan(phys);
        bool tooLong = logical.size() >= ZOLMACRO_BUFSIZ;
        while (!ending.empty() && continues(phys, scan)) {
            if (!readPhysical(fp, phys, ending))
                break;
            lineno++;
            scan.scan(phys);
            // Past the buffer the line is refused anyway: only its end is
            // looked for, nothing more is kept.
            if (tooLong)
                continue;
            logical.push_back('\n');
            logical += phys;
            if (logical.size() >= ZOLMACRO_BUFSIZ)
                tooLong = true;
        }
        // A definition cut at the buffer's end would define something else
        // than the file says: refuse the whole line.
        if (tooLong) {
            zolLog(ZOLLOG_ERR, _("%s:%d: line longer than %d bytes\n"), fn, first,
                   ZOLMACRO_BUFSIZ - 1);
            result = -1;
            continue;
        }
        const char *s = logical.c_str();
        while (zolmacro::isBlank(*s))
            s++;
        if (*s == '%')
            zolDefineMacro(mc, s + 1, ZOLMIL_MACROFILES);
    }
    if (ferror(fp))
        result = -1;
    int rc = deferredFclose(fp);
    return rc != 0 ? rc : result;
}

void zolInitMacros(zolMacroContext mc, const char *macrofiles) {
    if (!macrofiles)
        return;
    std::string list(macrofiles);
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t colon = list.find(':', pos);
        if (colon == std::string::npos)
            colon = list.size();
        std::string entry = list.substr(pos, colon - pos);
        pos = colon + 1;
        if (entry.empty())
            continue;
        int argc = 0;
        char **argv = nullptr;
        if (zolGlob(entry.c_str(), &argc, &argv) != 0) {
            argvFree(argv);
            continue;
        }
        for (int i = 0; i < argc; i++) {
            const char *path = argv[i];
            if (zolFileHasSuffix(path, ".zolnew") || zolFileHasSuffix(path, ".zolsave") ||
                zolFileHasSuffix(path, ".zolorig"))
                continue;
            zolLoadMacroFile(mc, path);
        }
        argvFree(argv);
    }
    zolLoadMacros(zolCLIMacroContext, ZOLMIL_CMDLINE);
}
