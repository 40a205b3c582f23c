// Machine tables: compatibility relations with their scored lists, the
// translations of build names, canonical names and numbers; the host
// machine, the current architecture and operating system, the target.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/zoldeferred.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "core/zolrc_internal.h"
#include "core/zolstring.h"
#include "platform/zolsys.h"

#ifndef ZOL_BUG_ADDRESS
#define ZOL_BUG_ADDRESS "<zol-bugs@localhost>"
#endif

namespace {

constexpr const char *kPlatformFile = "/@unixroot/etc/zol/platform";
// The host names are kept to this many characters.
constexpr size_t kHostNameMax = 15;

// One name and the names it is compatible with. visited marks relations already expanded in the
// current walk, so that circular relations end.
struct Relation {
    std::string name;
    std::vector<std::string> equivs;
    bool visited = false;
};

// Maps a name to its short form and number.
struct Canon {
    std::string name, shortName;
    uint16_t num;
};

// relationIndex holds positions, not pointers, because relations moves its elements when it grows.
struct zolMachTable {
    const char *key;
    bool canonAllowed;
    bool translateAllowed;
    std::vector<Relation> relations;
    std::unordered_map<std::string, size_t> relationIndex; // by lower-case name
    std::vector<std::pair<std::string, int>> compat; // the scored list
    std::vector<std::pair<std::string, std::string>> translations;
    std::vector<Canon> canons;
};

// Indexed by the ZOL_MACHTABLE_ constants, so the rows must stay in their order.
zolMachTable tables[ZOL_MACHTABLE_COUNT] = {
    {"arch", true, false, {}, {}, {}, {}, {}},
    {"os", true, false, {}, {}, {}, {}, {}},
    {"buildarch", false, true, {}, {}, {}, {}, {}},
    {"buildos", false, true, {}, {}, {}, {}, {}},
};

enum { ARCH = 0, OS = 1 };

// arch and os are the current names, hostCpu and hostOsName the detected ones. currTables is
// indexed by ARCH and OS and says which table serves each; hostKnown guards the detection.
struct MachineState {
    std::string arch, os;
    int currTables[2] = {ZOL_MACHTABLE_BUILDARCH, ZOL_MACHTABLE_BUILDOS};
    bool hostKnown = false;
    std::string hostCpu, hostOsName;
};

MachineState &st() {
    static MachineState s;
    return s;
}

// Independent of the locale, and fit for negative char values, which isspace does not accept.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Runs of separators count as one, so no empty words come out: "a:  b" with ": \t" gives "a" and
// "b".
std::vector<std::string> splitWords(const std::string &s, const char *seps) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && strchr(seps, s[i]))
            i++;
        size_t w = i;
        while (i < s.size() && !strchr(seps, s[i]))
            i++;
        if (i > w)
            out.push_back(s.substr(w, i - w));
    }
    return out;
}

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b]))
        b++;
    while (e > b && isSpace(s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

std::string lowerAscii(std::string s) {
    for (auto &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Names compare ignoring case.
Relation *findRelation(zolMachTable &t, const std::string &name) {
    auto it = t.relationIndex.find(lowerAscii(name));
    return it == t.relationIndex.end() ? nullptr : &t.relations[it->second];
}

// Depth first from name: each relation adds its names with the score of
// its level, then its names are visited one level further, in order. The
// walk keeps its own stack, so a long chain of relations cannot exhaust
// the program's stack.
void visitFrom(zolMachTable &t, const std::string &name, int score) {
    struct Frame {
        std::vector<std::string> equivs;
        size_t next;
        int score; // of the names the next visits add
    };
    std::vector<Frame> stack;
    std::unordered_set<std::string> listed;
    for (auto &c : t.compat)
        listed.insert(lowerAscii(c.first));
    auto enter = [&](const std::string &n, int sc) {
        Relation *r = findRelation(t, n);
        if (!r || r->visited)
            return;
        r->visited = true;
        // The first listing of a name wins: a later path to it, even one with a lower score,
        // changes nothing.
        for (auto &e : r->equivs)
            if (listed.insert(lowerAscii(e)).second)
                t.compat.emplace_back(e, sc);
        stack.push_back(Frame{r->equivs, 0, sc + 1});
    };
    enter(name, score);
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == top.equivs.size()) {
            stack.pop_back();
            continue;
        }
        // Name and score are copied out first, since enter may grow the stack and leave top
        // dangling.
        std::string e = top.equivs[top.next++];
        int sc = top.score;
        enter(e, sc);
    }
}

// Builds the scored list anew. The name itself gets 1 and its direct equivalents 2, so a smaller
// score means a closer match.
void rebuildCompat(int table, const std::string &name) {
    zolMachTable &t = tables[table];
    for (auto &r : t.relations)
        r.visited = false;
    t.compat.clear();
    t.compat.emplace_back(name, 1);
    visitFrom(t, name, 2);
}

// Searches from the end, so a later line overrides an earlier one for the same name. The match is
// case-sensitive, unlike findRelation. The pointer is good only until the table's canons change.
const Canon *lookupCanon(const zolMachTable &t, const std::string &name) {
    for (auto it = t.canons.rbegin(); it != t.canons.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

// The last matching translation wins; a name without one comes back unchanged. The result is not
// translated again.
std::string translate(const zolMachTable &t, const std::string &name) {
    for (auto it = t.translations.rbegin(); it != t.translations.rend(); ++it)
        if (it->first == name)
            return it->second;
    return name;
}

// The text from zolExpand is released here after copying.
std::string expandText(const char *text) {
    char *v = zolExpand(text, nullptr);
    std::string s(v);
    zolFree(v);
    return s;
}

// One line of any length, without its line feed; false at the end.
bool readLine(FILE *fp, std::string &line) {
    line.clear();
    int c;
    while ((c = getc(fp)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    // A last line without a line feed still counts, and an empty line gives true with an empty
    // text; only the end with nothing read gives false.
    return c != EOF || !line.empty();
}

// The first line of the platform file that is neither empty nor a comment:
// cpu-vendor-os[-more], or cpu-os.
bool readPlatform() {
    FILE *fp = zolsysFopen(kPlatformFile, "r");
    if (!fp)
        return false;
    bool found = false;
    std::string line;
    while (!found && readLine(fp, line)) {
        const char *p = line.c_str();
        while (isSpace(*p))
            p++;
        if (!*p || *p == '#')
            continue;
        std::vector<std::string> fields;
        // Stops at white space or after four fields; the fourth is read but not used.
        while (*p && !isSpace(*p) && fields.size() < 4) {
            const char *f = p;
            while (*p && *p != '-' && !isSpace(*p))
                p++;
            fields.emplace_back(f, p);
            if (*p == '-')
                p++;
        }
        // A single word names no system, so the search goes on with the next line.
        if (fields.size() < 2)
            continue;
        std::string cpu = fields[0], vendor = "unknown", os = fields[1];
        if (fields.size() >= 3) {
            vendor = fields[1];
            os = fields[2];
        }
        addMacro(nullptr, "_host_cpu", nullptr, cpu.c_str(), -1);
        addMacro(nullptr, "_host_vendor", nullptr, vendor.c_str(), -1);
        addMacro(nullptr, "_host_os", nullptr, os.c_str(), -1);
        found = true;
    }
    deferredFclose(fp);
    return found;
}

// The release text from its first character in [first, last] on.
std::string fromFirst(const char *s, char first, char last) {
    while (*s && !(*s >= first && *s <= last))
        s++;
    return s;
}

// Builds the names from uname, adjusting them per system, then maps them through the canonical
// names of the install tables. When uname fails both come back empty, and zolSetTargets falls back
// to placeholders.
void unameMachine(std::string &cpu, std::string &os) {
    struct utsname un;
    if (uname(&un) < 0) {
        cpu.clear();
        os.clear();
        return;
    }
    std::string sys = un.sysname, mach = un.machine, rel = un.release;
    if (sys == "AIX") {
        mach = "rs6000";
        // AIX splits its number over two fields: version 5 and release 3 make "aix5.3".
        sys = std::string("aix") + un.version + "." + un.release;
    } else if (sys == "Darwin") {
        mach = "i386";
    } else if (sys == "SunOS") {
        if (rel[0] == '4') {
            size_t n = 0;
            // Keeps the leading digits and dots, so "4.1.3_U1" becomes "sunos4.1.3".
            while (n < rel.size() && (isdigit(static_cast<unsigned char>(rel[n])) || rel[n] == '.'))
                n++;
            sys = "sunos" + rel.substr(0, n);
        } else {
            char *rest = nullptr;
            long major = strtol(rel.c_str(), &rest, 10);
            char tmp[64];
            // SunOS 5 is Solaris 2, hence the 3 taken off: release "5.10" is split into 5 and
            // ".10" and gives "solaris2.10".
            snprintf(tmp, sizeof tmp, "solaris%1d%s", static_cast<int>(major - 3), rest ? rest : "");
            sys = tmp;
        }
        if (mach == "i86pc")
            mach = "i386";
    } else if (sys == "HP-UX") {
        sys = "hpux" + fromFirst(un.release, '1', '9');
    } else if (sys == "OSF1") {
        sys = "osf" + fromFirst(un.release, '1', '9');
    } else if (sys.compare(0, 2, "IP") == 0) {
        sys = "IP";
    } else if (sys == "SINIX") {
        sys = "sinix" + rel;
        if (mach.compare(0, 2, "RM") == 0)
            mach = "mips";
    } else if ((mach.compare(0, 2, "34") == 0 || mach.compare(0, 2, "33") == 0) &&
               rel.compare(0, 3, "4.0") == 0) {
        sys = "ncr-sysv4";
        if (FILE *fp = zolsysFopen("/etc/.relid", "r")) {
            // One byte more than is read, so that strstr finds a terminated text.
            char buf[257] = {0};
            size_t n = fread(buf, 1, 256, fp);
            deferredFclose(fp);
            buf[n] = '\0';
            // The release digit is the second character after "RELEASE ".
            if (const char *r = strstr(buf, "RELEASE ")) {
                // "RELEASE " is eight characters long, so r[9] is the second one after it. r[8] is
                // tested first to avoid reading beyond the end of a text that stops there.
                if (r[8] && r[9]) {
                    char tmp[32];
                    snprintf(tmp, sizeof tmp, "ncr-sysv4.%.*s", 1, r + 9);
                    sys = tmp;
                }
            }
        }
        mach = "i486";
    }
    // Done before the lookup below, so canonical entries must be written with a dash: "9000/785"
    // is looked up as "9000-785".
    for (auto &c : mach)
        if (c == '/')
            c = '-';
    if (const Canon *c = lookupCanon(tables[ZOL_MACHTABLE_INSTARCH], mach))
        mach = c->shortName;
    if (const Canon *c = lookupCanon(tables[ZOL_MACHTABLE_INSTOS], sys))
        sys = c->shortName;
    cpu = mach;
    os = sys;
}

// Detects the host once; later calls return at once until freeMachines clears hostKnown. On the
// uname path the canonical names are applied now, so lines added afterwards do not change a host
// already detected.
void zolDefaultMachine() {
    MachineState &s = st();
    if (s.hostKnown)
        return;
    if (readPlatform()) {
        // Read back through the macros, so a macro used inside the platform file's fields is
        // expanded.
        s.hostCpu = expandText("%{_host_cpu}");
        s.hostOsName = expandText("%{_host_os}");
    } else {
        unameMachine(s.hostCpu, s.hostOsName);
    }
    // Cuts only the names kept here; the _host_ macros keep their full text.
    if (s.hostCpu.size() > kHostNameMax)
        s.hostCpu.resize(kHostNameMax);
    if (s.hostOsName.size() > kHostNameMax)
        s.hostOsName.resize(kHostNameMax);
    s.hostKnown = true;
}

// Looks in the install table even while a build table is current. Either output may be NULL. The
// name points into the stored strings, so it must be copied before the tables or the current
// machine change.
void canonInfo(int kind, const char **name, int *num) {
    MachineState &s = st();
    const std::string &curr = kind == ARCH ? s.arch : s.os;
    const zolMachTable &t = tables[kind == ARCH ? ZOL_MACHTABLE_INSTARCH : ZOL_MACHTABLE_INSTOS];
    if (const Canon *c = lookupCanon(t, curr)) {
        if (name)
            *name = c->shortName.c_str();
        if (num)
            *num = c->num;
        return;
    }
    if (name)
        *name = curr.c_str();
    // 255 is the answer for a name without a canonical entry.
    if (num)
        *num = 255;
    // The warning is given only while the install table is the current one; build tables fall back
    // silently.
    if (s.currTables[kind] == (kind == ARCH ? ZOL_MACHTABLE_INSTARCH : ZOL_MACHTABLE_INSTOS)) {
        zolLog(ZOLLOG_WARNING, _("Unknown system: %s\n"), curr.c_str());
        zolLog(ZOLLOG_WARNING, _("Please contact %s\n"), ZOL_BUG_ADDRESS);
    }
}

// The old definition is deleted before the new one is added; in the other order the delete could
// take away the new one.
void redefine(const char *name, const std::string &body) {
    delMacro(nullptr, name);
    addMacro(nullptr, name, nullptr, body.c_str(), ZOLMIL_ZOLRC);
}

} // namespace

namespace zolrc {

const char *tableKey(int table) { return tables[table].key; }
const std::string &currentArch() { return st().arch; }
const std::string &currentOs() { return st().os; }
// Triggers the detection if needed, so callers may ask before any machine was set.
const std::string &hostMachine() {
    zolDefaultMachine();
    return st().hostCpu;
}
const std::string &hostOs() {
    zolDefaultMachine();
    return st().hostOsName;
}

std::vector<std::string> compatNames(int table) {
    std::vector<std::string> out;
    for (auto &c : tables[table].compat)
        out.push_back(c.first);
    return out;
}

// Takes "name: equiv equiv ...". A second line for the same name, in any case, replaces the
// earlier equivalents instead of extending them. The scored list is not touched; rebuildCompat
// must run before the change shows there.
bool addCompat(int table, const std::string &value, const char *fn, int lineno) {
    size_t colon = value.find(':');
    if (colon == std::string::npos) {
        zolLog(ZOLLOG_ERR, _("missing second ':' at %s:%d\n"), fn, lineno);
        return false;
    }
    std::string name = trim(value.substr(0, colon));
    if (name.empty()) {
        zolLog(ZOLLOG_ERR, _("missing architecture name at %s:%d\n"), fn, lineno);
        return false;
    }
    zolMachTable &t = tables[table];
    Relation *r = findRelation(t, name);
    if (r) {
        r->equivs.clear();
    } else {
        // The size before the push is the index of the new element, so this line must precede the
        // push.
        t.relationIndex.emplace(lowerAscii(name), t.relations.size());
        t.relations.push_back(Relation{name, {}, false});
        r = &t.relations.back();
    }
    for (auto &w : splitWords(value.substr(colon + 1), " \t"))
        r->equivs.push_back(w);
    return true;
}

// Takes exactly two words: "i686: i386" makes translate turn i686 into i386.
bool addTranslation(int table, const std::string &value, const char *fn, int lineno) {
    std::vector<std::string> w = splitWords(value, ": \t");
    if (w.size() < 2) {
        zolLog(ZOLLOG_ERR, _("Incomplete default line at %s:%d\n"), fn, lineno);
        return false;
    }
    if (w.size() > 2) {
        zolLog(ZOLLOG_ERR, _("Too many args in default line at %s:%d\n"), fn, lineno);
        return false;
    }
    tables[table].translations.emplace_back(w[0], w[1]);
    return true;
}

// Takes a name, a short name and a number, and reports the first thing wrong without adding
// anything.
bool addCanon(int table, const std::string &value, const char *fn, int lineno) {
    std::vector<std::string> w = splitWords(value, ": \t");
    if (w.size() < 3) {
        zolLog(ZOLLOG_ERR, _("Incomplete data line at %s:%d\n"), fn, lineno);
        return false;
    }
    if (w.size() > 3) {
        zolLog(ZOLLOG_ERR, _("Too many args in data line at %s:%d\n"), fn, lineno);
        return false;
    }
    // The number is stored in 16 bits: refuse what would not fit.
    const std::string &n = w[2];
    // Five digits are enough for 65535, and the limit keeps strtoul from overflowing. 65536 passes
    // here and is refused by the range test below.
    bool ok = !n.empty() && n.size() <= 5;
    for (char c : n)
        ok = ok && c >= '0' && c <= '9';
    unsigned long num = ok ? strtoul(n.c_str(), nullptr, 10) : 0;
    if (!ok || num > 0xffff) {
        zolLog(ZOLLOG_ERR, _("Bad arch/os number: %s (%s:%d)\n"), n.c_str(), fn, lineno);
        return false;
    }
    zolMachTable &t = tables[table];
    t.canons.push_back(Canon{w[0], w[1], static_cast<uint16_t>(num)});
    // The short name is entered as well, so that looking it up finds itself and the same number.
    t.canons.push_back(Canon{w[1], w[1], static_cast<uint16_t>(num)});
    return true;
}

} // namespace zolrc

// Resets the machine to the host, splits the target into cpu and os, fills the gaps from the host
// and publishes the result as macros. Without a target, both parts come from the current canonical
// names.
void zolSetTargets(const char *target) {
    using namespace zolrc;
    zolSetMachine(nullptr, nullptr);
    // zolSetTables rebuilds a list only when the table number changes. Going to the install tables
    // and then to the build tables makes sure that the build lists are rebuilt, and leaves those
    // tables current.
    zolSetTables(ZOL_MACHTABLE_INSTARCH, ZOL_MACHTABLE_INSTOS);
    zolSetTables(ZOL_MACHTABLE_BUILDARCH, ZOL_MACHTABLE_BUILDOS);

    std::string cpu, os;
    if (target) {
        std::string t(target);
        size_t dash = t.find('-');
        if (dash == std::string::npos) {
            cpu = t;
        } else {
            cpu = t.substr(0, dash);
            std::string rest = t.substr(dash + 1);
            // With "i686-pc-linux-gnu" the rest is "pc-linux-gnu"; the suffix goes and the part
            // after the last dash, "linux", is the os. The size test keeps the pointer inside the
            // text.
            if (rest.size() >= 4 && zolStrCaseCmp(rest.c_str() + rest.size() - 4, "-gnu") == 0)
                rest.resize(rest.size() - 4);
            size_t last = rest.rfind('-');
            os = last == std::string::npos ? rest : rest.substr(last + 1);
        }
    } else {
        const char *a = nullptr, *o = nullptr;
        zolGetArchInfo(&a, nullptr);
        zolGetOsInfo(&o, nullptr);
        cpu = a ? a : "";
        os = o ? o : "";
    }
    // A target without a dash names only the cpu, so its os is filled in here. The bracketed names
    // stand in when detection found nothing.
    if (cpu.empty())
        cpu = hostMachine().empty() ? "(arch)" : hostMachine();
    if (os.empty())
        os = hostOs().empty() ? "(os)" : hostOs();
    cpu = lowerAscii(cpu);
    os = lowerAscii(os);

    redefine("_target", cpu + "-" + os);
    redefine("_target_cpu", cpu);
    redefine("_target_os", os);
    // Uses the lower-case cpu as key. Without flags for it, an existing optflags macro stays as it
    // was.
    if (const char *opt = zolGetVarArch(ZOLVAR_OPTFLAGS, cpu.c_str()))
        redefine("optflags", opt);
}

namespace zolrc {

// Empties the tables but keeps their keys and flags, which are fixed at start, and selects the
// build tables again. Pointers and references handed out earlier must not be used afterwards.
void freeMachines() {
    for (auto &t : tables) {
        t.relations.clear();
        t.relationIndex.clear();
        t.compat.clear();
        t.translations.clear();
        t.canons.clear();
    }
    MachineState &s = st();
    s.arch.clear();
    s.os.clear();
    s.currTables[ARCH] = ZOL_MACHTABLE_BUILDARCH;
    s.currTables[OS] = ZOL_MACHTABLE_BUILDOS;
    // Detected again on the next read: the host macros went with the table.
    s.hostKnown = false;
    s.hostCpu.clear();
    s.hostOsName.clear();
}

} // namespace zolrc

// NULL stands for the detected host name, passed through the current table's translations; a given
// name is taken as it is.
void zolSetMachine(const char *arch, const char *os) {
    MachineState &s = st();
    zolDefaultMachine();
    std::string a, o;
    if (arch) {
        a = arch;
    } else {
        a = s.hostCpu;
        const zolMachTable &t = tables[s.currTables[ARCH]];
        if (!t.translations.empty())
            a = translate(t, a);
    }
    if (os) {
        o = os;
    } else {
        o = s.hostOsName;
        const zolMachTable &t = tables[s.currTables[OS]];
        if (!t.translations.empty())
            o = translate(t, o);
    }
    // The list starts from the host name, not from the arch just set: the argument changes what
    // currentArch answers, while the scores describe what suits the host.
    if (a != s.arch) {
        s.arch = a;
        rebuildCompat(s.currTables[ARCH], s.hostCpu);
    }
    if (o != s.os) {
        s.os = (o == "linux") ? "Linux" : o;
        rebuildCompat(s.currTables[OS], s.hostOsName);
    }
}

// A number out of range leaves both tables as they were, even if the other one is valid.
void zolSetTables(int archTable, int osTable) {
    MachineState &s = st();
    if (archTable < 0 || archTable >= ZOL_MACHTABLE_COUNT || osTable < 0 ||
        osTable >= ZOL_MACHTABLE_COUNT)
        return;
    zolDefaultMachine();
    if (s.currTables[ARCH] != archTable) {
        s.currTables[ARCH] = archTable;
        rebuildCompat(archTable, s.hostCpu);
    }
    if (s.currTables[OS] != osTable) {
        s.currTables[OS] = osTable;
        rebuildCompat(osTable, s.hostOsName);
    }
}

// Returns 1 for the host name itself, higher numbers for more distant names and 0 for a name not
// in the list. Case is ignored.
int zolMachineScore(int type, const char *name) {
    if (type < 0 || type >= ZOL_MACHTABLE_COUNT || !name)
        return 0;
    for (auto &c : tables[type].compat)
        if (zolStrCaseCmp(c.first.c_str(), name) == 0)
            return c.second;
    return 0;
}

// "noarch" is accepted without a table entry; other names must match a canonical or short name
// exactly, including case.
int zolIsKnownArch(const char *name) {
    if (!name)
        return 0;
    if (strcmp(name, "noarch") == 0)
        return 1;
    return lookupCanon(tables[ZOL_MACHTABLE_INSTARCH], name) != nullptr;
}

void zolGetArchInfo(const char **name, int *num) { canonInfo(ARCH, name, num); }
void zolGetOsInfo(const char **name, int *num) { canonInfo(OS, name, num); }
