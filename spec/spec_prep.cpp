// The %prep section: its text becomes one shell script, with each %setup
// and %patch line replaced by the commands it stands for. Nothing runs it.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "core/nurk/nurk.h"
#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "platform/zolsys.h"
#include "spec/spec_internal.h"
#include "spec/spec_section_read.h"

namespace {

// The log mask up to notice: more means "-v" was given.
constexpr uint32_t kDefaultLogMask = ZOLLOG_UPTO(ZOLLOG_NOTICE);

// Begins with a line feed so that it can follow a command directly, and ends without one because
// the callers add it. After a pipe, $? holds the status of the last command in it, so for a
// compressed tarball this tests tar and not the decompressor.
const char kStatusCheck[] = "\nSTATUS=$?\nif [ $STATUS -ne 0 ]; then\n  exit $STATUS\nfi";

// Takes ownership of s: the text is copied and the original freed, so the caller must not touch
// the pointer again. Null becomes an empty string, which a std::string could not be built from
// directly.
std::string takeString(char *s) {
    std::string r(s ? s : "");
    zolFree(s);
    return r;
}

std::string expandText(const std::string &text) { return takeString(zolExpand(text.c_str(), nullptr)); }

// Passing 0 serves to read the mask. Each level past notice adds a higher bit, so a plain numeric
// comparison tells whether more is being logged.
bool verbose() { return zollogSetMask(0) > kDefaultLogMask; }

// Returns 0 when the file can be stat'ed and 2 otherwise. Callers test only for nonzero and hand
// the failure on as a null command text.
int checkSourceExists(const char *path) {
    struct stat st;
    if (zolsysStat(path, &st) < 0) {
        zolLog(ZOLLOG_ERR, "Bad source: %s: %s\n", path, strerror(errno));
        return 2;
    }
    return 0;
}

// Builds the shell text for one patch: an echo line, then the pipe into patch. The caller frees
// the result with zolFree. Null means that no such patch is declared, that the spec is forced, or
// that the file cannot be stat'ed. With default flags "-s", strip 1, suffix ".orig" and fuzz 0,
// the arguments become "-s -p1 -b --suffix .orig --fuzz=0".
char *patchCommandText(zolSpec spec, uint32_t c, int strip, const std::string *db, int reverse,
                       int removeEmpty, int fuzz, const std::string *dir) {
    std::string flags = expandText("%{?_default_patch_flags}");
    zolSpecSource_s *sp = zolSpecFindSource(spec, c, SPEC_SRC_PATCH);
    if (sp == nullptr) {
        if (c == SPEC_UNNUMBERED_PATCH)
            zolLog(ZOLLOG_ERR, "%%patch without corresponding \"Patch:\" tag\n");
        else
            zolLog(ZOLLOG_ERR, "No patch number %u\n", c);
        return nullptr;
    }
    std::string fn = takeString(zolGetPath("%{_sourcedir}/", sp->source.c_str(), nullptr));
    // A forced spec does not look at its patch files.
    if (spec->force)
        return nullptr;
    if (checkSourceExists(fn.c_str()))
        return nullptr;

    std::string args = flags + " -p" + std::to_string(strip) + " ";
    if (db)
        args += "-b --suffix " + *db;
    // A negative fuzz leaves the option out, so patch uses its own default; 0 is a real value and
    // is passed on.
    if (fuzz >= 0)
        args += " --fuzz=" + std::to_string(fuzz);
    if (dir)
        args += " -d " + *dir;
    if (reverse)
        args += " -R";
    if (removeEmpty)
        args += " -E";
    // The whole command is expanded in one go, so macro references in the suffix or directory are
    // expanded along with the two command macros.
    std::string cmd = expandText("%{uncompress: " + fn + "} | %{__patch} " + args);
    std::string text;
    if (c == SPEC_UNNUMBERED_PATCH)
        text = "echo \"Patch (" + sp->source + "):\"\n" + cmd + "\n";
    else
        text = "echo \"Patch #" + std::to_string(c) + " (" + sp->source + "):\"\n" + cmd + "\n";
    return zolStrdup(text.c_str());
}

} // namespace

// Builds the shell text that unpacks source c into whatever directory the script is in at that
// point, so the caller must have written its cd lines first. The result is freed with zolFree;
// null means the failure has stopped the command from being built.
char *unpackCommandText(zolSpec spec, uint32_t c, int quietly) {
    zolSpecSource_s *sp = zolSpecFindSource(spec, c, SPEC_SRC_SOURCE);
    if (sp == nullptr) {
        if (c)
            zolLog(ZOLLOG_ERR, "No source number %u\n", c);
        else
            zolLog(ZOLLOG_ERR, "No \"Source:\" tag in the spec file\n");
        return nullptr;
    }
    std::string fn = takeString(zolGetPath("%{_sourcedir}/", sp->source.c_str(), nullptr));
    const bool loud = verbose() && !quietly;
    const char *taropts = loud ? "-xvvf" : "-xf";

    zolCompressedMagic compressed = COMPRESSED_NOT;
    // A forced parse must work without the source files, so neither check runs. The type then
    // stays COMPRESSED_NOT and the plain tar command is produced whatever the file holds.
    if (!spec->force) {
        if (zolFileIsCompressed(fn.c_str(), &compressed))
            return nullptr;
        if (checkSourceExists(fn.c_str()))
            return nullptr;
    }
    std::string tar = takeString(zolGetPath("%{__tar}", nullptr));
    std::string text;
    if (compressed == COMPRESSED_NOT) {
        text = tar + " " + taropts + " " + fn;
    } else {
        const char *zipper = nullptr;
        bool needtar = true;
        switch (compressed) {
        case COMPRESSED_OTHER:
            zipper = "%{__gzip} -dc";
            break;
        case COMPRESSED_BZIP2:
            zipper = "%{__bzip2} -dc";
            break;
        case COMPRESSED_ZIP:
            zipper = loud ? "%{__unzip}" : "%{__unzip} -qq";
            // Unzip extracts the archive itself, so nothing is piped to tar, and its own -qq takes
            // the place of the tar verbosity option.
            needtar = false;
            break;
        case COMPRESSED_LZMA:
        case COMPRESSED_XZ:
        default:
            zipper = "%{__xz} -dc";
            break;
        }
        std::string z = takeString(zolGetPath(zipper, nullptr));
        if (needtar)
            text = z + " '" + fn + "' | " + tar + " " + taropts + " - " + kStatusCheck;
        else
            text = z + " '" + fn + "'" + kStatusCheck;
    }
    return zolStrdup(text.c_str());
}

// Turns one %setup line into script text. Without -c the order is: cd to the build directory,
// remove the old subdirectory, unpack source 0, unpack the -b sources, cd into the subdirectory,
// unpack the -a sources. With -c the subdirectory is made and entered first, so everything unpacks
// inside it, the -b sources ahead of source 0. Returns 0, or 2 on failure.
int parseSetupMacro(zolSpec spec, const char *line) {
    std::vector<std::string> words;
    if (int rc = zolSpecSplit(line, &words)) {
        zolLog(ZOLLOG_ERR, "Error parsing %%setup: %s\n", nurkErrorText(rc));
        return 2;
    }
    zolSpecOptionResult opts = zolSpecParseOptions(words, {{'a', zolSpecOptionKind::String},
                                                           {'b', zolSpecOptionKind::String},
                                                           {'c', zolSpecOptionKind::Flag},
                                                           {'D', zolSpecOptionKind::Flag},
                                                           {'n', zolSpecOptionKind::String},
                                                           {'T', zolSpecOptionKind::Flag},
                                                           {'q', zolSpecOptionKind::Flag}});
    // The -a and -b texts are held back here because their place in the script depends on options
    // that may come later on the line. It also means that a bad option leaves spec->prep
    // untouched.
    std::string before, after;
    bool createDir = false, leaveDirs = false, skipDefault = false, quietly = false;
    std::unique_ptr<std::string> dirName;
    for (const zolSpecOptionHit &hit : opts.hits) {
        switch (hit.name) {
        case 'a':
        case 'b': {
            uint32_t num;
            if (parseUnsignedNumber(hit.arg.c_str(), &num)) {
                zolLog(ZOLLOG_ERR, "line %d: Bad arg to %%setup: %s\n", spec->lineNum,
                       hit.arg.empty() ? "???" : hit.arg.c_str());
                return 2;
            }
            char *chptr = unpackCommandText(spec, num, quietly);
            if (chptr == nullptr)
                return 2;
            (hit.name == 'a' ? after : before) += std::string(chptr) + "\n";
            zolFree(chptr);
            break;
        }
        case 'c': createDir = true; break;
        case 'D': leaveDirs = true; break;
        case 'n': dirName = std::make_unique<std::string>(hit.arg); break;
        case 'T': skipDefault = true; break;
        case 'q': quietly = true; break;
        default: break;
        }
    }
    if (opts.rc) {
        zolLog(ZOLLOG_ERR, "line %d: Bad %%setup option %s: %s\n", spec->lineNum,
               opts.failedWord.c_str(), opts.errorText());
        return 2;
    }

    std::string subdir;
    // Without -n the directory is name-version from the first package: "foo" and "1.2" give
    // "foo-1.2". A missing tag counts as empty text.
    if (dirName) {
        subdir = *dirName;
    } else {
        Header mh = spec->packages()->header;
        const char *n = headerGetString(mh, ZOLTAG_NAME);
        const char *v = headerGetString(mh, ZOLTAG_VERSION);
        subdir = std::string(n ? n : "") + "-" + (v ? v : "");
    }
    spec->buildSubdir = std::make_unique<std::string>(subdir);
    addMacro(spec->macros, "buildsubdir", nullptr, subdir.c_str(), ZOLMIL_SPEC);

    StringBuf sb = spec->prep;
    std::string builddir = takeString(
        zolGenPath(spec->rootDir ? spec->rootDir->c_str() : nullptr, "%{_builddir}", ""));
    appendLineStringBuf(sb, ("cd '" + builddir + "'").c_str());
    // The removal must come after the cd, since subdir is normally relative to the build
    // directory, and before any unpacking, which would otherwise be deleted again. -D keeps the
    // old tree.
    if (!leaveDirs)
        appendLineStringBuf(sb, ("rm -rf '" + subdir + "'").c_str());
    if (createDir) {
        std::string mkdir = expandText("%{__mkdir_p}");
        appendLineStringBuf(sb, (mkdir + " '" + subdir + "'\ncd '" + subdir + "'").c_str());
    }
    auto unpackDefault = [&]() {
        char *chptr = unpackCommandText(spec, 0, quietly);
        if (chptr == nullptr)
            return false;
        appendLineStringBuf(sb, chptr);
        zolFree(chptr);
        return true;
    };
    // Source 0 goes in before the cd into subdir, as the archive is expected to create that
    // directory itself. A failure here returns with the cd and rm lines already in the script.
    if (!createDir && !skipDefault && !unpackDefault())
        return 2;
    appendStringBuf(sb, before.c_str());
    if (!createDir)
        appendLineStringBuf(sb, ("cd '" + subdir + "'").c_str());
    if (createDir && !skipDefault && !unpackDefault())
        return 2;
    appendStringBuf(sb, after.c_str());
    std::string fix = expandText("%{_fixperms} .");
    // An undefined macro expands to itself, so a leading '%' means that there is no command to run
    // and the line is left out.
    if (!fix.empty() && fix[0] != '%')
        appendLineStringBuf(sb, fix.c_str());
    return 0;
}

// Brings the spellings of %patch to the -P form before parsing: "%patch3 -p1" becomes "%patch -P 3
// -p1", and "%patch -p1" gets SPEC_UNNUMBERED_PATCH as its number. A line that already has " -P"
// is kept as it is.
int parsePatchMacro(zolSpec spec, const char *line) {
    const char *rest = line + strlen("%patch");
    char c = *rest;
    std::string buf;
    if (c != '\0' && c != ' ' && c != '\t' && c != '\n')
        buf = std::string("%patch -P ") + rest;
    else if (strstr(rest, " -P") == nullptr)
        buf = "%patch -P " + std::to_string(SPEC_UNNUMBERED_PATCH) + " " + rest;
    else
        buf = line;

    std::vector<std::string> words;
    if (zolSpecSplit(buf.c_str(), &words))
        return 2;
    zolSpecOptionResult opts = zolSpecParseOptions(
        words, {{'P', zolSpecOptionKind::String}, {'p', zolSpecOptionKind::Int},
                {'R', zolSpecOptionKind::Flag},   {'E', zolSpecOptionKind::Flag},
                {'b', zolSpecOptionKind::String}, {'z', zolSpecOptionKind::String},
                {'F', zolSpecOptionKind::Int},    {'d', zolSpecOptionKind::String}});
    std::vector<std::string> patches;
    int strip = 0, reverse = 0, removeEmpty = 0;
    // The macro gives the starting value, and -F on the line replaces it.
    int fuzz = zolExpandNumeric("%{_default_patch_fuzz}");
    std::unique_ptr<std::string> suffix, dir;
    for (const zolSpecOptionHit &hit : opts.hits) {
        switch (hit.name) {
        case 'P': patches.push_back(hit.arg); break;
        case 'p': strip = hit.number; break;
        case 'R': reverse = 1; break;
        case 'E': removeEmpty = 1; break;
        case 'b':
        case 'z': suffix = std::make_unique<std::string>(hit.arg); break;
        case 'F': fuzz = hit.number; break;
        case 'd': dir = std::make_unique<std::string>(hit.arg); break;
        default: break;
        }
    }
    if (opts.rc) {
        zolLog(ZOLLOG_ERR, "%s: %s: %s\n", opts.errorText(), opts.failedWord.c_str(), line);
        return 2;
    }
    // Plain operands are queued behind the -P numbers wherever they stood on the line, and this
    // queue is the order in which the patches are applied.
    for (const std::string &op : opts.operands)
        patches.push_back(op);

    // The same options apply to each patch of the line. The first failure ends the loop, but
    // commands already appended for earlier patches stay in the script.
    for (const std::string &p : patches) {
        uint32_t num;
        if (parseUnsignedNumber(p.c_str(), &num)) {
            zolLog(ZOLLOG_ERR, "Invalid patch number %s: %s\n", p.c_str(), line);
            return 2;
        }
        char *s = patchCommandText(spec, num, strip, suffix.get(), reverse, removeEmpty, fuzz,
                                   dir.get());
        if (s == nullptr)
            return 2;
        appendLineStringBuf(spec->prep, s);
        zolFree(s);
    }
    return 0;
}

// Returns what collectSection gives for the part that follows, or -1 on error. A non-null
// spec->prep is what marks the section as already seen, so it is set before anything is read.
int parsePrepSection(zolSpec spec) {
    if (spec->prep) {
        zolLog(ZOLLOG_ERR, "line %d: second %%prep\n", spec->lineNum);
        return -1;
    }
    spec->prep = stringBufNew();
    std::string text;
    // Nothing is stripped, so comments and trailing spaces reach the shell script unchanged.
    int nextPart = collectSection(spec, STRIP_NOTHING, [&text](const char *line) { text += line; });
    if (nextPart < 0)
        return -1;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::string piece = text.substr(pos, end - pos);
        // Steps past the line feed, which appendLineStringBuf puts back. "a\nb" gives "a" and "b",
        // while "a\n" gives only "a", with no empty piece at the end.
        pos = nl == std::string::npos ? text.size() : nl + 1;
        int res = 0;
        // The match is at the very start of the line, so an indented %setup or %patch is copied as
        // ordinary script text.
        if (piece.compare(0, strlen("%setup"), "%setup") == 0)
            res = parseSetupMacro(spec, piece.c_str());
        else if (piece.compare(0, strlen("%patch"), "%patch") == 0)
            res = parsePatchMacro(spec, piece.c_str());
        else
            appendLineStringBuf(spec->prep, piece.c_str());
        // A forced parse carries on after a failed macro line, which is what lets a spec be read
        // when its %patch lines yield no commands.
        if (res && !spec->force)
            return -1;
    }
    return nextPart;
}
