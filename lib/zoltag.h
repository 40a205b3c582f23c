// The catalogue of header tags: numbers, names, table types and the data
// classes of the value types, with the look-ups every other module uses to
// turn a tag name into a number and back.
#pragma once

#include <cstdint>

struct zoltd_s;
typedef zoltd_s *zoltd;

// Tag numbers. Several names share a number (aliases).
typedef int32_t zolTagVal;

enum zolTag_e : int32_t {
    // Database indexes; these have no table rows.
    ZOLDBI_PACKAGES = 0,
    ZOLDBI_DEPENDS = 1,
    ZOLDBI_LABEL = 2, // package labels: looked up on the name index
    ZOLDBI_ADDED = 3,
    ZOLDBI_REMOVED = 4,
    ZOLDBI_AVAILABLE = 5,
    ZOLDBI_HDLIST = 6,
    ZOLDBI_ARGLIST = 7,
    ZOLDBI_FTSWALK = 8,

    ZOLTAG_HEADERIMAGE = 61,
    ZOLTAG_HEADERSIGNATURES = 62,
    ZOLTAG_HEADERIMMUTABLE = 63,
    ZOLTAG_HEADERREGIONS = 64,
    ZOLTAG_HEADERI18NTABLE = 100,
    ZOLTAG_SIGSIZE = 257,
    ZOLTAG_SIGPGP = 259,
    ZOLTAG_PKGID = 261,
    ZOLTAG_SIGMD5 = 261,
    ZOLTAG_SIGGPG = 262,
    ZOLTAG_PUBKEYS = 266,
    ZOLTAG_DSAHEADER = 267,
    ZOLTAG_RSAHEADER = 268,
    ZOLTAG_HDRID = 269,
    ZOLTAG_SHA1HEADER = 269,
    ZOLTAG_LONGSIGSIZE = 270,
    ZOLTAG_LONGARCHIVESIZE = 271,
    ZOLTAG_N = 1000,
    ZOLTAG_NAME = 1000,
    ZOLTAG_V = 1001,
    ZOLTAG_VERSION = 1001,
    ZOLTAG_R = 1002,
    ZOLTAG_RELEASE = 1002,
    ZOLTAG_E = 1003,
    ZOLTAG_EPOCH = 1003,
    ZOLTAG_SUMMARY = 1004,
    ZOLTAG_DESCRIPTION = 1005,
    ZOLTAG_BUILDTIME = 1006,
    ZOLTAG_BUILDHOST = 1007,
    ZOLTAG_INSTALLTIME = 1008,
    ZOLTAG_SIZE = 1009,
    ZOLTAG_DISTRIBUTION = 1010,
    ZOLTAG_VENDOR = 1011,
    ZOLTAG_GIF = 1012,
    ZOLTAG_XPM = 1013,
    ZOLTAG_LICENSE = 1014,
    ZOLTAG_PACKAGER = 1015,
    ZOLTAG_GROUP = 1016,
    ZOLTAG_SOURCE = 1018,
    ZOLTAG_PATCH = 1019,
    ZOLTAG_URL = 1020,
    ZOLTAG_OS = 1021,
    ZOLTAG_ARCH = 1022,
    ZOLTAG_PREIN = 1023,
    ZOLTAG_POSTIN = 1024,
    ZOLTAG_PREUN = 1025,
    ZOLTAG_POSTUN = 1026,
    ZOLTAG_OLDFILENAMES = 1027,
    ZOLTAG_FILESIZES = 1028,
    ZOLTAG_FILESTATES = 1029,
    ZOLTAG_FILEMODES = 1030,
    ZOLTAG_FILERDEVS = 1033,
    ZOLTAG_FILEMTIMES = 1034,
    ZOLTAG_FILEDIGESTS = 1035,
    ZOLTAG_FILEMD5S = 1035,
    ZOLTAG_FILELINKTOS = 1036,
    ZOLTAG_FILEFLAGS = 1037,
    ZOLTAG_FILEUSERNAME = 1039,
    ZOLTAG_FILEGROUPNAME = 1040,
    ZOLTAG_ICON = 1043,
    ZOLTAG_SOURCEZOL = 1044,
    ZOLTAG_FILEVERIFYFLAGS = 1045,
    ZOLTAG_ARCHIVESIZE = 1046,
    ZOLTAG_P = 1047,
    ZOLTAG_PROVIDENAME = 1047,
    ZOLTAG_PROVIDES = 1047,
    ZOLTAG_REQUIREFLAGS = 1048,
    ZOLTAG_REQUIRENAME = 1049,
    ZOLTAG_REQUIRES = 1049,
    ZOLTAG_REQUIREVERSION = 1050,
    ZOLTAG_NOSOURCE = 1051,
    ZOLTAG_NOPATCH = 1052,
    ZOLTAG_CONFLICTFLAGS = 1053,
    ZOLTAG_C = 1054,
    ZOLTAG_CONFLICTNAME = 1054,
    ZOLTAG_CONFLICTS = 1054,
    ZOLTAG_CONFLICTVERSION = 1055,
    ZOLTAG_EXCLUDEARCH = 1059,
    ZOLTAG_EXCLUDEOS = 1060,
    ZOLTAG_EXCLUSIVEARCH = 1061,
    ZOLTAG_EXCLUSIVEOS = 1062,
    ZOLTAG_ZOLVERSION = 1064,
    ZOLTAG_TRIGGERSCRIPTS = 1065,
    ZOLTAG_TRIGGERNAME = 1066,
    ZOLTAG_TRIGGERVERSION = 1067,
    ZOLTAG_TRIGGERFLAGS = 1068,
    ZOLTAG_TRIGGERINDEX = 1069,
    ZOLTAG_VERIFYSCRIPT = 1079,
    ZOLTAG_CHANGELOGTIME = 1080,
    ZOLTAG_CHANGELOGNAME = 1081,
    ZOLTAG_CHANGELOGTEXT = 1082,
    ZOLTAG_PREINPROG = 1085,
    ZOLTAG_POSTINPROG = 1086,
    ZOLTAG_PREUNPROG = 1087,
    ZOLTAG_POSTUNPROG = 1088,
    ZOLTAG_BUILDARCHS = 1089,
    ZOLTAG_O = 1090,
    ZOLTAG_OBSOLETENAME = 1090,
    ZOLTAG_OBSOLETES = 1090,
    ZOLTAG_VERIFYSCRIPTPROG = 1091,
    ZOLTAG_TRIGGERSCRIPTPROG = 1092,
    ZOLTAG_COOKIE = 1094,
    ZOLTAG_FILEDEVICES = 1095,
    ZOLTAG_FILEINODES = 1096,
    ZOLTAG_FILELANGS = 1097,
    ZOLTAG_PREFIXES = 1098,
    ZOLTAG_INSTPREFIXES = 1099,
    ZOLTAG_CAPABILITY = 1105,
    ZOLTAG_SOURCEPACKAGE = 1106,
    ZOLTAG_PROVIDEFLAGS = 1112,
    ZOLTAG_PROVIDEVERSION = 1113,
    ZOLTAG_OBSOLETEFLAGS = 1114,
    ZOLTAG_OBSOLETEVERSION = 1115,
    ZOLTAG_DIRINDEXES = 1116,
    ZOLTAG_BASENAMES = 1117,
    ZOLTAG_DIRNAMES = 1118,
    ZOLTAG_ORIGDIRINDEXES = 1119,
    ZOLTAG_ORIGBASENAMES = 1120,
    ZOLTAG_ORIGDIRNAMES = 1121,
    ZOLTAG_OPTFLAGS = 1122,
    ZOLTAG_DISTURL = 1123,
    ZOLTAG_PAYLOADFORMAT = 1124,
    ZOLTAG_PAYLOADCOMPRESSOR = 1125,
    ZOLTAG_PAYLOADFLAGS = 1126,
    ZOLTAG_INSTALLCOLOR = 1127,
    ZOLTAG_INSTALLTID = 1128,
    ZOLTAG_REMOVETID = 1129,
    ZOLTAG_VNXPLATFORM = 1131,
    ZOLTAG_PLATFORM = 1132,
    ZOLTAG_PATCHESNAME = 1133,
    ZOLTAG_PATCHESFLAGS = 1134,
    ZOLTAG_PATCHESVERSION = 1135,
    ZOLTAG_FILECOLORS = 1140,
    ZOLTAG_FILECLASS = 1141,
    ZOLTAG_CLASSDICT = 1142,
    ZOLTAG_FILEDEPENDSX = 1143,
    ZOLTAG_FILEDEPENDSN = 1144,
    ZOLTAG_DEPENDSDICT = 1145,
    ZOLTAG_SOURCEPKGID = 1146,
    ZOLTAG_FILECONTEXTS = 1147,
    ZOLTAG_FSCONTEXTS = 1148,
    ZOLTAG_RECONTEXTS = 1149,
    ZOLTAG_POLICIES = 1150,
    ZOLTAG_PRETRANS = 1151,
    ZOLTAG_POSTTRANS = 1152,
    ZOLTAG_PRETRANSPROG = 1153,
    ZOLTAG_POSTTRANSPROG = 1154,
    ZOLTAG_DISTTAG = 1155,
    ZOLTAG_DBINSTANCE = 1195,
    ZOLTAG_NVRA = 1196,
    ZOLTAG_FILENAMES = 5000,
    ZOLTAG_FILEPROVIDE = 5001,
    ZOLTAG_FILEREQUIRE = 5002,
    ZOLTAG_FSNAMES = 5003,
    ZOLTAG_FSSIZES = 5004,
    ZOLTAG_TRIGGERCONDS = 5005,
    ZOLTAG_TRIGGERTYPE = 5006,
    ZOLTAG_ORIGFILENAMES = 5007,
    ZOLTAG_LONGFILESIZES = 5008,
    ZOLTAG_LONGSIZE = 5009,
    ZOLTAG_FILECAPS = 5010,
    ZOLTAG_FILEDIGESTALGO = 5011,
    ZOLTAG_BUGURL = 5012,
    ZOLTAG_EVR = 5013,
    ZOLTAG_NVR = 5014,
    ZOLTAG_NEVR = 5015,
    ZOLTAG_NEVRA = 5016,
    ZOLTAG_HEADERCOLOR = 5017,
    ZOLTAG_VERBOSE = 5018,
    ZOLTAG_EPOCHNUM = 5019,
};

// Value types of header entries; the number is what the blob stores.
enum zolTagType : int32_t {
    ZOLTYPE_NULL = 0,
    ZOLTYPE_CHAR = 1,
    ZOLTYPE_INT8 = 2,
    ZOLTYPE_INT16 = 3,
    ZOLTYPE_INT32 = 4,
    ZOLTYPE_INT64 = 5,
    ZOLTYPE_STRING = 6,
    ZOLTYPE_BIN = 7,
    ZOLTYPE_STRING_ARRAY = 8,
    ZOLTYPE_I18NSTRING = 9,
};
#define ZOLTYPE_MAX 9

// A table type holds the value type in its low 16 bits and the return
// class in its high 16 bits.
typedef uint32_t zolTagReturnClass;
inline constexpr zolTagReturnClass ZOLTAG_RETURN_NONE = 0;
inline constexpr zolTagReturnClass ZOLTAG_RETURN_SCALAR = 0x10000;
inline constexpr zolTagReturnClass ZOLTAG_RETURN_ARRAY = 0x20000;
#define ZOLTAG_TYPE_MASK 0x0000ffffu
#define ZOLTAG_RETURN_MASK 0xffff0000u

// Data class of a value type: how output chooses a form for it.
enum zolTagClass : int32_t {
    ZOLTAG_CLASS_NULL = 0,
    ZOLTAG_CLASS_NUMERIC = 1,
    ZOLTAG_CLASS_STRING = 2,
    ZOLTAG_CLASS_BINARY = 3,
};

struct headerTagTableEntry_s {
    const char *name;      // full name, "ZOLTAG_" + upper case
    const char *shortname; // as printed by queries and accepted by look-ups
    zolTagVal val;
    uint32_t type;         // table type: value type | return class
    int32_t extension;     // 1 when the value is computed
};
typedef const headerTagTableEntry_s *headerTagTableEntry;

// The rows in byte order of the full names, ended by an all-zero row.
extern const headerTagTableEntry_s zolTagTable[];
extern const int zolTagTableSize; // 170

// The look-ups go through this table so that another catalogue can be
// installed by filling it in.
struct headerTagIndices_s {
    // Builds a sorted index of every row of the table.
    void (*loadIndex)(headerTagTableEntry **ip, int *np,
                      int (*cmp)(const void *a, const void *b));
    headerTagTableEntry *byName;
    int byNameSize;
    int (*byNameCmp)(const void *a, const void *b);
    zolTagVal (*tagValue)(const char *name);
    headerTagTableEntry *byValue;
    int byValueSize;
    int (*byValueCmp)(const void *a, const void *b);
    const char *(*tagName)(zolTagVal tag);
    uint32_t (*tagType)(zolTagVal tag);
};
typedef headerTagIndices_s *headerTagIndices;
extern headerTagIndices zolTags;

// Short name of a tag; the index names for 0 to 8; "(unknown)" otherwise.
const char *zolTagGetName(zolTagVal tag);
// Table type (value type | return class); 0 for unknown and index tags.
uint32_t zolTagGetType(zolTagVal tag);
// Number of a short name or index name (ASCII case ignored); -1 if unknown.
zolTagVal zolTagGetValue(const char *name);
zolTagClass zolTagTypeGetClass(zolTagType type);
zolTagClass zolTagGetClass(zolTagVal tag);
// Fills td with every name (full names when fullname is non-zero) as a
// STRING_ARRAY in full-name order; td owns the pointer array, not the
// names. Returns the count, 0 without a container.
int zolTagGetNames(zoltd td, int fullname);
