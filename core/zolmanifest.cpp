/*
 * Turns a text file of arguments into words spliced into an argument vector, and separately
 * renders a file mode as text. The reader strips comments and leading blanks, joins the remaining
 * lines into one string, globs that string in a single call and only then rebuilds the vector. Its
 * failure returns all come before the caller's vector is touched, so the old vector stays intact
 * unless the splice goes through.
 */
#include "core/zolmanifest.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/argv.h"
#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "core/zolmem.h"

namespace {

constexpr size_t kLineBuf = 8192;

// strchr also finds the terminating NUL, so without the test on c the loop that skips blanks would
// run past the end of the line.
bool isManifestBlank(char c) { return c && strchr(" \f\n\r\t\v", c); }

} // namespace

int zolReadManifest(FD_t fd, int *argcPtr, char ***argvPtr) {
    FILE *f = fd ? static_cast<FILE *>(fdGetFILE(fd)) : nullptr;
    if (!f)
        return 1;
    std::string text;
    std::vector<char> buf(kLineBuf);
    // Lines longer than the buffer are read, and judged, piece by piece.
    while (fgets(buf.data(), static_cast<int>(kLineBuf - 1), f)) {
        char *line = buf.data();
        if (char *hash = strchr(line, '#'))
            *hash = '\0';
        size_t len = strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
            line[--len] = '\0';
        while (isManifestBlank(*line))
            line++;
        if (!*line)
            continue;
        // Plain char may be signed, and then no byte would compare as 0x80 or above; hence the
        // cast.
        unsigned char first = static_cast<unsigned char>(*line);
        // Binary files and "-" (standard input) make no manifest.
        if (first < 0x20 || first >= 0x80 || strcmp(line, "-") == 0)
            return 1;
        text += line;
        text += ' ';
    }
    if (text.empty())
        return 1;

    int ac = 0;
    char **av = nullptr;
    int rc = zolGlob(text.c_str(), &ac, &av);
    if (rc != 0) {
        argvFree(av);
        return rc;
    }
    zolLog(ZOLLOG_DEBUG, "adding %d args from manifest.\n", ac);
    if (!argvPtr || !argcPtr) {
        argvFree(av);
        return 0;
    }

    // The words take the place of the last NULL slot of the old vector; the
    // other NULL slots are dropped.
    int oldCount = *argvPtr ? *argcPtr : 0;
    char **old = *argvPtr;
    // With {a, NULL, b} and the words x and y, lastNull is 1 and the result is {a, x, y, b}.
    // Without a NULL slot it stays -1 and the words go in front of the old ones.
    int lastNull = -1;
    for (int i = 0; i < oldCount; i++)
        if (!old[i])
            lastNull = i;
    std::vector<char *> out;
    out.reserve(static_cast<size_t>(oldCount) + static_cast<size_t>(ac) + 1);
    for (int i = 0; i < lastNull; i++)
        if (old[i])
            out.push_back(old[i]);
    for (int i = 0; i < ac; i++)
        out.push_back(av[i]);
    for (int i = lastNull + 1; i < oldCount; i++)
        if (old[i])
            out.push_back(old[i]);
    // Only the two arrays are freed; their strings live on in the new vector. The old vector must
    // therefore be a heap block, not the argv handed to main.
    zolFree(av);
    zolFree(old);
    char **vec = static_cast<char **>(zolMalloc((out.size() + 1) * sizeof(char *)));
    for (size_t i = 0; i < out.size(); i++)
        vec[i] = out[i];
    vec[out.size()] = nullptr;
    *argcPtr = static_cast<int>(out.size());
    *argvPtr = vec;
    return 0;
}

char *zolFileModeString(uint16_t mode) {
    char perms[11] = "----------";
    switch (mode & 0xf000) {
    case 0x8000: perms[0] = '-'; break;
    case 0x4000: perms[0] = 'd'; break;
    case 0xa000: perms[0] = 'l'; break;
    case 0x1000: perms[0] = 'p'; break;
    case 0xc000: perms[0] = 's'; break;
    case 0x2000: perms[0] = 'c'; break;
    case 0x6000: perms[0] = 'b'; break;
    default: perms[0] = '?'; break;
    }
    static const char kRwx[] = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        if (mode & (0x100 >> i))
            perms[1 + i] = kRwx[i];
    // The special bits share a place with the execute bits, so they are applied after the loop. A
    // capital shows that execute is clear: 0x89ed gives "-rwsr-xr-x", 0x89ad gives "-rwSr-xr-x".
    if (mode & 0x800)
        perms[3] = (mode & 0x40) ? 's' : 'S';
    if (mode & 0x400)
        perms[6] = (mode & 0x8) ? 's' : 'S';
    if (mode & 0x200)
        perms[9] = (mode & 0x1) ? 't' : 'T';
    return zolStrdup(perms);
}
