// Package records handed from the metadata readers to the cache writers.
// A record lives from its package's start element until the package
// callback returns; every text points into the record's own string chunk.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <vector>

struct RepoDependency {
    const char *name = nullptr;
    const char *flags = nullptr;
    const char *epoch = nullptr;
    const char *version = nullptr;
    const char *release = nullptr;
    bool pre = false;
};

struct RepoPackageFile {
    const char *type = nullptr;  // "file", "dir", "ghost" or whatever the XML says
    const char *name = nullptr;  // full path
};

struct RepoChangelogEntry {
    const char *author = nullptr;
    int64_t date = 0;
    const char *changelog = nullptr;
};

// The lists are kept in document order. The cache writers walk dependency
// and file lists from their last element back (see listOrder below), the
// row order readers of the cache know; change logs go in document order.
struct RepoPackage {
    int64_t pkgKey = 0;
    const char *pkgId = nullptr;
    const char *name = nullptr;
    const char *arch = nullptr;
    const char *version = nullptr;
    const char *epoch = nullptr;
    const char *release = nullptr;
    const char *summary = nullptr;
    const char *description = nullptr;
    const char *url = nullptr;
    int64_t time_file = 0;
    int64_t time_build = 0;
    const char *zol_license = nullptr;
    const char *zol_vendor = nullptr;
    const char *zol_group = nullptr;
    const char *zol_buildhost = nullptr;
    const char *zol_sourcezol = nullptr;
    int64_t zol_header_start = 0;
    int64_t zol_header_end = 0;
    const char *zol_packager = nullptr;
    int64_t size_package = 0;
    int64_t size_installed = 0;
    int64_t size_archive = 0;
    const char *location_href = nullptr;
    const char *location_base = nullptr;
    const char *checksum_type = nullptr;

    std::vector<RepoDependency> requires_;  // "requires" is a C++20 keyword
    std::vector<RepoDependency> provides;
    std::vector<RepoDependency> conflicts;
    std::vector<RepoDependency> obsoletes;
    std::vector<RepoPackageFile> files;
    std::vector<RepoChangelogEntry> changelogs;

    GStringChunk *chunk;

    RepoPackage();
    ~RepoPackage();
    RepoPackage(const RepoPackage &) = delete;
    RepoPackage &operator=(const RepoPackage &) = delete;

    // Copies a text into the chunk; NULL stays NULL.
    const char *keep(const char *text);
    const char *keep(const char *text, size_t len);
    // Copies a text that repeats within a package (file types, authors)
    // only once.
    const char *keepShared(const char *text);
};

// A dependency or file list from its last element to its first.
template <class T>
struct ListOrder {
    const std::vector<T> &v;
    auto begin() const { return v.rbegin(); }
    auto end() const { return v.rend(); }
};
template <class T>
ListOrder<T> listOrder(const std::vector<T> &v) { return ListOrder<T>{v}; }

std::unique_ptr<RepoPackage> package_new();
