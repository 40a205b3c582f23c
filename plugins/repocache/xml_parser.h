// Readers of a repository's primary, filelists and other metadata XML.
// Each streams one file through libxml2's SAX interface and hands every
// finished package to a callback; nothing is kept after it returns.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>

#include "plugins/repocache/repo_package.h"

// The package count announced by the top element.
using CountFn = void (*)(uint32_t count, void *user_data);
// One finished package. Returning false stops the parse (the host has a
// failure of its own to report); no error is recorded for that.
using PackageFn = bool (*)(RepoPackage *package, void *user_data);

enum class MetadataKind { Primary, Filelists, Other };

// Error domain "kiv_parser_error".
GQuark parser_error_quark();

void parse_primary_xml(const char *filename, CountFn count_cb, PackageFn package_cb,
                       void *user_data, GError **error);
void parse_filelists_xml(const char *filename, CountFn count_cb, PackageFn package_cb,
                         void *user_data, GError **error);
void parse_other_xml(const char *filename, CountFn count_cb, PackageFn package_cb,
                     void *user_data, GError **error);

// The same readers over a document in memory.
void parse_metadata_memory(MetadataKind kind, const char *data, size_t len, CountFn count_cb,
                           PackageFn package_cb, void *user_data, GError **error);
