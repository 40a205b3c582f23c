#include "core/zolmem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "core/zolintl.h"

namespace {

zolMemFailFunc gHook = nullptr;
void *gHookData = nullptr;

[[noreturn]] void memFailExit(size_t size) {
    // The text has a "%u" for the size; sizes can exceed 32 bits here, so
    // the number is put in by hand rather than through printf.
    std::string text = _("memory alloc (%u bytes) returned NULL.\n");
    std::string num = std::to_string(size);
    size_t pos = text.find("%u");
    if (pos != std::string::npos)
        text.replace(pos, 2, num);
    fflush(stdout);
    fputs(text.c_str(), stderr);
    fflush(stderr);
    exit(1);
}

// C++ allocations (containers, strings) fail the same way as zolMalloc.
// operator new does not tell its handler how much it wanted, so the size
// shown is 0.
void newHandler() { memFailExit(0); }

// A std::bad_alloc that nobody catches (thrown for an array size that
// overflows, or by code that throws it itself) ends the program the same
// way instead of aborting; any other uncaught exception is left to the
// previous handler.
std::terminate_handler gPreviousTerminate = nullptr;

[[noreturn]] void terminateHandler() {
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc &) {
            memFailExit(0);
        } catch (...) {
        }
    }
    if (gPreviousTerminate)
        gPreviousTerminate();
    abort();
}

struct InstallNewHandler {
    InstallNewHandler() {
        std::set_new_handler(newHandler);
        gPreviousTerminate = std::set_terminate(terminateHandler);
    }
} gInstallNewHandler;

} // namespace

void *zolMemFailure(size_t size) {
    if (gHook) {
        void *p = gHook(size, gHookData);
        if (p)
            return p;
    }
    memFailExit(size);
}

void *zolMalloc(size_t n) {
    if (n == 0)
        n = 1;
    void *p = malloc(n);
    return p ? p : zolMemFailure(n);
}

void *zolCalloc(size_t count, size_t size) {
    if (count == 0)
        count = 1;
    if (size == 0)
        size = 1;
    size_t total;
    if (__builtin_mul_overflow(count, size, &total))
        return zolMemFailure(SIZE_MAX);
    void *p = calloc(count, size);
    if (p)
        return p;
    p = zolMemFailure(total);
    // A block from the hook is not known to be zeroed.
    memset(p, 0, total);
    return p;
}

void *zolRealloc(void *block, size_t n) {
    if (n == 0)
        n = 1;
    void *p = realloc(block, n);
    return p ? p : zolMemFailure(n);
}

char *zolStrdup(const char *text) {
    size_t n = strlen(text) + 1;
    char *p = static_cast<char *>(malloc(n));
    if (!p)
        p = static_cast<char *>(zolMemFailure(n));
    memcpy(p, text, n);
    return p;
}

void *zolFree(void *block) {
    if (block)
        free(block);
    return nullptr;
}

zolMemFailFunc zolSetMemFailHook(zolMemFailFunc hook, void *data) {
    zolMemFailFunc old = gHook;
    gHook = hook;
    gHookData = data;
    return old;
}
