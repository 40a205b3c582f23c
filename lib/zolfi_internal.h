// The file-info set's own record and its string caches, shared by the
// files of the module.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/zolrefcount.h"
#include "lib/zolfi.h"

// Each distinct text once, in order of first appearance, with a 32-bit
// index: a 16-bit index would wrap on a crafted package with more than
// 65535 distinct link targets and name the wrong text.
class zolfiStringCache {
  public:
    uint32_t intern(std::string_view s);
    // NULL for an index the cache never gave out.
    const char *text(uint32_t ix) const;
    size_t size() const { return texts_.size(); }

  private:
    std::deque<std::string> texts_; // a deque never moves what it holds
    std::unordered_map<std::string_view, uint32_t> index_;
};

// The process-wide caches: languages, and user and group names together.
enum zolfiGlobalCache { ZOLFI_CACHE_LANGS, ZOLFI_CACHE_OWNERS };
uint32_t zolfiGlobalIntern(zolfiGlobalCache which, std::string_view s);
const char *zolfiGlobalText(zolfiGlobalCache which, uint32_t ix);

struct zolfi_s {
    int i = -1;                        // current file
    int j = -1;                        // current directory
    Header h = nullptr;                // kept with ZOLFI_KEEPHEADER only
    std::vector<std::string> bnl;      // base names
    std::vector<std::string> dnl;      // directory names
    std::vector<uint32_t> dil;         // directory index per file
    zolfiStringCache linkCache;
    std::vector<uint32_t> flinks;      // link-target cache indexes
    std::vector<uint32_t> flangs;      // process-wide language cache indexes
    std::vector<uint32_t> fflags;
    std::vector<uint32_t> fsizes;
    std::vector<uint32_t> fmtimes;
    std::vector<uint16_t> fmodes;
    std::vector<uint16_t> frdevs;
    std::vector<uint32_t> finodes;
    std::vector<uint32_t> fuser;       // process-wide owner cache indexes
    std::vector<uint32_t> fgroup;
    std::vector<int8_t> fstates;
    std::vector<uint32_t> fcolors;
    bool hasCaps = false;
    zolfiStringCache capsCache;
    std::vector<uint32_t> fcaps;
    std::vector<std::string> cdict;    // class dictionary
    std::vector<int32_t> fcdictx;      // class index per file
    std::vector<uint32_t> ddict;       // dependency dictionary
    std::vector<int32_t> fddictx;      // dependency start per file
    std::vector<int32_t> fddictn;      // dependency count per file
    std::vector<uint32_t> vflags;
    std::vector<uint32_t> fnlink;      // hard links per file, counted once
    int dc = 0;
    int fc = 0;
    zolfiFlags flags = 0;
    pgpHashAlgo digestalgo = PGPHASHALGO_MD5;
    size_t digestlen = 0;
    bool hasDigests = false;
    std::vector<unsigned char> digests; // fc * digestlen bytes
    std::string fn;                    // the last full path built
    size_t fnlen = 0;                  // longest directory + longest base name
    uint64_t archiveSize = 0;
    std::vector<uint32_t> replacedSizes;
    int striplen = 0;
    std::vector<std::string> apath;    // archive paths
    std::unordered_map<std::string_view, int> apathIndex;
    void *fsm = nullptr;
    void (*fsmRelease)(void *) = nullptr;
    std::vector<fingerPrint> fps;      // computed on demand
    zol::RefCount nrefs;
};

// Reads h's file list into fi as flags ask; false (logged) when the list
// is malformed. With checkOnly the texts of the string caches are checked
// but not kept (a header check must not grow the process-wide caches).
bool zolfiLoad(zolfi fi, Header h, zolfiFlags flags, bool checkOnly = false);
