// Typed stores: a value goes into its target with the row's logical
// operation (plain store, OR, AND, XOR; complement first; random value).
#include <cstdint>
#include <cstdlib>
#include <random>
#include <unistd.h>

#include "core/nurk/nurk.h"

namespace {

template <typename T>
bool misaligned(const T *target) {
    return (reinterpret_cast<uintptr_t>(target) & 3u) != 0;
}

// Any process-seeded generator serves for the random flag.
uint64_t randomNumber() {
    static std::mt19937_64 gen = [] {
        std::mt19937_64 g(static_cast<uint64_t>(getpid()));
        g.seed(g());
        return g;
    }();
    return gen();
}

template <typename T, typename U>
int store(T *target, unsigned int argInfo, T value) {
    if (!target)
        return NURK_ERROR_NULLARG;
    if ((argInfo & NURK_ARGFLAG_RANDOM) && value != 0) {
        // |value| computed unsigned, so the most negative value works too.
        U mag = value < 0 ? U(0) - static_cast<U>(value) : static_cast<U>(value);
        value = static_cast<T>(static_cast<U>(randomNumber() % mag) + 1);
    }
    if (argInfo & NURK_ARGFLAG_NOT)
        value = static_cast<T>(~static_cast<U>(value));
    U v = static_cast<U>(value);
    U t = static_cast<U>(*target);
    switch (argInfo & NURK_ARGFLAG_LOGICALOPS) {
    case 0:
        t = v;
        break;
    case NURK_ARGFLAG_XOR:
        t ^= v;
        break;
    case NURK_ARGFLAG_AND:
        t &= v;
        break;
    case NURK_ARGFLAG_OR:
        t |= v;
        break;
    default:
        return NURK_ERROR_BADOPERATION;
    }
    *target = static_cast<T>(t);
    return 0;
}

} // namespace

int nurkStoreInt(int *target, unsigned int argInfo, int value) {
    if (target && misaligned(target))
        return NURK_ERROR_NULLARG;
    return store<int, unsigned int>(target, argInfo, value);
}

int nurkStoreLong(int32_t *target, unsigned int argInfo, int32_t value) {
    if (target && misaligned(target))
        return NURK_ERROR_NULLARG;
    return store<int32_t, uint32_t>(target, argInfo, value);
}

int nurkStoreLongLong(int64_t *target, unsigned int argInfo, int64_t value) {
    return store<int64_t, uint64_t>(target, argInfo, value);
}
