// The zolrc reader, the configuration variables, the start-up read of the
// whole configuration and the "--showrc" report.
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/argv.h"
#include "core/digest.h"
#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "core/zolrc_internal.h"
#include "core/zolstring.h"
#include "platform/zolsys.h"

const char *zolMacrofiles = nullptr;

namespace {

// One keyword and how its value is treated. archSpecific makes the first word of the value an
// architecture, macroize also defines a macro from the value, and localize puts "_" before that
// macro's name, so it matters only together with macroize.
struct Option {
    const char *name;
    int var;
    int archSpecific, required, macroize, localize;
};

// Keyword search ignores case; "required" is not consulted by the reader.
const Option kOptions[] = {
    {"include", ZOLVAR_INCLUDE, 0, 1, 0, 2},
    {"macrofiles", ZOLVAR_MACROFILES, 0, 0, 0, 1},
    {"optflags", ZOLVAR_OPTFLAGS, 1, 0, 1, 0},
};

// An "include" chain deeper than this, or one that reaches a file already
// being read, is refused.
constexpr int kMaxIncludeDepth = 16;

// One stored value of a variable. hasArch tells a value tied to an architecture from the generic
// one, whose arch is left empty.
struct VarValue {
    std::string value;
    bool hasArch;
    std::string arch;
};

// State shared by the reader and the variable functions. It lasts until zolFreeZolrc empties it.
struct RcState {
    std::vector<VarValue> vars[ZOLVAR_NUM];
    bool defaultsKnown = false;
    std::string defaultRcFiles, defaultMacroFiles;
    std::vector<std::string> reading; // the include chain being read
};

RcState &rc() {
    static RcState s;
    return s;
}

// Builds the two default lists once; later calls return early until zolFreeZolrc clears the flag.
// "%{_target}" stays as text here and is expanded only when zolReadConfigFiles passes the list
// through expandPath.
void computeDefaults() {
    RcState &s = rc();
    if (s.defaultsKnown)
        return;
    std::string dir = zolConfigDir();
    s.defaultRcFiles = dir + "/zolrc:" + dir + "/pc/zolrc:/@unixroot/etc/zolrc:~/.zolrc";
    s.defaultMacroFiles = dir + "/macros:" + dir + "/platform/%{_target}/macros:" + dir +
                          "/pc/macros:/@unixroot/etc/zol/macros.*:/@unixroot/etc/zol/macros:"
                          "/@unixroot/etc/zol/%{_target}/macros:~/.zolmacros";
    s.defaultsKnown = true;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Expanded and cleaned as a path.
std::string expandPath(const char *path) {
    char *p = zolGetPath(path, nullptr);
    std::string s(p);
    zolFree(p);
    return s;
}

// One entry of a file list: "~" is the home directory, so that a missing
// "~/file" is reported like any other path; then the glob routine keeps a
// path without wildcards as written (whether or not the file exists), and
// an entry that fails to glob contributes nothing.
void globEntry(std::string entry, std::vector<std::string> &out) {
    const char *home = getenv("HOME");
    if (home && *home && entry[0] == '~' && (entry.size() == 1 || entry[1] == '/'))
        entry = home + entry.substr(1);
    int argc = 0;
    char **argv = nullptr;
    if (zolGlob(entry.c_str(), &argc, &argv) == 0) {
        for (int i = 0; i < argc; i++)
            out.emplace_back(argv[i]);
    }
    argvFree(argv);
}

// Splits at colons and drops empty entries, so "a::b:" gives "a" and "b". globEntry relies on
// this, since it looks at entry[0].
std::vector<std::string> splitList(const std::string &list) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t colon = list.find(':', pos);
        if (colon == std::string::npos)
            colon = list.size();
        if (colon > pos)
            out.push_back(list.substr(pos, colon - pos));
        pos = colon + 1;
    }
    return out;
}

// The whole file; false when it cannot be read or is empty.
bool readWhole(const std::string &path, std::string &text) {
    text.clear();
    uint8_t *buf = nullptr;
    ssize_t len = 0;
    int rc = zolioSlurp(path.c_str(), &buf, &len);
    if (rc == 0 && buf && len > 0)
        text.assign(reinterpret_cast<const char *>(buf), static_cast<size_t>(len));
    zolFree(buf);
    // An empty file counts as a failure, and setting errno gives the caller's "%m" message a
    // reason to print.
    if (rc == 0 && text.empty())
        errno = ENODATA;
    return !text.empty();
}

const Option *findOption(const std::string &kw) {
    for (const auto &o : kOptions)
        if (zolStrCaseCmp(o.name, kw.c_str()) == 0)
            return &o;
    return nullptr;
}

// Declared early because optionLine and zolrcReadFile call each other for nested includes.
bool zolrcReadFile(const char *path);

// One option line; returns false when it ends the file.
bool optionLine(const Option &opt, const std::string &value, const char *fn, int lineno) {
    if (value.empty()) {
        zolLog(ZOLLOG_ERR, _("missing argument for %s at %s:%d\n"), opt.name, fn, lineno);
        return false;
    }
    if (opt.var == ZOLVAR_INCLUDE) {
        size_t e = 0;
        while (e < value.size() && !isSpace(value[e]))
            e++;
        // Just the first word names the file; text after it is ignored. The included file is read
        // completely before the next line of this one, so later lines here can replace what it
        // set.
        std::string word = value.substr(0, e);
        if (!zolrcReadFile(word.c_str())) {
            zolLog(ZOLLOG_ERR, _("cannot open %s at %s:%d: %m\n"), word.c_str(), fn, lineno);
            return false;
        }
        return true;
    }
    std::string arch, val = value;
    bool hasArch = false;
    // Splits the architecture from the rest: "i386 -O2 -g" gives arch "i386" and val "-O2 -g". A
    // single word such as "i386" has no space to stop at, so it is refused as lacking the
    // architecture.
    if (opt.archSpecific) {
        size_t e = 0;
        while (e < value.size() && !isSpace(value[e]))
            e++;
        if (e == value.size()) {
            zolLog(ZOLLOG_ERR, _("missing architecture for %s at %s:%d\n"), opt.name, fn, lineno);
            return false;
        }
        arch = value.substr(0, e);
        while (e < value.size() && isSpace(value[e]))
            e++;
        val = value.substr(e);
        if (val.empty()) {
            zolLog(ZOLLOG_ERR, _("missing argument for %s at %s:%d\n"), opt.name, fn, lineno);
            return false;
        }
        hasArch = true;
    }
    // An architecture-specific value becomes a macro only if it is for the current architecture;
    // values for other architectures are just stored below for zolGetVarArch.
    if (opt.macroize && (!opt.archSpecific || arch == zolrc::currentArch())) {
        std::string name = std::string(opt.localize ? "_" : "") + opt.name;
        addMacro(nullptr, name.c_str(), nullptr, val.c_str(), ZOLMIL_ZOLRC);
    }
    zolSetVarArch(opt.var, val.c_str(), hasArch ? arch.c_str() : nullptr);
    return true;
}

// Handles keywords made of a table key and an action, with an optional "_" between them.
// "buildarch_translate" does not start with "arch" or "os", matches "buildarch" and leaves
// "translate". Translations are accepted for the build tables only and canon lines for the install
// tables only; compat works for all four. Unlike option names, the match is case-sensitive.
bool machineLine(const std::string &kw, const std::string &value, const char *fn, int lineno) {
    for (int t = 0; t < ZOL_MACHTABLE_COUNT; t++) {
        const char *key = zolrc::tableKey(t);
        size_t klen = strlen(key);
        if (kw.compare(0, klen, key) != 0)
            continue;
        std::string rest = kw.substr(klen);
        if (!rest.empty() && rest[0] == '_')
            rest.erase(0, 1);
        if (rest == "compat")
            return zolrc::addCompat(t, value, fn, lineno);
        if (rest == "translate" && t >= ZOL_MACHTABLE_BUILDARCH)
            return zolrc::addTranslation(t, value, fn, lineno);
        if (rest == "canon" && t < ZOL_MACHTABLE_BUILDARCH)
            return zolrc::addCanon(t, value, fn, lineno);
        break;
    }
    zolLog(ZOLLOG_ERR, _("bad option '%s' at %s:%d\n"), kw.c_str(), fn, lineno);
    return false;
}

// Cuts a line into keyword and value at the first colon, allowing space around it: "optflags :
// i386 -O2" gives "optflags" and "i386 -O2". Blank lines and lines starting with "#" succeed
// without effect. Space at the end of the value is kept.
bool parseLine(const std::string &line, const char *fn, int lineno) {
    size_t i = 0, n = line.size();
    while (i < n && isSpace(line[i]))
        i++;
    if (i == n || line[i] == '#')
        return true;
    size_t k = i;
    while (i < n && !isSpace(line[i]) && line[i] != ':')
        i++;
    std::string kw = line.substr(k, i - k);
    while (i < n && isSpace(line[i]))
        i++;
    if (i == n || line[i] != ':') {
        // Zero is reported when the line ended before a colon appeared.
        unsigned found = i < n ? static_cast<unsigned char>(line[i]) : 0;
        zolLog(ZOLLOG_ERR, _("missing ':' (found 0x%02x) at %s:%d\n"), found, fn, lineno);
        return false;
    }
    i++;
    while (i < n && isSpace(line[i]))
        i++;
    std::string value = line.substr(i);
    if (const Option *opt = findOption(kw))
        return optionLine(*opt, value, fn, lineno);
    return machineLine(kw, value, fn, lineno);
}

// Reads one file line by line and stops at the first line that fails; settings made by earlier
// lines stay in force. It calls itself through optionLine for includes, with s.reading holding the
// chain of files still open.
bool zolrcReadFile(const char *path) {
    RcState &s = rc();
    std::string fn = expandPath(path);
    if (static_cast<int>(s.reading.size()) >= kMaxIncludeDepth) {
        errno = ELOOP;
        return false;
    }
    // The comparison uses expanded paths, so a file that includes itself under the same path is
    // caught at once; a loop through differing names ends at the depth limit.
    for (auto &open : s.reading) {
        if (open == fn) {
            errno = ELOOP;
            return false;
        }
    }
    std::string text;
    if (!readWhole(fn, text))
        return false;

    // Pushed only after the text was read, so the early returns above need no pop. The one pop
    // below matches it, whether or not a line failed.
    s.reading.push_back(fn);
    bool ok = true;
    int lineno = 0;
    size_t pos = 0;
    while (ok && pos < text.size()) {
        size_t e = text.find_first_of("\r\n", pos);
        if (e == std::string::npos)
            e = text.size();
        lineno++;
        std::string line = text.substr(pos, e - pos);
        // "\r\n" ends one line, not two.
        if (e < text.size() && text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n')
            e++;
        pos = e + 1;
        ok = parseLine(line, fn.c_str(), lineno);
    }
    s.reading.pop_back();
    return ok;
}

} // namespace

// Reads a colon-separated list of files, or the default list for NULL. Returns 1 as soon as a
// needed file is not readable, and files read before that keep their effect.
int zolReadRC(const char *rcfiles) {
    RcState &s = rc();
    computeDefaults();
    bool isDefault = rcfiles == nullptr;
    std::string list = isDefault ? s.defaultRcFiles : rcfiles;

    std::vector<std::string> files;
    for (auto &entry : splitList(list))
        globEntry(entry, files);

    for (size_t i = 0; i < files.size(); i++) {
        const char *fn = files[i].c_str();
        if (zolsysAccess(fn, R_OK) == 0) {
            zolrcReadFile(fn);
            continue;
        }
        // In the default list only the first file must exist; later ones are skipped quietly. In a
        // list given by the caller, each file must be readable.
        if (isDefault && i > 0)
            continue;
        zolLog(ZOLLOG_ERR, _("Unable to open %s for reading: %m.\n"), fn);
        return 1;
    }
    // Done after the loop so that the machine tables already hold the lines of these files.
    zolSetMachine(nullptr, nullptr);
    return 0;
}

// Start-up sequence: rc files first, then macro files, then the machine. The order matters because
// each stage uses what earlier ones defined. Returns -1 if the rc files fail, before any macro
// file is loaded.
int zolReadConfigFiles(const char *file, const char *target) {
    umask(022);
    // Loads the name service before any change of root.
    struct addrinfo *ai = nullptr;
    if (getaddrinfo("localhost", nullptr, nullptr, &ai) == 0)
        freeaddrinfo(ai);

    zolInitCrypto();

    // The target macros must exist before the macro-file list is expanded, as the default list
    // contains "%{_target}".
    zolSetTargets(target);
    if (zolReadRC(file) != 0)
        return -1;

    computeDefaults();
    const char *list = zolMacrofiles ? zolMacrofiles : rc().defaultMacroFiles.c_str();
    std::string macrofiles = expandPath(list);
    zolInitMacros(nullptr, macrofiles.c_str());

    // Applied again now that the rc and macro files are loaded; the two expansions below read the
    // macros this call defines.
    zolSetTargets(target);
    char *cpu = zolExpand("%{_target_cpu}", nullptr);
    char *os = zolExpand("%{_target_os}", nullptr);
    zolSetMachine(cpu, os);
    zolFree(cpu);
    zolFree(os);
    return 0;
}

// A value for the asked architecture wins over the generic one, wherever each stands in the list.
// With a generic "-O1" and "-O2" for i386, asking for "i386" gives "-O2" and "ppc" gives "-O1".
// NULL asks for the current architecture. The returned pointer refers to the stored string, so do
// not keep it across a zolSetVarArch or zolFreeZolrc call.
const char *zolGetVarArch(int var, const char *arch) {
    if (var < 0 || var >= ZOLVAR_NUM)
        return nullptr;
    const std::string &a = arch ? std::string(arch) : zolrc::currentArch();
    const char *generic = nullptr;
    for (auto &v : rc().vars[var]) {
        if (v.hasArch && v.arch == a)
            return v.value.c_str();
        if (!v.hasArch && !generic)
            generic = v.value.c_str();
    }
    return generic;
}

const char *zolGetVar(int var) { return zolGetVarArch(var, nullptr); }

// Keeps at most one value per architecture and one generic value by overwriting a match in place.
// An unknown variable number or a NULL value changes nothing.
void zolSetVarArch(int var, const char *val, const char *arch) {
    if (var < 0 || var >= ZOLVAR_NUM || !val)
        return;
    for (auto &v : rc().vars[var]) {
        if (arch ? (v.hasArch && v.arch == arch) : !v.hasArch) {
            v.value = val;
            return;
        }
    }
    rc().vars[var].push_back(VarValue{val, arch != nullptr, arch ? arch : ""});
}

int zolShowRC(FILE *fp) {
    if (!fp)
        fp = stdout;
    auto list = [fp](int table) {
        for (auto &n : zolrc::compatNames(table))
            fprintf(fp, " %s", n.c_str());
        fputc('\n', fp);
    };
    fprintf(fp, "ARCHITECTURE AND OS:\n");
    fprintf(fp, "build arch            : %s\n", zolrc::currentArch().c_str());
    fprintf(fp, "compatible build archs:");
    list(ZOL_MACHTABLE_BUILDARCH);
    fprintf(fp, "build os              : %s\n", zolrc::currentOs().c_str());
    fprintf(fp, "compatible build os's :");
    list(ZOL_MACHTABLE_BUILDOS);

    // The build names and lists must be printed before this point, because currentArch and
    // currentOs are read again below for the install tables. The install tables stay selected when
    // the report ends.
    zolSetTables(ZOL_MACHTABLE_INSTARCH, ZOL_MACHTABLE_INSTOS);
    zolSetMachine(nullptr, nullptr);
    fprintf(fp, "install arch          : %s\n", zolrc::currentArch().c_str());
    fprintf(fp, "install os            : %s\n", zolrc::currentOs().c_str());
    fprintf(fp, "compatible archs      :");
    list(ZOL_MACHTABLE_INSTARCH);
    fprintf(fp, "compatible os's       :");
    list(ZOL_MACHTABLE_INSTOS);

    fprintf(fp, "\nZOLRC VALUES:\n");
    // Unset variables are listed as "(not set)" only when the value returned here is above 0x3f.
    bool verbose = zollogSetMask(0) > 0x3f;
    for (const auto &o : kOptions) {
        const char *v = zolGetVar(o.var);
        if (v || verbose)
            fprintf(fp, "%-21s : %s\n", o.name, v ? v : "(not set)");
    }
    fprintf(fp, "\n");

    zolShowRCFeatures(fp);

    zolDumpMacroTable(nullptr, fp);
    return 0;
}

// Returns the configuration to its initial state. Clearing defaultsKnown makes the next read build
// the default lists again from the configuration directory.
void zolFreeZolrc() {
    RcState &s = rc();
    for (auto &v : s.vars)
        v.clear();
    s.defaultsKnown = false;
    s.defaultRcFiles.clear();
    s.defaultMacroFiles.clear();
    s.reading.clear();
    zolrc::freeMachines();
    zolFreeCrypto();
}
