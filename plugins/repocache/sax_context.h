// State and helpers shared by the three metadata readers.
#pragma once

#include <libxml/parser.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/repocache/xml_parser.h"

struct SaxContext {
    const char *kind_name = nullptr;  // "primary.xml", ... for error texts
    GError *error = nullptr;          // the first error only
    CountFn count_cb = nullptr;
    PackageFn package_cb = nullptr;
    void *user_data = nullptr;
    std::unique_ptr<RepoPackage> package;
    bool want_text = false;
    std::string text;
    int state = 0;
    std::vector<RepoDependency> *current_list = nullptr;
    std::optional<RepoPackageFile> current_file;
    std::optional<RepoChangelogEntry> current_entry;
    xmlParserCtxtPtr parser = nullptr;
    bool stopped = false;  // the package callback asked to stop
};

inline SaxContext &saxContext(void *data) { return *static_cast<SaxContext *>(data); }

inline bool nameIs(const xmlChar *name, const char *expected)
{
    return std::strcmp(reinterpret_cast<const char *>(name), expected) == 0;
}

// Walks the NULL-terminated name/value pairs of a SAX1 start element.
template <class F>
void forEachAttribute(const xmlChar **attrs, F &&f)
{
    if (!attrs)
        return;
    for (; attrs[0]; attrs += 2) {
        const char *value = attrs[1] ? reinterpret_cast<const char *>(attrs[1]) : "";
        f(reinterpret_cast<const char *>(attrs[0]), value);
    }
}

// Integer attributes: a signed decimal number as strtol reads it, held to
// the 32-bit range the cache has always stored.
int64_t saxInteger(const char *text);
// The announced package count: unsigned decimal, 0 when anything follows
// the digits.
uint32_t saxCount(const char *text);

void saxRecordError(SaxContext &ctx, const char *message);
void saxAnnounceCount(SaxContext &ctx, const xmlChar **attrs);
// Hands the finished package on (unless an error is recorded) and frees it.
void saxFinishPackage(SaxContext &ctx);
// Records an out-of-memory failure thrown inside a SAX callback and halts
// the parser; no exception may unwind through libxml2.
void saxFailed(SaxContext &ctx);

// Runs a callback body, catching what must not cross into libxml2.
template <class F>
void saxGuard(void *data, F &&f)
{
    SaxContext &ctx = saxContext(data);
    try {
        f(ctx);
    } catch (...) {
        saxFailed(ctx);
    }
}

void saxCharacters(void *data, const xmlChar *chars, int len);
void saxWarning(void *data, const char *fmt, ...);
void saxError(void *data, const char *fmt, ...);

// A SAX1 handler with the shared callbacks filled in.
xmlSAXHandler saxHandler(startElementSAXFunc start, endElementSAXFunc end);

// Parses one document into ctx. The input is a file (path) or memory.
void saxParseFile(SaxContext &ctx, xmlSAXHandler *handler, const char *filename);
void saxParseMemory(SaxContext &ctx, xmlSAXHandler *handler, const char *data, size_t len);

// The handlers of the three readers.
xmlSAXHandler primary_sax_handler();
xmlSAXHandler filelists_sax_handler();
xmlSAXHandler other_sax_handler();

// Attributes "pkgid", "name", "arch" of a filelists or other <package>.
void startPackageIdentity(RepoPackage &pkg, const xmlChar **attrs);
// Attributes "epoch", "ver", "rel" of <version>.
void readVersion(RepoPackage &pkg, const xmlChar **attrs);
// An element at the top of a filelists or other document: <package> opens
// a package named by its attributes (true), the root element announces
// the package count.
bool startTopLevel(SaxContext &ctx, const xmlChar *name, const xmlChar **attrs, const char *root);
// <file> opens a file entry with its "type" attribute, if any; </file>
// adds it to the package, the gathered text as its path and "file" as
// the type it has when none was given.
void startFile(SaxContext &ctx, const xmlChar **attrs);
void finishFile(SaxContext &ctx);
