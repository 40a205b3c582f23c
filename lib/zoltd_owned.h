// An owning handle on a tag-data container, for code that fetches values
// from a header and must free them on every path out.
#pragma once

#include <memory>
#include <type_traits>

#include "lib/header.h"
#include "lib/zoltd.h"

struct TdDeleter {
    void operator()(zoltd td) const {
        zoltdFreeData(td);
        zoltdFree(td);
    }
};
using TdPtr = std::unique_ptr<std::remove_pointer_t<zoltd>, TdDeleter>;

// A stored value fetched into a container of its own; empty when absent.
inline TdPtr fetchOwned(Header h, zolTagVal tag, headerGetFlags flags = HEADERGET_MINMEM) {
    TdPtr td(zoltdNew());
    if (!headerGet(h, tag, td.get(), flags))
        return nullptr;
    return td;
}
