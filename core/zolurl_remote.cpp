// Remote URLs need the URL helper, which comes with the macro engine.
#include <cerrno>

#include "core/zolio_internal.h"

FD_t ufdFetchRemote(const char *, int, mode_t) {
    errno = EPROTONOSUPPORT;
    return nullptr;
}
