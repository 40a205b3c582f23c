// File fingerprints and their hash tables.
#include "lib/fprint.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/zolfileutil.h"
#include "core/zolmem.h"
#include "platform/zolsys.h"

namespace {

// Gives a path an identity made of its nearest existing directory, the missing part below it and
// the base name, and maps such identities to file records. fpLookup cleans the directory name and
// climbs until a stat succeeds, reusing directories already in the cache. The record table finds
// its nodes through fpHashFunction and fpEqual unless other functions were passed at creation.
// Fingerprints point into the cache and at the caller's base names, so both must outlive the
// fingerprints and the tables that hold them.
constexpr uint32_t kHashSeed = 0xe4721b68;
constexpr size_t kRelativePathMax = 260;

struct Node {
    fingerPrint key;
    std::vector<fpFileRecord> data;
    std::unique_ptr<Node> next;
};

} // namespace

// Entries are separate heap nodes and none is dropped before the cache is freed, so pointers
// handed out by find and add stay valid while buckets are relinked.
struct fingerPrintCache_s {
    explicit fingerPrintCache_s(size_t n) : buckets(n ? n : 1) {}
    struct Entry {
        std::string name;
        fpCacheEntry e;
        std::unique_ptr<Entry> next;
    };
    std::vector<std::unique_ptr<Entry>> buckets;
    // Sub-directory texts of the cache's fingerprints, each kept once.
    std::unordered_set<std::string> subDirs;

    const fpCacheEntry *find(const std::string &name) const {
        for (const Entry *p = buckets[stringHash(name.c_str()) % buckets.size()].get(); p;
             p = p->next.get())
            if (p->name == name)
                return &p->e;
        return nullptr;
    }
    // Puts the entry at the head of its bucket without looking for a duplicate, so find must have
    // failed first. dirName points at the entry's own name and lives as long as it.
    const fpCacheEntry *add(const std::string &name, const struct stat &st) {
        auto entry = std::make_unique<Entry>();
        entry->name = name;
        entry->e.dev = static_cast<uint32_t>(st.st_dev);
        entry->e.ino = static_cast<uint64_t>(st.st_ino);
        auto &head = buckets[stringHash(name.c_str()) % buckets.size()];
        entry->next = std::move(head);
        head = std::move(entry);
        head->e.dirName = head->name.c_str();
        return &head->e;
    }
    // Set elements keep their address when the set grows, so the returned text stays valid until
    // the cache is freed.
    const char *intern(const std::string &s) { return subDirs.insert(s).first->c_str(); }
};

struct fpFileHash_s {
    std::vector<std::unique_ptr<Node>> buckets;
    fpHashFn hash;
    fpCompareFn compare;
    fpFreeFn freeKey;
    fpFreeFn freeData;
    ~fpFileHash_s() {
        // Long chains are unlinked one by one, not by recursion.
        for (auto &b : buckets)
            while (b)
                b = std::move(b->next);
    }
};

uint32_t stringHash(const char *text) {
    uint32_t h = kHashSeed;
    for (const char *p = text; p && *p; p++) {
        // Going through signed char gives one result whether plain char is signed or not: byte
        // 0xe9 adds 0xffffffe9.
        h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

fingerPrintCache fpCacheCreate(int size) {
    return std::make_unique<fingerPrintCache_s>(size > 0 ? static_cast<size_t>(size) : 1).release();
}

fingerPrintCache fpCacheFree(fingerPrintCache cache) {
    if (cache) {
        for (auto &b : cache->buckets)
            while (b)
                b = std::move(b->next);
        std::unique_ptr<fingerPrintCache_s> owner(cache);
    }
    return nullptr;
}

namespace {

// zolCleanPath works in place, so it gets a writable, terminated copy.
std::string cleaned(const std::string &path) {
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    zolCleanPath(buf.data());
    return buf.data();
}

// An absolute name keeps or lacks its final slash as given. Other names, null included, are put
// below the current directory and end in a slash; if that directory cannot be resolved, the name
// comes back unchanged.
std::string cleanDirName(const char *dirName) {
    std::string in = dirName ? dirName : "";
    bool slash = !in.empty() && in.back() == '/';
    if (!in.empty() && in[0] == '/') {
        std::string out = cleaned(in);
        if (slash && (out.empty() || out.back() != '/'))
            out += '/';
        return out;
    }
    std::string cwd = zolsysRealpath(".");
    if (cwd.empty())
        return in;
    std::string buf = cwd;
    if (buf.back() != '/')
        buf += '/';
    buf += in;
    if (buf.size() > kRelativePathMax - 1)
        buf.resize(kRelativePathMax - 1);
    std::string out = cleaned(buf);
    if (out.empty() || out.back() != '/')
        out += '/';
    return out;
}

} // namespace

// With /usr/share existing, "/usr/share/new/doc/" is tried as /usr/share/new/doc, then
// /usr/share/new, then /usr/share; that last one becomes the entry and subDir is "new/doc". An
// empty prefix stands for "/", where the climb ends.
fingerPrint fpLookup(fingerPrintCache cache, const char *dirName, const char *baseName,
                     int scareMemory) {
    (void)scareMemory; // sub-directory texts are kept by the cache either way
    fingerPrint fp{nullptr, nullptr, baseName};
    std::string clean = cleanDirName(dirName);
    std::string work = clean;
    if (work.size() > 1 && work.back() == '/')
        work.pop_back();
    if (work.empty())
        return fp;

    std::string prefix = work;
    for (;;) {
        std::string name = prefix.empty() ? "/" : prefix;
        const fpCacheEntry *entry = cache->find(name);
        if (!entry) {
            struct stat st;
            // Only successful stats are cached: a directory made later is found by the next
            // look-up, whereas an entry once added is not checked again.
            if (zolsysStat(name.c_str(), &st) == 0)
                entry = cache->add(name, st);
        }
        if (entry) {
            fp.entry = entry;
            std::string rest = work.substr(prefix.size());
            if (rest.size() > 1 && rest[0] == '/')
                rest.erase(0, 1);
            while (!rest.empty() && rest.back() == '/')
                rest.pop_back();
            // subDir stays null when nothing is missing; an empty text would not do, because
            // fpEqual holds null and "" to be different.
            if (!rest.empty())
                fp.subDir = cache->intern(rest);
            return fp;
        }
        if (name == "/")
            break;
        size_t slash = prefix.rfind('/');
        if (slash == std::string::npos)
            prefix.clear();
        else
            prefix.resize(slash ? slash : 1);
        if (prefix == "/")
            prefix.clear();
    }
    // Not even "/" could be examined: no directory identity.
    std::string rest = work;
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    if (!rest.empty())
        fp.subDir = cache->intern(rest);
    return fp;
}

void fpLookupList(fingerPrintCache cache, const char **dirNames, const char **baseNames,
                  const uint32_t *dirIndexes, int count, fingerPrint *fpList) {
    for (int i = 0; i < count; i++) {
        // Copies the neighbour's entry and subDir and swaps only the base name. Indexes 0, 0, 1, 0
        // cause three look-ups, as only the previous file is compared.
        if (i > 0 && dirIndexes[i - 1] == dirIndexes[i]) {
            fpList[i] = fpList[i - 1];
            fpList[i].baseName = baseNames[i];
            continue;
        }
        fpList[i] = fpLookup(cache, dirNames[dirIndexes[i]], baseNames[i], 1);
    }
}

// Mixes device and inode, not the entry's address, because fpEqual also treats separate entries of
// one directory as equal, and equal keys must hash alike.
uint32_t fpHashFunction(const void *key) {
    const auto *fp = static_cast<const fingerPrint *>(key);
    uint32_t h = stringHash(fp->baseName);
    if (fp->subDir)
        h ^= stringHash(fp->subDir);
    if (fp->entry) {
        h ^= fp->entry->dev;
        h ^= __builtin_bswap32(static_cast<uint32_t>(fp->entry->ino));
    }
    return h;
}

int fpEqual(const void *a, const void *b) {
    const auto *x = static_cast<const fingerPrint *>(a);
    const auto *y = static_cast<const fingerPrint *>(b);
    if (x == y)
        return 0;
    // Two cache entries can name one directory, for instance through a symbolic link, so differing
    // pointers are settled by device and inode.
    if (x->entry != y->entry) {
        if (!x->entry || !y->entry || x->entry->dev != y->entry->dev ||
            x->entry->ino != y->entry->ino)
            return 1;
    }
    if (std::strcmp(x->baseName ? x->baseName : "", y->baseName ? y->baseName : "") != 0)
        return 1;
    if (x->subDir == y->subDir)
        return 0;
    if (!x->subDir || !y->subDir)
        return 1;
    return std::strcmp(x->subDir, y->subDir) != 0;
}

fpFileHash fpFileHashCreate(int size, fpHashFn hash, fpCompareFn compare, fpFreeFn freeKey,
                            fpFreeFn freeData) {
    auto t = std::make_unique<fpFileHash_s>();
    t->buckets.resize(size > 0 ? static_cast<size_t>(size) : 1);
    t->hash = hash ? hash : fpHashFunction;
    t->compare = compare ? compare : fpEqual;
    t->freeKey = freeKey;
    t->freeData = freeData;
    return t.release();
}

namespace {

// Sets *bucket on a miss too, so that fpFileHashAddEntry can link a new node without hashing
// again.
Node *findNode(fpFileHash t, const fingerPrint *fp, size_t *bucket) {
    *bucket = t->hash(fp) % t->buckets.size();
    for (Node *n = t->buckets[*bucket].get(); n; n = n->next.get())
        if (t->compare(&n->key, fp) == 0)
            return n;
    return nullptr;
}

} // namespace

void fpFileHashAddEntry(fpFileHash table, const fingerPrint *fp, fpFileRecord rec) {
    if (!table || !fp)
        return;
    size_t bucket = 0;
    Node *n = findNode(table, fp, &bucket);
    if (!n) {
        auto node = std::make_unique<Node>();
        node->key = *fp;
        node->next = std::move(table->buckets[bucket]);
        table->buckets[bucket] = std::move(node);
        n = table->buckets[bucket].get();
    }
    n->data.push_back(rec);
}

// *records points into the node's vector, which a later add for the same fingerprint may move. On
// a miss *key is left untouched.
int fpFileHashGetEntry(fpFileHash table, const fingerPrint *fp, const fpFileRecord **records,
                       int *count, const fingerPrint **key) {
    if (records)
        *records = nullptr;
    if (count)
        *count = 0;
    if (!table || !fp)
        return 0;
    size_t bucket = 0;
    Node *n = findNode(table, fp, &bucket);
    if (!n)
        return 0;
    if (records)
        *records = n->data.data();
    if (count)
        *count = static_cast<int>(n->data.size());
    if (key)
        *key = &n->key;
    return 1;
}

fpFileHash fpFileHashFree(fpFileHash table) {
    std::unique_ptr<fpFileHash_s> owner(table);
    return nullptr;
}
