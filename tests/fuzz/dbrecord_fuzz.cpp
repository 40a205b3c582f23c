// Database bytes and selector patterns: an index value turned into a set
// and back (both item widths, both byte orders), a key shown in a message,
// and a pattern made into a selector and tested against the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/zoldb_internal.h"
#include "lib/zoldb_select.h"

namespace {
int quiet(zollogRec *, void *) { return 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zollogSetCallback(quiet, nullptr);
    if (size < 1)
        return 0;
    uint8_t control = data[0];
    std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);

    dbiIndex_s dbi{};
    dbi.dbi_jlen = (control & 1) ? 4 : 8;
    dbi.dbi_byteswapped = (control >> 1) & 1;
    static const zolTagVal tags[] = {ZOLDBI_PACKAGES, ZOLTAG_NAME,   ZOLTAG_FILEDIGESTS,
                                     ZOLTAG_SIGMD5,   ZOLTAG_PUBKEYS, ZOLTAG_INSTALLTID,
                                     ZOLTAG_BASENAMES, 99999};
    dbi.dbi_zoltag = tags[(control >> 2) & 7];

    zolDBT value{bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
    dbiIndexSet set = nullptr;
    if (dbiSetFromRecord(&dbi, &value, &set) == 0 && set) {
        zolDBT back;
        if (dbiRecordFromSet(&dbi, &back, set) == 0) {
            size_t width = dbi.dbi_jlen;
            size_t whole = bytes.size() / width * width;
            if (back.size != whole || (whole && std::memcmp(back.data, bytes.data(), whole) != 0))
                __builtin_trap();
            zolFree(back.data);
        }
        uint32_t some = dbiSetRecordNumber(set, 0);
        dbiPruneSet(set, &some, 1, sizeof(some), 1);
        dbiAppendToSet(set, bytes.data(), static_cast<int>(bytes.size() / 8), 8, control & 0x20);
        dbiFreeSet(set);
    }
    (void)dbiKeyText(&dbi, bytes.data(), bytes.size());

    // The pattern is the text up to the first NUL, tested on the rest.
    std::string pattern(bytes.c_str());
    std::string subject = bytes.size() > pattern.size() ? bytes.substr(pattern.size() + 1) : "";
    // The library's back-references make long patterns exponential; a
    // selector is the administrator's own text, so short ones suffice.
    if (pattern.size() > 48)
        pattern.resize(48);
    if (subject.size() > 256)
        subject.resize(256);
    // The C library's matcher is exponential in back-references and its
    // compiler in stacked repetitions: past a few of them a run measures
    // the library, not the selector code, so such patterns stop here.
    int repeats = 0;
    bool backref = false;
    for (size_t i = 0; i < pattern.size(); i++) {
        char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9')
            backref = true;
        if (c == '*' || c == '+' || c == '?' || c == '{')
            repeats++;
    }
    miSelector sel;
    int mode = (control >> 5) & 3;
    if (!backref && repeats <= 4 && miSelectorMake(ZOLTAG_NAME, mode, pattern.c_str(), sel) == 0) {
        (void)mireDefaultPattern(pattern);
        if (sel.preg)
            (void)regexec(sel.preg.get(), subject.c_str(), 0, nullptr, 0);
    }
    zollogClose();
    return 0;
}
