/*
 * Reads the kernel's mount table into one string, then cuts it into lines and blank-separated
 * fields to collect the mount points; a separate call turns statvfs figures into the numbers of a
 * space check. The parser takes plain text and does no reading itself. It appends to points, so
 * entries already there stay.
 */
#include "platform/zolsys_mount.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/zolsys.h"
#include "platform/zolsys_retry.h"

namespace {

constexpr const char kMountinfo[] = "/proc/self/mountinfo";
// Fields before the mount point: mount id, parent id, major:minor, root.
constexpr int kMountPointField = 4;
constexpr int64_t kDefaultBlockSize = 512;

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Undoes the kernel's "\ooo" escapes; a backslash not followed by three
// octal digits stays as it is.
std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            // Example: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. Three digits can reach 511,
            // so the mask keeps the low eight bits.
            int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            out.push_back(static_cast<char>(v & 0xff));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

} // namespace

void zolsysParseMountinfo(std::string_view text, std::vector<std::string> *points) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        // For a last line without a newline this is text.size() + 1, which ends the loop.
        pos = eol + 1;
        int field = 0;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ')
                i++;
            size_t start = i;
            while (i < line.size() && line[i] != ' ')
                i++;
            // Nothing but blanks was left, so the line has no further field.
            if (start == i)
                break;
            if (field == kMountPointField) {
                points->push_back(unescape(line.substr(start, i - start)));
                break;
            }
            field++;
        }
    }
}

int zolsysMountPoints(std::vector<std::string> *points) {
    int fd = ::open(kMountinfo, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = zolsysRead(fd, buf, sizeof buf);
        if (n < 0) {
            int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        if (n == 0)
            break;
        // A read may stop in the middle of a line, so the pieces are joined before parsing.
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    zolsysParseMountinfo(text, points);
    return 0;
}

int zolsysGetFsSpace(const char *path, zolsysFsSpace *space) {
    struct statvfs sv;
    if (zolsysStatvfs(path, &sv) != 0)
        return -1;
    space->readOnly = (sv.f_flag & ST_RDONLY) != 0;
    // statvfs counts f_bavail in units of f_frsize, so bsize * bavail is in bytes: 4096 * 1000 is
    // 4096000.
    space->bsize = sv.f_frsize ? static_cast<int64_t>(sv.f_frsize) : kDefaultBlockSize;
    space->bavail = space->readOnly ? 0 : static_cast<int64_t>(sv.f_bavail);
    // A zero f_ffree beside a nonzero f_files stays 0: the inodes are used up, not uncounted.
    if (sv.f_files == 0 && sv.f_ffree == 0)
        space->iavail = -1;
    else
        space->iavail = static_cast<int64_t>(sv.f_ffree);
    return 0;
}
