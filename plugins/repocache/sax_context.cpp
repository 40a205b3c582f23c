#include "plugins/repocache/sax_context.h"

#include <libxml/tree.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>

GQuark parser_error_quark()
{
    static GQuark quark;
    if (!quark)
        quark = g_quark_from_static_string("kiv_parser_error");
    return quark;
}

int64_t saxInteger(const char *text)
{
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return value;
}

uint32_t saxCount(const char *text)
{
    char *end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0')
        return 0;
    // A negative count wraps around to a huge value, as strtoul does.
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

void saxRecordError(SaxContext &ctx, const char *message)
{
    if (ctx.error)
        return;
    ctx.error = g_error_new(parser_error_quark(), 0, "Parsing %s error: %s", ctx.kind_name,
                            message);
}

void saxFailed(SaxContext &ctx)
{
    saxRecordError(ctx, "out of memory");
    if (ctx.parser)
        xmlStopParser(ctx.parser);
}

void saxAnnounceCount(SaxContext &ctx, const xmlChar **attrs)
{
    if (!ctx.count_cb)
        return;
    forEachAttribute(attrs, [&](const char *name, const char *value) {
        if (std::strcmp(name, "packages") == 0)
            ctx.count_cb(saxCount(value), ctx.user_data);
    });
}

void saxFinishPackage(SaxContext &ctx)
{
    std::unique_ptr<RepoPackage> package = std::move(ctx.package);
    if (ctx.error || ctx.stopped || !ctx.package_cb)
        return;
    if (!ctx.package_cb(package.get(), ctx.user_data)) {
        ctx.stopped = true;
        if (ctx.parser)
            xmlStopParser(ctx.parser);
    }
}

void saxCharacters(void *data, const xmlChar *chars, int len)
{
    saxGuard(data, [&](SaxContext &ctx) {
        if (ctx.want_text && len > 0)
            ctx.text.append(reinterpret_cast<const char *>(chars), static_cast<size_t>(len));
    });
}

void saxWarning(void *data, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *message = g_strdup_vprintf(fmt, args);
    va_end(args);
    (void)data;
    g_warning("* SAX Warning: %s", message);
    g_free(message);
}

void saxError(void *data, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *message = g_strdup_vprintf(fmt, args);
    va_end(args);
    saxRecordError(saxContext(data), message);
    g_free(message);
}

xmlSAXHandler saxHandler(startElementSAXFunc start, endElementSAXFunc end)
{
    // Only the element, text and diagnostic callbacks: with no entity
    // declaration or look-up callbacks, entities declared in a document
    // type are never resolved, so a SYSTEM entity cannot pull a local file
    // or a URL into the cache. The predefined entities and character
    // references are decoded by the parser itself.
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = 1;  // SAX1: element names with their prefix as written
    handler.startElement = start;
    handler.endElement = end;
    handler.characters = saxCharacters;
    handler.ignorableWhitespace = saxCharacters;
    handler.warning = saxWarning;
    handler.error = saxError;
    handler.fatalError = saxError;
    return handler;
}

namespace {

struct FileInput {
    SaxContext *ctx;
    int fd;
    const char *filename;
};

int readFile(void *context, char *buffer, int len)
{
    auto *in = static_cast<FileInput *>(context);
    for (;;) {
        ssize_t n = ::read(in->fd, buffer, static_cast<size_t>(len));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        // Reported here, as the first error; the parser then sees the end
        // of the input.
        char *message = g_strdup_printf("can not read %s: %s", in->filename, g_strerror(errno));
        saxRecordError(*in->ctx, message);
        g_free(message);
        return 0;
    }
}

struct MemoryInput {
    const char *data;
    size_t left;
};

int readMemory(void *context, char *buffer, int len)
{
    auto *in = static_cast<MemoryInput *>(context);
    size_t n = in->left < static_cast<size_t>(len) ? in->left : static_cast<size_t>(len);
    if (n == 0)
        return 0;
    std::memcpy(buffer, in->data, n);
    in->data += n;
    in->left -= n;
    return static_cast<int>(n);
}

void runParser(SaxContext &ctx, xmlSAXHandler *handler, xmlInputReadCallback read, void *input)
{
    ctx.text.reserve(1024);
    xmlParserCtxtPtr parser =
        xmlCreateIOParserCtxt(handler, &ctx, read, nullptr, input, XML_CHAR_ENCODING_NONE);
    if (!parser) {
        saxRecordError(ctx, "can not create the XML parser");
        return;
    }
    // No entity substitution, no document type loading, no network.
    xmlCtxtUseOptions(parser, XML_PARSE_NONET);
    ctx.parser = parser;
    xmlParseDocument(parser);
    bool failed = !parser->wellFormed && !ctx.stopped;
    ctx.parser = nullptr;
    // Entity declarations are kept in a stand-in document even when the
    // handler builds no tree; the context does not free it.
    if (parser->myDoc) {
        xmlFreeDoc(parser->myDoc);
        parser->myDoc = nullptr;
    }
    xmlFreeParserCtxt(parser);

    if (failed)
        saxRecordError(ctx, "the document is not well-formed");
    if (ctx.package) {
        g_warning("Incomplete package lost");
        ctx.package.reset();
    }
}

}  // namespace

void saxParseFile(SaxContext &ctx, xmlSAXHandler *handler, const char *filename)
{
    int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        char *message = g_strdup_printf("can not open %s: %s", filename, g_strerror(errno));
        saxRecordError(ctx, message);
        g_free(message);
        return;
    }
    FileInput input{&ctx, fd, filename};
    runParser(ctx, handler, readFile, &input);
    ::close(fd);
}

void saxParseMemory(SaxContext &ctx, xmlSAXHandler *handler, const char *data, size_t len)
{
    MemoryInput input{data, len};
    runParser(ctx, handler, readMemory, &input);
}
