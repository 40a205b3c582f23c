// Query formats from the fuzzer, parsed and expanded against one fixed
// header; and version comparison of the two halves of the input, which must
// be antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/zolmem.h"
#include "lib/hdrformat.h"
#include "lib/header.h"
#include "lib/zolvercmp.h"

namespace {

Header fixedHeader() {
    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, "foo");
    headerPutString(h, ZOLTAG_VERSION, "1.0");
    headerPutString(h, ZOLTAG_RELEASE, "2");
    headerPutString(h, ZOLTAG_ARCH, "i386");
    uint32_t epoch = 3;
    headerPutUint32(h, ZOLTAG_EPOCH, &epoch, 1);
    const char *bases[] = {"a", "b'c"};
    const char *dirs[] = {"/usr/bin/", "/etc/"};
    uint32_t dirIndexes[] = {1, 0};
    uint32_t sizes[] = {10, 4294967295u};
    uint16_t modes[] = {0100755, 040700};
    headerPutStringArray(h, ZOLTAG_BASENAMES, bases, 2);
    headerPutStringArray(h, ZOLTAG_DIRNAMES, dirs, 2);
    headerPutUint32(h, ZOLTAG_DIRINDEXES, dirIndexes, 2);
    headerPutUint32(h, ZOLTAG_FILESIZES, sizes, 2);
    headerPutUint16(h, ZOLTAG_FILEMODES, modes, 2);
    const char *tnames[] = {"bar", "baz", "qux"};
    const char *tversions[] = {"1.0", "", "2"};
    uint32_t tflags[] = {0x1000c, 0x20000, 0x2000008};
    uint32_t tindex[] = {0, 1, 7}; // the last refers to no script
    const char *scripts[] = {"s0", "s1"};
    headerPutStringArray(h, ZOLTAG_TRIGGERNAME, tnames, 3);
    headerPutStringArray(h, ZOLTAG_TRIGGERVERSION, tversions, 3);
    headerPutUint32(h, ZOLTAG_TRIGGERFLAGS, tflags, 3);
    headerPutUint32(h, ZOLTAG_TRIGGERINDEX, tindex, 3);
    headerPutStringArray(h, ZOLTAG_TRIGGERSCRIPTS, scripts, 2);
    const uint8_t sig[] = {0x88, 0x03, 0x04, 0x00, 0x01, 0xc2, 0x00};
    headerPutBin(h, ZOLTAG_SIGPGP, sig, sizeof(sig));
    const char *key[] = {"mQENBF"};
    headerPutStringArray(h, ZOLTAG_PUBKEYS, key, 1);
    headerAddI18NString(h, ZOLTAG_SUMMARY, "summary <&>", "C");
    headerAddI18NString(h, ZOLTAG_SUMMARY, "Zusammenfassung", "de");
    return h;
}

// Nested arrays multiply their output by the element counts; the harness
// keeps them shallow so that each run stays small.
bool tooManyArrays(const std::string &s) {
    size_t n = 0;
    for (char c : s)
        n += c == '[';
    return n > 6;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Header h = fixedHeader();
    std::string input(reinterpret_cast<const char *>(data), size);

    size_t nul = input.find('\0');
    std::string fmt = input.substr(0, nul);
    if (!tooManyArrays(fmt)) {
        const char *err = nullptr;
        char *out = headerFormat(h, fmt.c_str(), &err);
        if (!out && !err)
            abort(); // a failure always says why
        zolFree(out);
    }

    if (nul != std::string::npos) {
        std::string a = fmt, b = input.substr(nul + 1);
        b = b.substr(0, b.find('\0'));
        if (zolVersionCompare(a.c_str(), b.c_str()) != -zolVersionCompare(b.c_str(), a.c_str()))
            abort();
    }
    return 0;
}
