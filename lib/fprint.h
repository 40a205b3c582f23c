// File fingerprints: a file path identified by the device and inode of its
// nearest existing directory, the components below it that do not exist
// (yet) and its base name, so that two spellings of one path (symbolic
// links, "..", relative names) compare equal.
#pragma once

#include <cstdint>
#include <cstddef>

// The string hash of the fingerprint tables and the available list
// (one-at-a-time, seeded).
uint32_t stringHash(const char *text);

struct fpCacheEntry {
    const char *dirName; // owned by the cache
    uint32_t dev;
    uint64_t ino;
};

struct fingerPrint {
    const fpCacheEntry *entry; // NULL only for an empty directory name
    const char *subDir;        // missing components, or NULL
    const char *baseName;      // not owned
};

typedef struct fingerPrintCache_s *fingerPrintCache;

// A cache of directory identities with size buckets; a fingerprint lives
// no longer than the cache it was made with.
fingerPrintCache fpCacheCreate(int size);
fingerPrintCache fpCacheFree(fingerPrintCache cache);

// The fingerprint of dirName + baseName. With scareMemory the caller keeps
// dirName alive as long as the fingerprint.
fingerPrint fpLookup(fingerPrintCache cache, const char *dirName, const char *baseName,
                     int scareMemory);
// Fingerprints of a file list (directory names, base names and the
// directory index of each file); consecutive files of one directory share
// the first one's look-up.
void fpLookupList(fingerPrintCache cache, const char **dirNames, const char **baseNames,
                  const uint32_t *dirIndexes, int count, fingerPrint *fpList);

// Hash and equality (0: equal) of fingerprints.
uint32_t fpHashFunction(const void *fp);
int fpEqual(const void *a, const void *b);

// A table from fingerprint to the files that have it.
struct fpFileRecord {
    void *te;      // the transaction element
    int fileIndex; // the file within it
};
typedef struct fpFileHash_s *fpFileHash;
typedef uint32_t (*fpHashFn)(const void *key);
typedef int (*fpCompareFn)(const void *a, const void *b);
typedef void (*fpFreeFn)(void *p);

fpFileHash fpFileHashCreate(int size, fpHashFn hash, fpCompareFn compare, fpFreeFn freeKey,
                            fpFreeFn freeData);
// Appends rec to the node of an equal fingerprint (or a new node).
void fpFileHashAddEntry(fpFileHash table, const fingerPrint *fp, fpFileRecord rec);
// 1 and the records of an equal fingerprint, else 0 (records NULL, count 0).
int fpFileHashGetEntry(fpFileHash table, const fingerPrint *fp, const fpFileRecord **records,
                       int *count, const fingerPrint **key);
fpFileHash fpFileHashFree(fpFileHash table);

// Re-resolves the fingerprint of file fileIndex of element te through the
// directories that the transaction installs as symbolic links (symlinks:
// fingerprint of each such link to its files), replacing it in the
// element's file-info set, then adds it with (te, fileIndex) to fphash.
typedef struct zolte_s *zolte;
void fpLookupSubdir(fpFileHash symlinks, fpFileHash fphash, fingerPrintCache cache, zolte te,
                    int fileIndex);
