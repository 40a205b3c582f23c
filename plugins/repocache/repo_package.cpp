/*
 * Ties the life of a package's texts to its record: they are copied into one GLib string chunk and
 * go away together with it.
 */
#include "plugins/repocache/repo_package.h"

#include <memory>

namespace {
constexpr gsize kChunkBlock = 2048;
}

RepoPackage::RepoPackage() : chunk(g_string_chunk_new(kChunkBlock)) {}

RepoPackage::~RepoPackage() { g_string_chunk_free(chunk); }

const char *RepoPackage::keep(const char *text)
{
    return text ? g_string_chunk_insert(chunk, text) : nullptr;
}

// Takes text without a terminating NUL; the copy gets one.
const char *RepoPackage::keep(const char *text, size_t len)
{
    return g_string_chunk_insert_len(chunk, text, static_cast<gssize>(len));
}

const char *RepoPackage::keepShared(const char *text)
{
    return text ? g_string_chunk_insert_const(chunk, text) : nullptr;
}

std::unique_ptr<RepoPackage> package_new()
{
    return std::make_unique<RepoPackage>();
}
