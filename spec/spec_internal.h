// The records of the spec reader and the calls its section parsers share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/argv.h"
#include "core/stringbuf.h"
#include "core/zolmacro.h"
#include "lib/header.h"
#include "lib/zolflags.h"
#include "spec/zolspec.h"

struct zolds_s;

// Sizes of the reader's buffers.
inline constexpr size_t SPEC_LINE_BUFSIZ = 81920; // one logical line, after expansion
inline constexpr size_t SPEC_READ_BUFSIZ = 8192;  // one physical line (or piece of one)
inline constexpr size_t SPEC_QUALIFIER_BUFSIZ = 8192;

// The number a Patch line without a number gets, and the largest number a
// source or patch may have plus one.
inline constexpr uint32_t SPEC_UNNUMBERED_PATCH = 2147483647u;

// Strip flags of readSpecLine.
enum zolStripFlags : int {
    STRIP_NOTHING = 0,
    STRIP_TRAILINGSPACE = 1,
    STRIP_COMMENTS = 2,
};

// Results of readSpecLine.
enum { SPEC_LINE_READY = 0, SPEC_LINE_EOF = 1, SPEC_LINE_ERROR = -1 };

// Section codes; every parser returns the code of the section that follows.
enum zolSpecSection : int {
    PART_NONE = 0,
    PART_PREAMBLE = 11,
    PART_PREP = 12,
    PART_BUILD = 13,
    PART_INSTALL = 14,
    PART_CHECK = 15,
    PART_CLEAN = 16,
    PART_FILES = 17,
    PART_PRE = 18,
    PART_POST = 19,
    PART_PREUN = 20,
    PART_POSTUN = 21,
    PART_PRETRANS = 22,
    PART_POSTTRANS = 23,
    PART_DESCRIPTION = 24,
    PART_CHANGELOG = 25,
    PART_TRIGGERIN = 26,
    PART_TRIGGERUN = 27,
    PART_VERIFYSCRIPT = 28,
    PART_BUILDARCHITECTURES = 29,
    PART_TRIGGERPOSTUN = 30,
    PART_TRIGGERPREIN = 31,
};

// Kinds of a source record (bits of zolSpecSource_s::flags).
enum zolSpecSourceFlags : uint32_t {
    SPEC_SRC_SOURCE = 1,
    SPEC_SRC_PATCH = 2,
    SPEC_SRC_ICON = 4,
    SPEC_SRC_EXCLUDED = 8, // by NoSource or NoPatch
};

// Tags that identify preamble rows but have no entry in the tag table.
enum zolSpecExtraTag : int32_t {
    ZOLTAG_BUILDROOT_ROW = 1057,
    ZOLTAG_AUTOREQPROV_ROW = 1063,
    ZOLTAG_PREREQ_ROW = 1084,
    ZOLTAG_DOCDIR_ROW = 1093,
    ZOLTAG_AUTOREQ_ROW = 1103,
    ZOLTAG_AUTOPROV_ROW = 1104,
    ZOLTAG_BUILDPREREQ_ROW = 1108,
    ZOLTAG_BUILDREQUIRES_ROW = 1109,
    ZOLTAG_BUILDCONFLICTS_ROW = 1110,
};

// Trigger condition codes that select the trigger kind of a dependency list.
enum zolTriggerCode : int32_t {
    TRIGGER_CODE_IN = 1100,
    TRIGGER_CODE_UN = 1101,
    TRIGGER_CODE_POSTUN = 1102,
    TRIGGER_CODE_PREIN = 1171,
};

// One open file of the reader.
struct zolSpecOpenFile_s {
    std::string fileName;
    FILE *fp = nullptr;
    int32_t lineNum = 0;
    std::vector<char> readBuf;  // one physical line, SPEC_READ_BUFSIZ
    size_t readLen = 0;         // characters of readBuf in use
    size_t readPos = 0;         // next unread character of readBuf
    bool haveLine = false;      // readBuf holds an unread physical line
    // The expanded rest of a logical line of this file whose earlier line
    // was an %include: handed out once the included file is done.
    std::string pending;
    int32_t pendingLineNum = 0;

    explicit zolSpecOpenFile_s(const char *name);
    ~zolSpecOpenFile_s();
    zolSpecOpenFile_s(const zolSpecOpenFile_s &) = delete;
    zolSpecOpenFile_s &operator=(const zolSpecOpenFile_s &) = delete;
};

// One Source, Patch or Icon line.
struct zolSpecSource_s {
    std::string fullSource;
    std::string source; // the base name
    uint32_t flags = 0;
    uint32_t num = 0;
    uint64_t seq = 0;   // order of definition: the newest is found first
};

// One trigger section of a package.
struct zolSpecTriggerFile_s {
    int32_t index = 0;
    std::string fileName; // the -f value, empty when none
    bool hasFileName = false;
    std::string script;   // empty when the body is empty
    bool hasScript = false;
    std::string prog;     // the first word of the program
};

// Slots of the scriptlet "-f" files.
enum zolScriptSlot : int {
    SCRIPT_SLOT_PRE = 0,
    SCRIPT_SLOT_POST,
    SCRIPT_SLOT_PREUN,
    SCRIPT_SLOT_POSTUN,
    SCRIPT_SLOT_PRETRANS,
    SCRIPT_SLOT_POSTTRANS,
    SCRIPT_SLOT_VERIFY,
    SCRIPT_SLOT_COUNT,
};

struct zolSpecPackage_s {
    Header header = nullptr;
    zolds_s *ds = nullptr; // the self-provide
    std::vector<zolSpecSource_s> icons; // newest first
    int32_t autoReq = 1;
    int32_t autoProv = 1;
    std::unique_ptr<std::string> scriptFiles[SCRIPT_SLOT_COUNT];
    std::unique_ptr<std::string> specialDoc; // the documentation directory
    std::vector<zolSpecTriggerFile_s> triggerFiles;
    StringBuf fileFile = nullptr;
    StringBuf fileList = nullptr;
    zolSpecPackage_s *next = nullptr;

    zolSpecPackage_s();
    ~zolSpecPackage_s();
    zolSpecPackage_s(const zolSpecPackage_s &) = delete;
    zolSpecPackage_s &operator=(const zolSpecPackage_s &) = delete;
};
typedef zolSpecPackage_s *Package;

// Dependencies a header already holds, per name tag, for the duplicate check.
struct zolSpecDepKey {
    std::string name;
    std::string version;
    uint32_t flags;
    int32_t index;
    bool operator==(const zolSpecDepKey &o) const {
        return flags == o.flags && index == o.index && name == o.name && version == o.version;
    }
};
struct zolSpecDepKeyHash {
    size_t operator()(const zolSpecDepKey &k) const;
};
typedef std::unordered_set<zolSpecDepKey, zolSpecDepKeyHash> zolSpecDepSet;

struct zolSpecReadLevel_s {
    int32_t reading;
};

struct zolSpec_s {
    std::string specFile;
    std::string buildRoot;
    std::unique_ptr<std::string> buildSubdir;
    std::unique_ptr<std::string> rootDir;

    std::vector<std::unique_ptr<zolSpecOpenFile_s>> fileStack; // back() is the top

    // The logical line: lbuf holds it after expansion; the current line
    // starts at `line` and ends at the terminator written after it.
    std::vector<char> lbuf;
    size_t lbufLen = 0;      // characters of the logical line
    size_t nextline = 0;     // start of the unread rest (== lbufLen: none)
    char nextpeekc = 0;      // the character the terminator replaced
    size_t nextpeekPos = 0;
    char *line = nullptr;    // the current line
    int32_t lineNum = 0;
    // Resumable scan of the logical line while it is being joined.
    size_t scanPos = 0;
    int scanParens = 0, scanBraces = 0, scanCont = 0;

    std::vector<zolSpecReadLevel_s> readStack; // back() is the innermost

    Header buildRestrictions = nullptr;
    std::vector<zolSpec> BASpecs;       // owned unless this record is nested
    ARGV_t BANames = nullptr;           // from nurkSplitArgString: one allocation
    int32_t BACount = 0;
    int32_t recursing = 0;
    int32_t force = 0;
    int32_t anyarch = 0;

    std::vector<std::unique_ptr<zolSpecSource_s>> sources; // in definition order
    std::unordered_map<uint64_t, zolSpecSource_s *> sourceIndex; // (kind, number) -> newest
    uint64_t sourceSeq = 0;

    zolMacroContext macros = nullptr;

    StringBuf prep = nullptr, build = nullptr, install = nullptr, check = nullptr,
              clean = nullptr;

    std::vector<std::unique_ptr<zolSpecPackage_s>> packageList; // main package first
    std::unordered_map<std::string, Package> packageByName;      // names of finished preambles

    std::unordered_map<Header, std::unordered_map<int32_t, zolSpecDepSet>> depIndex;

    zolSpec_s();
    ~zolSpec_s();
    zolSpec_s(const zolSpec_s &) = delete;
    zolSpec_s &operator=(const zolSpec_s &) = delete;

    Package packages() const { return packageList.empty() ? nullptr : packageList.front().get(); }
};

// Records (spec_records.cpp).
Package zolSpecPackageNew(zolSpec spec);
Package zolSpecPackageFree(Package pkg);
// 0 found, 2 not found; *pkg is set in both cases when given.
int zolSpecLookupPackage(zolSpec spec, const char *name, int flag, Package *pkg);
// Makes a finished package findable by its name.
void zolSpecRegisterPackage(zolSpec spec, Package pkg);
int zolSpecAddSource(zolSpec spec, Package pkg, const char *field, int32_t tag);
int zolSpecNoSource(zolSpec spec, const char *field, int32_t tag);
zolSpecSource_s *zolSpecFindSource(zolSpec spec, uint32_t num, uint32_t flag);

// Line reader (spec_read.cpp) and its tables (spec_tokens.cpp).
int readSpecLine(zolSpec spec, int strip);
int lookupSectionToken(const char *line);
int parseUnsignedNumber(const char *line, uint32_t *value);
int matchSpecWord(const char *token, const char *line);
void closeSpecFiles(zolSpec spec);
void pushIncludeFile(zolSpec spec, const char *name);
// The file being read, for messages ("" when none).
const char *specCurrentFileName(zolSpec spec);
bool specIsSpace(int c);

// Conditional expressions (spec_expr.cpp).
int parseExpressionBoolean(zolSpec spec, const char *expr);
char *parseExpressionString(zolSpec spec, const char *expr);

// Section parsers.
int parsePreambleSection(zolSpec spec, int initialPackage);
int parsePrepSection(zolSpec spec);
int parseBuildSection(zolSpec spec, int parsePart);
int parseChangelogSection(zolSpec spec);
int parseDescriptionSection(zolSpec spec);
int parseFilesSection(zolSpec spec);
int parseScriptSection(zolSpec spec, int parsePart);

// Preamble helpers other sections use (spec_preamble.cpp).
int zolCheckSpecChars(zolSpec spec, const char *field, size_t length, const char *allowed);
int parseYesNo(const char *s);
void addListTag(Header h, zolTagVal tag, const char *value);
int parseSectionName(const char *line, std::string *name, int *flag);

// Dependency lists (spec_deps.cpp).
int parseDependencyList(zolSpec spec, Package pkg, const char *field, int32_t tag,
                        int32_t index, uint32_t tagflags);
int addSpecDependency(zolSpec spec, Header h, int32_t tag, const char *name, const char *version,
                      uint32_t flags, int32_t index);
int zollibRequireFeature(zolSpec spec, Header h, const char *feature, const char *featureEVR);

// Prep (spec_prep.cpp), exposed for its tests.
int parseSetupMacro(zolSpec spec, const char *line);
int parsePatchMacro(zolSpec spec, const char *line);
char *unpackCommandText(zolSpec spec, uint32_t c, int quietly);

// Changelog (spec_changelog.cpp), exposed for its tests.
int changelogDateToTime(const char *datestr, uint32_t *secs);
int addChangelogText(zolSpec spec, Header h, const char *sb);

// The no-languages switch of the build options; nothing sets it.
extern int nolang;

// Section option parsing over the option parser (spec_options.cpp).
enum class zolSpecOptionKind { Flag, String, Int };
struct zolSpecOptionRow {
    char name; // the short option letter
    zolSpecOptionKind kind;
};
struct zolSpecOptionHit {
    char name;
    std::string arg; // the argument as given (String and Int rows)
    int number = 0;  // the converted argument (Int rows)
};
struct zolSpecOptionResult {
    std::vector<zolSpecOptionHit> hits; // in command-line order
    std::vector<std::string> operands;
    int rc = 0;                         // 0, or the option parser's error code
    std::string failedWord;             // the word that failed
    const char *errorText() const;
};
// Parses the words after the first (the section keyword) with the given
// short options. Parsing stops at the first error.
zolSpecOptionResult zolSpecParseOptions(const std::vector<std::string> &words,
                                        const std::vector<zolSpecOptionRow> &rows);

// Splits text into words (nurkSplitArgString): 0 with the words, or the
// option parser's error code.
int zolSpecSplit(const char *text, std::vector<std::string> *words);
