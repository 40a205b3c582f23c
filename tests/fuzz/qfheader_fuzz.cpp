// Header blobs from outside (a package's header, a database record)
// expanded through query formats that name every computed tag and every
// output format, then converted between the file-list forms: a crafted
// header must give values or "(none)", never a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/zolmem.h"
#include "lib/hdrformat.h"
#include "lib/hdrutil.h"
#include "lib/header.h"

namespace {

const char *const kFormats[] = {
    "[%{FILENAMES}\\n]",
    "[%{ORIGFILENAMES} %{=NAME}\\n]",
    "%{#FILENAMES} %{#ORIGFILENAMES}",
    "[%{TRIGGERCONDS} %{TRIGGERTYPE}\\n]",
    "[%{LONGFILESIZES}\\n]%{LONGSIZE} %{LONGARCHIVESIZE} %{LONGSIGSIZE}",
    "%{NEVRA} %{NVRA} %{NEVR} %{NVR} %{EVR} %{EPOCHNUM} %{HEADERCOLOR} %{DBINSTANCE}",
    "%{SUMMARY} %{DESCRIPTION} %{GROUP}",
    "%|EPOCH?{%{EPOCH}:}|%{VERSION}-%{RELEASE}",
    "[%{*:xml}\\n]",
    "[%{*}\\n]",
    "[%{*:shescape} %{*:armor} %{*:pgpsig} %{*:base64}\\n]",
    "[%{*:depflags}%{*:deptype}%{*:fflags}%{*:perms}%{*:triggertype}\\n]",
    "[%{*:octal}%{*:hex}%{*:date}%{*:day}%{*:fstate}%{*:vflags}%{*:arraysize}\\n]",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Header h = headerCopyLoad(data, size);
    if (h == nullptr)
        return 0;
    for (const char *fmt : kFormats) {
        const char *err = nullptr;
        char *out = headerFormat(h, fmt, &err);
        if (!out && !err)
            abort(); // a failure always says why
        zolFree(out);
    }
    char *nevra = headerGetNEVRAText(h, nullptr);
    zolFree(nevra);
    headerConvertLegacy(h, HEADERCONV_RETROFIT_V3);
    headerConvertLegacy(h, HEADERCONV_EXPANDFILELIST);
    headerConvertLegacy(h, HEADERCONV_COMPRESSFILELIST);
    headerFree(h);
    return 0;
}
