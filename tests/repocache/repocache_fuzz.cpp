// Feeds one input to the primary, filelists and other metadata readers and
// walks every record they hand on.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugins/repocache/path_parts.h"
#include "plugins/repocache/xml_parser.h"

namespace {

void quiet(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

// strlen reads up to the terminator, so a dangling or unterminated string shows up under a memory
// checker. A null field counts as 0.
size_t touch(const char *text) { return text ? std::strlen(text) : 0; }

// File-list rows are keyed by directory: the split must be GLib's.
void checkPathParts(const char *name)
{
    gchar *dir = g_path_get_dirname(name);
    gchar *base = g_path_get_basename(name);
    // For "/usr/bin/foo" both sides must give "/usr/bin" and "foo". A mismatch traps, which the
    // fuzzer reports as a crash.
    if (path_dirname(name) != dir || path_basename(name) != base)
        __builtin_trap();
    g_free(dir);
    g_free(base);
}

void count_cb(uint32_t, void *) {}

bool package_cb(RepoPackage *p, void *data)
{
    // A reference, so the additions reach the caller's total across all packages and kinds.
    size_t &sum = *static_cast<size_t *>(data);
    sum += touch(p->pkgId) + touch(p->name) + touch(p->description) + touch(p->zol_license);
    for (const auto *list : {&p->requires_, &p->provides, &p->conflicts, &p->obsoletes})
        for (const RepoDependency &d : *list)
            sum += touch(d.name) + touch(d.flags) + touch(d.epoch) + touch(d.version) +
                   touch(d.release) + d.pre;
    for (const RepoPackageFile &f : p->files) {
        sum += touch(f.name) + touch(f.type);
        checkPathParts(f.name);
    }
    // The sum is unsigned, so a huge or negative date wraps around without undefined behaviour.
    for (const RepoChangelogEntry &c : p->changelogs)
        sum += touch(c.author) + touch(c.changelog) + static_cast<size_t>(c.date);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    xmlInitParser();
    g_log_set_default_handler(quiet, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t sum = 0;
    // The same bytes go to all three readers, so each also meets documents meant for another kind.
    for (MetadataKind kind : {MetadataKind::Primary, MetadataKind::Filelists, MetadataKind::Other}) {
        // GLib expects an error pointer to be null on entry, hence a fresh one per kind.
        GError *error = nullptr;
        parse_metadata_memory(kind, reinterpret_cast<const char *>(data), size, count_cb,
                              package_cb, &sum, &error);
        // Malformed input is expected, so an error is only released; this does nothing when none
        // was set.
        g_clear_error(&error);
    }
    return 0;
}
