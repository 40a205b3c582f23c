// The primary metadata reader: names, versions, descriptions, sizes,
// locations, dependencies and the main file list of every package.
#include "plugins/repocache/sax_context.h"

namespace {

// How deep the reader is inside a package, which decides the function that handles a tag. Start
// tags lead from TOP to PACKAGE, FORMAT and DEPENDENCIES; end tags lead back one level at a time.
enum PrimaryState { TOP = 0, PACKAGE = 1, FORMAT = 2, DEPENDENCIES = 3 };

const char *attr(RepoPackage &pkg, const char *value) { return pkg.keep(value); }

// Handles children of package whose data is in attributes. Elements that carry text, such as name
// or summary, match nothing here and are stored by endPackageChild at their end tag.
void startPackageChild(SaxContext &ctx, const xmlChar *name, const xmlChar **attrs)
{
    RepoPackage &pkg = *ctx.package;
    if (nameIs(name, "format")) {
        ctx.state = FORMAT;
    } else if (nameIs(name, "version")) {
        readVersion(pkg, attrs);
    } else if (nameIs(name, "checksum")) {
        // Only the digest type is an attribute; the digest itself is the element's text and
        // becomes pkgId in endPackageChild.
        forEachAttribute(attrs, [&](const char *key, const char *value) {
            if (!std::strcmp(key, "type"))
                pkg.checksum_type = attr(pkg, value);
        });
    } else if (nameIs(name, "time")) {
        forEachAttribute(attrs, [&](const char *key, const char *value) {
            if (!std::strcmp(key, "file"))
                pkg.time_file = saxInteger(value);
            else if (!std::strcmp(key, "build"))
                pkg.time_build = saxInteger(value);
        });
    } else if (nameIs(name, "size")) {
        forEachAttribute(attrs, [&](const char *key, const char *value) {
            if (!std::strcmp(key, "package"))
                pkg.size_package = saxInteger(value);
            else if (!std::strcmp(key, "installed"))
                pkg.size_installed = saxInteger(value);
            else if (!std::strcmp(key, "archive"))
                pkg.size_archive = saxInteger(value);
        });
    } else if (nameIs(name, "location")) {
        forEachAttribute(attrs, [&](const char *key, const char *value) {
            if (!std::strcmp(key, "href"))
                pkg.location_href = attr(pkg, value);
            else if (!std::strcmp(key, "xml:base"))
                pkg.location_base = attr(pkg, value);
        });
    }
}

// Besides reading attributes, selects through current_list the list that startDependency appends
// to. The list belongs to the current package, so the pointer is of use only while that package is
// being read.
void startFormatChild(SaxContext &ctx, const xmlChar *name, const xmlChar **attrs)
{
    RepoPackage &pkg = *ctx.package;
    if (nameIs(name, "zol:header-range")) {
        forEachAttribute(attrs, [&](const char *key, const char *value) {
            if (!std::strcmp(key, "start"))
                pkg.zol_header_start = saxInteger(value);
            else if (!std::strcmp(key, "end"))
                pkg.zol_header_end = saxInteger(value);
        });
    } else if (nameIs(name, "zol:provides")) {
        ctx.state = DEPENDENCIES;
        ctx.current_list = &pkg.provides;
    } else if (nameIs(name, "zol:requires")) {
        ctx.state = DEPENDENCIES;
        ctx.current_list = &pkg.requires_;
    } else if (nameIs(name, "zol:obsoletes")) {
        ctx.state = DEPENDENCIES;
        ctx.current_list = &pkg.obsoletes;
    } else if (nameIs(name, "zol:conflicts")) {
        ctx.state = DEPENDENCIES;
        ctx.current_list = &pkg.conflicts;
    } else if (nameIs(name, "file")) {
        startFile(ctx, attrs);
    }
}

// Gathers the attributes as raw pointers first and copies them into the package only once the
// entry is accepted, so a skipped entry leaves nothing in the list.
void startDependency(SaxContext &ctx, const xmlChar *name, const xmlChar **attrs)
{
    if (!nameIs(name, "zol:entry"))
        return;
    // Attributes that are absent stay null, which keeps them distinct from attributes present with
    // an empty value.
    const char *depName = nullptr, *flags = nullptr, *epoch = nullptr, *ver = nullptr,
               *rel = nullptr;
    bool pre = false;
    forEachAttribute(attrs, [&](const char *key, const char *value) {
        if (!std::strcmp(key, "name"))
            depName = value;
        else if (!std::strcmp(key, "flags"))
            flags = value;
        else if (!std::strcmp(key, "epoch"))
            epoch = value;
        else if (!std::strcmp(key, "ver"))
            ver = value;
        else if (!std::strcmp(key, "rel"))
            rel = value;
        else if (!std::strcmp(key, "pre"))
            pre = true;  // present with any value
    });
    // Built-in capabilities of the package manager are not cached.
    if (!depName || std::strncmp(depName, "zollib(", 7) == 0)
        return;
    RepoPackage &pkg = *ctx.package;
    // emplace_back may move earlier entries of the list, so dep is used only until the next entry
    // is added.
    RepoDependency &dep = ctx.current_list->emplace_back();
    dep.name = pkg.keep(depName);
    dep.flags = pkg.keep(flags);
    dep.epoch = pkg.keep(epoch);
    dep.version = pkg.keep(ver);
    dep.release = pkg.keep(rel);
    dep.pre = pre;
}

// Dispatches on the state left by earlier tags. Clearing the text first means that an element's
// text starts after the most recent tag.
void primaryStart(void *data, const xmlChar *name, const xmlChar **attrs)
{
    saxGuard(data, [&](SaxContext &ctx) {
        ctx.text.clear();
        switch (ctx.state) {
        case TOP:
            if (nameIs(name, "package")) {
                ctx.package = package_new();
                ctx.state = PACKAGE;
                // Stays on until the package ends, unlike in the other two readers, which switch
                // it at every tag; whitespace between elements is dropped by the clearing in both
                // handlers.
                ctx.want_text = true;
            } else if (nameIs(name, "metadata")) {
                saxAnnounceCount(ctx, attrs);
            }
            break;
        case PACKAGE:
            startPackageChild(ctx, name, attrs);
            break;
        case FORMAT:
            startFormatChild(ctx, name, attrs);
            break;
        case DEPENDENCIES:
            startDependency(ctx, name, attrs);
            break;
        }
    });
}

// Text of a child of <package>; an empty text leaves the field unset.
void endPackageChild(SaxContext &ctx, const xmlChar *name)
{
    RepoPackage &pkg = *ctx.package;
    // Tested before the check for empty text: in "</url></package>" the text was cleared at the
    // first end tag, so the package would otherwise never be finished.
    if (nameIs(name, "package")) {
        saxFinishPackage(ctx);
        ctx.state = TOP;
        ctx.want_text = false;
        return;
    }
    if (ctx.text.empty())
        return;
    // Stays null for elements without a text field, such as version, time or size, whose text is
    // then ignored.
    const char **field = nullptr;
    if (nameIs(name, "name"))
        field = &pkg.name;
    else if (nameIs(name, "arch"))
        field = &pkg.arch;
    else if (nameIs(name, "checksum"))
        field = &pkg.pkgId;
    else if (nameIs(name, "summary"))
        field = &pkg.summary;
    else if (nameIs(name, "description"))
        field = &pkg.description;
    else if (nameIs(name, "packager"))
        field = &pkg.zol_packager;
    else if (nameIs(name, "url"))
        field = &pkg.url;
    // The buffer is cleared after every tag, so the field gets a copy kept by the package.
    if (field)
        *field = pkg.keep(ctx.text.data(), ctx.text.size());
}

// Text of a child of <format>; here an empty text sets an empty value.
void endFormatChild(SaxContext &ctx, const xmlChar *name)
{
    RepoPackage &pkg = *ctx.package;
    const char **field = nullptr;
    if (nameIs(name, "zol:license"))
        field = &pkg.zol_license;
    else if (nameIs(name, "zol:vendor"))
        field = &pkg.zol_vendor;
    else if (nameIs(name, "zol:group"))
        field = &pkg.zol_group;
    else if (nameIs(name, "zol:buildhost"))
        field = &pkg.zol_buildhost;
    else if (nameIs(name, "zol:sourcezol"))
        field = &pkg.zol_sourcezol;
    if (field) {
        *field = pkg.keep(ctx.text.data(), ctx.text.size());
    } else if (nameIs(name, "file")) {
        // A file's path is its text, so the entry begun by startFile can be completed only here.
        finishFile(ctx);
    } else if (nameIs(name, "format")) {
        ctx.state = PACKAGE;
    }
}

// Uses the state as it was when the tag closed, and clears the text last, once the handlers have
// read it.
void primaryEnd(void *data, const xmlChar *name)
{
    saxGuard(data, [&](SaxContext &ctx) {
        switch (ctx.state) {
        case PACKAGE:
            endPackageChild(ctx, name);
            break;
        case FORMAT:
            endFormatChild(ctx, name);
            break;
        case DEPENDENCIES:
            // An entry's own end tag keeps the list open; the end of the surrounding element, such
            // as zol:requires, returns to FORMAT. After </zol:entry></zol:requires> the state is
            // FORMAT, and </format> then gives PACKAGE.
            if (!nameIs(name, "zol:entry"))
                ctx.state = FORMAT;
            break;
        // At TOP there is no open package, so an end tag such as </metadata> changes nothing but
        // the text.
        default:
            break;
        }
        ctx.text.clear();
    });
}

}  // namespace

xmlSAXHandler primary_sax_handler() { return saxHandler(primaryStart, primaryEnd); }
