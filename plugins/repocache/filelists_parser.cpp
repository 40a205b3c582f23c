// The filelists metadata reader: every file of every package.
#include "plugins/repocache/sax_context.h"

namespace {

enum FilelistsState { TOP = 0, PACKAGE = 1 };

// Clears the text at each start tag, so what an end tag sees begins after the latest tag.
void filelistsStart(void *data, const xmlChar *name, const xmlChar **attrs)
{
    saxGuard(data, [&](SaxContext &ctx) {
        ctx.text.clear();
        if (ctx.state == TOP) {
            // A true result leads to PACKAGE, where ctx.package is dereferenced unchecked, so it
            // must be set by then.
            if (startTopLevel(ctx, name, attrs, "filelists"))
                ctx.state = PACKAGE;
            return;
        }
        ctx.want_text = true;
        RepoPackage &pkg = *ctx.package;
        if (nameIs(name, "version")) {
            readVersion(pkg, attrs);
        } else if (nameIs(name, "file")) {
            startFile(ctx, attrs);
        }
    });
}

void filelistsEnd(void *data, const xmlChar *name)
{
    saxGuard(data, [&](SaxContext &ctx) {
        if (ctx.state == PACKAGE) {
            ctx.want_text = false;
            if (nameIs(name, "package")) {
                // The package is finished before the state returns to TOP, where the next start
                // tag goes to startTopLevel again.
                saxFinishPackage(ctx);
                ctx.state = TOP;
            } else if (nameIs(name, "file")) {
                finishFile(ctx);
            }
        }
        ctx.text.clear();
    });
}

}  // namespace

xmlSAXHandler filelists_sax_handler() { return saxHandler(filelistsStart, filelistsEnd); }
