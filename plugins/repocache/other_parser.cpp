// The other metadata reader: the change logs of every package.
#include "plugins/repocache/sax_context.h"

namespace {

enum OtherState { TOP = 0, PACKAGE = 1 };

void otherStart(void *data, const xmlChar *name, const xmlChar **attrs)
{
    saxGuard(data, [&](SaxContext &ctx) {
        ctx.text.clear();
        if (ctx.state == TOP) {
            if (startTopLevel(ctx, name, attrs, "otherdata"))
                ctx.state = PACKAGE;
            return;
        }
        ctx.want_text = true;
        RepoPackage &pkg = *ctx.package;
        if (nameIs(name, "version")) {
            readVersion(pkg, attrs);
        } else if (nameIs(name, "changelog")) {
            // A fresh entry for each start tag, so an author or date that is missing here keeps
            // its default and is not inherited from the previous change log.
            ctx.current_entry.emplace();
            forEachAttribute(attrs, [&](const char *key, const char *value) {
                if (!std::strcmp(key, "author"))
                    ctx.current_entry->author = pkg.keepShared(value);
                else if (!std::strcmp(key, "date"))
                    ctx.current_entry->date = saxInteger(value);
            });
        }
    });
}

void otherEnd(void *data, const xmlChar *name)
{
    saxGuard(data, [&](SaxContext &ctx) {
        if (ctx.state == PACKAGE) {
            // Turned off at each end tag and on again at the next start tag inside a package, so
            // text between elements is not wanted.
            ctx.want_text = false;
            if (nameIs(name, "package")) {
                // Change logs are kept in document order.
                saxFinishPackage(ctx);
                ctx.state = TOP;
            } else if (nameIs(name, "changelog")) {
                RepoPackage &pkg = *ctx.package;
                // The fallback covers an end tag with no open entry: with nested changelog
                // elements the inner end tag resets current_entry, and the outer one then adds an
                // entry without author or date.
                RepoChangelogEntry entry = ctx.current_entry.value_or(RepoChangelogEntry{});
                ctx.current_entry.reset();
                // The body is complete only at the end tag, so the entry waits in current_entry
                // until now.
                entry.changelog = pkg.keep(ctx.text.data(), ctx.text.size());
                pkg.changelogs.push_back(entry);
            }
        }
        ctx.text.clear();
    });
}

}  // namespace

xmlSAXHandler other_sax_handler() { return saxHandler(otherStart, otherEnd); }
