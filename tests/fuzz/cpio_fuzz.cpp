// Archive members from hostile bytes: headers, names, padding and data are
// read member by member until the trailer or the first error, and what was
// read is written back and must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "lib/cpio.h"

namespace {

// A byte stream for the cpio calls: reads take from data, writes append to out, and both advance
// pos. The io member holds pointers to this object and to its pos, so a Mem must not be copied or
// moved.
struct Mem {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    std::string out;
    uint64_t pos = 0;
    cpioIO io{this, &Mem::read, &Mem::write, &pos};

    static int read(void *ctx, void *buf, size_t n) {
        auto *m = static_cast<Mem *>(ctx);
        // at never exceeds size, so the subtraction cannot wrap. A short read fails whole and
        // consumes nothing.
        if (m->size - m->at < n)
            return CPIOERR_READ_FAILED;
        if (n)
            std::memcpy(buf, m->data + m->at, n);
        m->at += n;
        m->pos += n;
        return 0;
    }
    static int write(void *ctx, const void *buf, size_t n) {
        auto *m = static_cast<Mem *>(ctx);
        m->out.append(static_cast<const char *>(buf), n);
        m->pos += n;
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Mem m{data, size};
    for (;;) {
        struct stat st;
        std::string name;
        // The previous member's data may end off the alignment, so padding is skipped before the
        // next header.
        if (cpioReadPad(&m.io) || cpioReadHeader(&m.io, &st, &name))
            break;
        if (name == CPIO_TRAILER || cpioReadPad(&m.io))
            break;
        uint64_t len = static_cast<uint64_t>(st.st_size);
        // A negative size turns into a huge unsigned value and also stops here.
        if (len > m.size - m.at)
            break;
        // The data is skipped without a read; at and pos must move together, because padding is
        // worked out from pos.
        m.at += static_cast<size_t>(len);
        m.pos += len;

        Mem w{nullptr, 0};
        if (cpioWriteHeader(&w.io, &st, name.c_str()) != 0)
            abort();
        Mem back{reinterpret_cast<const uint8_t *>(w.out.data()), w.out.size()};
        struct stat st2;
        std::string name2;
        // Aborting makes the fuzzer report any field that did not survive the round trip.
        if (cpioReadHeader(&back.io, &st2, &name2) != 0 || name2 != name ||
            st2.st_mode != st.st_mode || st2.st_size != st.st_size || st2.st_dev != st.st_dev ||
            st2.st_rdev != st.st_rdev || w.out.size() % CPIO_ALIGN != 0)
            abort();
    }
    return 0;
}
