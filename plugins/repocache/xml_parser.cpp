/*
 * Sets up and runs a metadata reader over a file or a block of memory, and holds steps the readers
 * share. The public functions all end in parse, which joins the handler of the chosen kind with a
 * fresh SaxContext and passes a recorded error on. Within a run startTopLevel creates the package
 * that startFile and finishFile add to, so those two need one open.
 */
#include "plugins/repocache/xml_parser.h"

#include "plugins/repocache/sax_context.h"

// Values are copied into the package's chunk because libxml2 frees its own after the callback; an
// absent attribute leaves its field null.
void startPackageIdentity(RepoPackage &pkg, const xmlChar **attrs)
{
    forEachAttribute(attrs, [&](const char *key, const char *value) {
        if (!std::strcmp(key, "pkgid"))
            pkg.pkgId = pkg.keep(value);
        else if (!std::strcmp(key, "name"))
            pkg.name = pkg.keep(value);
        else if (!std::strcmp(key, "arch"))
            pkg.arch = pkg.keep(value);
    });
}

void readVersion(RepoPackage &pkg, const xmlChar **attrs)
{
    forEachAttribute(attrs, [&](const char *key, const char *value) {
        if (!std::strcmp(key, "epoch"))
            pkg.epoch = pkg.keep(value);
        else if (!std::strcmp(key, "ver"))
            pkg.version = pkg.keep(value);
        else if (!std::strcmp(key, "rel"))
            pkg.release = pkg.keep(value);
    });
}

bool startTopLevel(SaxContext &ctx, const xmlChar *name, const xmlChar **attrs, const char *root)
{
    if (nameIs(name, "package")) {
        ctx.package = package_new();
        startPackageIdentity(*ctx.package, attrs);
        return true;
    }
    // The caller gets false for the root as for an unknown element: neither opens a package.
    if (nameIs(name, root))
        saxAnnounceCount(ctx, attrs);
    return false;
}

void startFile(SaxContext &ctx, const xmlChar **attrs)
{
    RepoPackage &pkg = *ctx.package;
    ctx.current_file.emplace();
    forEachAttribute(attrs, [&](const char *key, const char *value) {
        if (!std::strcmp(key, "type"))
            ctx.current_file->type = pkg.keepShared(value);
    });
}

void finishFile(SaxContext &ctx)
{
    RepoPackage &pkg = *ctx.package;
    // With no entry open this falls back to an empty one, so the text is still added, with the
    // default type.
    RepoPackageFile file = ctx.current_file.value_or(RepoPackageFile{});
    ctx.current_file.reset();
    // The overload with a length turns empty text into an empty string, not null.
    file.name = pkg.keep(ctx.text.data(), ctx.text.size());
    // keepShared stores the default once per package, however many files use it.
    if (!file.type)
        file.type = pkg.keepShared("file");
    pkg.files.push_back(file);
}

namespace {

struct Reader {
    const char *kind_name;
    xmlSAXHandler (*handler)();
};

Reader reader(MetadataKind kind)
{
    switch (kind) {
    case MetadataKind::Primary:
        return {"primary.xml", primary_sax_handler};
    case MetadataKind::Filelists:
        return {"filelists.xml", filelists_sax_handler};
    case MetadataKind::Other:
        break;
    }
    return {"other.xml", other_sax_handler};
}

template <class Run>
void parse(MetadataKind kind, CountFn count_cb, PackageFn package_cb, void *user_data,
           GError **error, Run &&run)
{
    Reader r = reader(kind);
    SaxContext ctx;
    ctx.kind_name = r.kind_name;
    ctx.count_cb = count_cb;
    ctx.package_cb = package_cb;
    ctx.user_data = user_data;
    xmlSAXHandler handler = r.handler();
    run(ctx, &handler);
    // Ownership of the error moves to the caller; if error is null, GLib frees it. Packages
    // finished before the failure have already gone to package_cb, so a caller that wants all or
    // nothing has to undo them.
    if (ctx.error)
        g_propagate_error(error, ctx.error);
}

void parseFile(MetadataKind kind, const char *filename, CountFn count_cb, PackageFn package_cb,
               void *user_data, GError **error)
{
    parse(kind, count_cb, package_cb, user_data, error,
          [&](SaxContext &ctx, xmlSAXHandler *h) { saxParseFile(ctx, h, filename); });
}

}  // namespace

void parse_primary_xml(const char *filename, CountFn count_cb, PackageFn package_cb,
                       void *user_data, GError **error)
{
    parseFile(MetadataKind::Primary, filename, count_cb, package_cb, user_data, error);
}

void parse_filelists_xml(const char *filename, CountFn count_cb, PackageFn package_cb,
                         void *user_data, GError **error)
{
    parseFile(MetadataKind::Filelists, filename, count_cb, package_cb, user_data, error);
}

void parse_other_xml(const char *filename, CountFn count_cb, PackageFn package_cb,
                     void *user_data, GError **error)
{
    parseFile(MetadataKind::Other, filename, count_cb, package_cb, user_data, error);
}

// data needs no terminating NUL and is only borrowed until the call returns.
void parse_metadata_memory(MetadataKind kind, const char *data, size_t len, CountFn count_cb,
                           PackageFn package_cb, void *user_data, GError **error)
{
    parse(kind, count_cb, package_cb, user_data, error,
          [&](SaxContext &ctx, xmlSAXHandler *h) { saxParseMemory(ctx, h, data, len); });
}
