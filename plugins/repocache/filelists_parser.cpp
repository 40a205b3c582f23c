// The filelists metadata reader: every file of every package.
#include "plugins/repocache/sax_context.h"

namespace {

enum FilelistsState { TOP = 0, PACKAGE = 1 };

void filelistsStart(void *data, const xmlChar *name, const xmlChar **attrs)
{
    saxGuard(data, [&](SaxContext &ctx) {
        ctx.text.clear();
        if (ctx.state == TOP) {
            if (nameIs(name, "package")) {
                ctx.package = package_new();
                startPackageIdentity(*ctx.package, attrs);
                ctx.state = PACKAGE;
            } else if (nameIs(name, "filelists")) {
                saxAnnounceCount(ctx, attrs);
            }
            return;
        }
        ctx.want_text = true;
        RepoPackage &pkg = *ctx.package;
        if (nameIs(name, "version")) {
            readVersion(pkg, attrs);
        } else if (nameIs(name, "file")) {
            ctx.current_file.emplace();
            forEachAttribute(attrs, [&](const char *key, const char *value) {
                if (!std::strcmp(key, "type"))
                    ctx.current_file->type = pkg.keepShared(value);
            });
        }
    });
}

void filelistsEnd(void *data, const xmlChar *name)
{
    saxGuard(data, [&](SaxContext &ctx) {
        if (ctx.state == PACKAGE) {
            ctx.want_text = false;
            if (nameIs(name, "package")) {
                saxFinishPackage(ctx);
                ctx.state = TOP;
            } else if (nameIs(name, "file")) {
                RepoPackage &pkg = *ctx.package;
                RepoPackageFile file = ctx.current_file.value_or(RepoPackageFile{});
                ctx.current_file.reset();
                file.name = pkg.keep(ctx.text.data(), ctx.text.size());
                if (!file.type)
                    file.type = pkg.keepShared("file");
                pkg.files.push_back(file);
            }
        }
        ctx.text.clear();
    });
}

}  // namespace

xmlSAXHandler filelists_sax_handler() { return saxHandler(filelistsStart, filelistsEnd); }
