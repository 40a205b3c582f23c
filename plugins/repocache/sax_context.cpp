#include "plugins/repocache/sax_context.h"

#include <libxml/entities.h>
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
    // strtoul with a 32-bit unsigned long: a magnitude past its range reads
    // as the maximum, a minus sign negates in 32-bit unsigned arithmetic.
    char *end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0')
        return 0;
    const char *p = text;
    while (g_ascii_isspace(*p))
        p++;
    const bool negative = *p == '-';
    const unsigned long long magnitude = negative ? 0ULL - value : value;
    if (errno == ERANGE || magnitude > UINT32_MAX)
        return UINT32_MAX;
    return negative ? 0U - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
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
    // Whatever was open inside the package ends with it. Odd but
    // well-formed nesting (a <format> inside a <file>) can leave a file
    // open whose texts live in this package's chunk; the next package
    // must not pick it up.
    ctx.current_file.reset();
    ctx.current_entry.reset();
    ctx.current_list = nullptr;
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

namespace {

// Entities declared in the document's own internal subset are substituted
// as their text; an external one (SYSTEM or PUBLIC) is reported as not
// defined, so it can never pull a local file or a URL into the cache.
xmlEntityPtr saxGetEntity(void *data, const xmlChar *name)
{
    const SaxContext &ctx = saxContext(data);
    if (!ctx.parser || !ctx.parser->myDoc)
        return nullptr;
    xmlEntityPtr entity = xmlGetDocEntity(ctx.parser->myDoc, name);
    if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY)
        return nullptr;
    return entity;
}

}  // namespace

xmlSAXHandler saxHandler(startElementSAXFunc start, endElementSAXFunc end)
{
    // The element, text and diagnostic callbacks, and a look-up that knows
    // only internal entities: with no external subset or parameter-entity
    // callbacks nothing outside the document is ever read. The predefined
    // entities and character references are decoded by the parser itself.
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = 1;  // SAX1: element names with their prefix as written
    handler.startElement = start;
    handler.endElement = end;
    handler.getEntity = saxGetEntity;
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
