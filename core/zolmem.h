// Allocation wrappers that never return NULL: a failure either gets a
// block from the installed hook or ends the program with status 1.
#pragma once

#include <cstddef>

typedef void *(*zolMemFailFunc)(size_t size, void *data);

void *zolMalloc(size_t n);
void *zolCalloc(size_t count, size_t size);
void *zolRealloc(void *block, size_t n);
char *zolStrdup(const char *text);
void *zolFree(void *block);
zolMemFailFunc zolSetMemFailHook(zolMemFailFunc hook, void *data);
// The common failure path: the hook's block, or the message and exit(1).
void *zolMemFailure(size_t size);

// Releases a pointer and resets it: p = zolFree(p) for any pointer type.
template <typename T>
inline T *zolFreeT(T *p) {
    zolFree(const_cast<void *>(static_cast<const void *>(p)));
    return nullptr;
}
