/*
 * Writes one file's metadata as a log line in the style of "ls -l". The fields are formatted into
 * local buffers first, then the type bits of the mode decide whether a link target is added or
 * device numbers replace the size. Dates are judged against one moment kept for the process, while
 * the state labels are independent of the listing.
 */
#include "cli/query_fileline.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmanifest.h"
#include "core/zolmem.h"

namespace {

constexpr uint16_t S_TYPE_MASK = 0xf000;
constexpr uint16_t S_TYPE_LINK = 0xa000;
constexpr uint16_t S_TYPE_CHR = 0x2000;
constexpr uint16_t S_TYPE_BLK = 0x6000;

// Older than this, or further than an hour ahead, a file shows its year.
constexpr time_t SIX_MONTHS = 15552000;
constexpr time_t ONE_HOUR = 3600;

// The clock is read once per process, so that every line of a run is
// judged against the same moment.
time_t listingNow() {
    static time_t now = time(nullptr);
    return now;
}

} // namespace

const char *zolFileStateLabel(int state) {
    switch (state) {
    case 0:
        return _("normal        ");
    case 1:
        return _("replaced      ");
    case 2:
        return _("not installed ");
    case 3:
        return _("net shared    ");
    case 4:
        return _("wrong color   ");
    case -1:
        return _("(no state)    ");
    default: {
        // The buffer is shared between calls, so this label lasts only until the next unknown
        // state. State 7 gives "(unknown   7) ".
        static char buf[32];
        snprintf(buf, sizeof(buf), _("(unknown %3d) "), state);
        return buf;
    }
    }
}

void zolFileLineDate(char *buf, size_t size, time_t mtime, time_t now) {
    buf[0] = '\0';
    struct tm tmbuf;
    if (!localtime_r(&mtime, &tmbuf))
        return;
    // Both limits are strict: a file exactly 180 days old still shows its time, one a second older
    // shows its year.
    const char *fmt = (now > mtime + SIX_MONTHS || now < mtime - ONE_HOUR) ? "%b %e  %Y"
                                                                            : "%b %e %H:%M";
    if (strftime(buf, size, fmt, &tmbuf) == 0)
        buf[0] = '\0';
}

void zolPrintFileLine(const char *path, uint64_t size, uint16_t mode, uint32_t mtime,
                      uint16_t rdev, uint32_t nlink, const char *owner, const char *group,
                      const char *linkto) {
    char *perms = zolFileModeString(mode);
    time_t now = listingNow();

    // Eight characters and the terminator: a longer name is cut to keep the columns aligned, so
    // "administrator" shows as "administ".
    char ownerField[9], groupField[9];
    snprintf(ownerField, sizeof(ownerField), "%s", owner ? owner : "");
    snprintf(groupField, sizeof(groupField), "%s", group ? group : "");

    char sizeField[32];
    snprintf(sizeField, sizeof(sizeField), "%20llu", static_cast<unsigned long long>(size));

    std::string name = path ? path : "";
    uint16_t type = mode & S_TYPE_MASK;
    if (type == S_TYPE_LINK) {
        name += " -> ";
        name += linkto ? linkto : "";
    } else if (type == S_TYPE_CHR || type == S_TYPE_BLK) {
        perms[0] = type == S_TYPE_CHR ? 'c' : 'b';
        // The high byte is the major number and the low byte the minor: 0x0803 prints as "  8,
        // 3".
        snprintf(sizeField, sizeof(sizeField), "%3u, %3u", (rdev >> 8) & 0xffu, rdev & 0xffu);
    }

    char dateField[64];
    zolFileLineDate(dateField, sizeof(dateField), static_cast<time_t>(mtime), now);

    zolLog(ZOLLOG_NOTICE, "%s %4d %-8s%-8s %10s %s %s\n", perms, static_cast<int>(nlink),
           ownerField, groupField, sizeField, dateField, name.c_str());
    zolFree(perms);
}
