// The build sections, whose text is only collected, %description and
// %files.
#include <cstring>

#include "core/nurk/nurk.h"
#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "spec/spec_internal.h"
#include "spec/spec_section_read.h"

namespace {

// The package a %description or %files line names. 0, or -1 (logged).
int sectionPackage(zolSpec spec, const zolSpecOptionResult &opts, Package *pkg) {
    // If -n is given more than once, the last one counts. Other options are left to the caller,
    // and a failed option parse is caught in sectionNamedPackage.
    std::string name;
    bool haveName = false;
    int flag = 0;
    for (const zolSpecOptionHit &hit : opts.hits) {
        if (hit.name == 'n') {
            name = hit.arg;
            haveName = true;
            flag = 1;
        }
    }
    return sectionNamedPackage(spec, opts, name, haveName, flag, pkg);
}

} // namespace

// Picks the buffer for the section and fills it with the body, unchanged. Returns the next
// section's code, or -1 for a part not listed, a repeated section or a read error.
int parseBuildSection(zolSpec spec, int parsePart) {
    StringBuf *sbp;
    const char *name;
    switch (parsePart) {
    case PART_BUILD: sbp = &spec->build; name = "%build"; break;
    case PART_INSTALL: sbp = &spec->install; name = "%install"; break;
    case PART_CHECK: sbp = &spec->check; name = "%check"; break;
    case PART_CLEAN: sbp = &spec->clean; name = "%clean"; break;
    default: return -1;
    }
    // The buffer's existence marks the section as seen. It is created before any line is read, so
    // a repeat is caught even when the first section was empty.
    if (*sbp) {
        zolLog(ZOLLOG_ERR, "line %d: second %s\n", spec->lineNum, name);
        return -1;
    }
    *sbp = stringBufNew();
    StringBuf sb = *sbp;
    // The lambda copies the buffer handle, so the text goes into the buffer that spec owns.
    return collectSection(spec, STRIP_NOTHING, [sb](const char *line) { appendStringBuf(sb, line); });
}

// Stores the text under one language in the package's header. The package must already exist,
// since the section line only looks it up.
int parseDescriptionSection(zolSpec spec) {
    std::vector<std::string> words;
    if (int rc = zolSpecSplit(spec->line, &words)) {
        zolLog(ZOLLOG_ERR, "line %d: Error parsing %%description: %s\n", spec->lineNum,
               nurkErrorText(rc));
        return -1;
    }
    zolSpecOptionResult opts =
        zolSpecParseOptions(words, {{'n', zolSpecOptionKind::String}, {'l', zolSpecOptionKind::String}});
    // Without -l the text counts as the "C" one.
    std::string lang = "C";
    for (const zolSpecOptionHit &hit : opts.hits)
        if (hit.name == 'l')
            lang = hit.arg;
    Package pkg = nullptr;
    if (sectionPackage(spec, opts, &pkg))
        return -1;

    std::string text;
    int nextPart = collectSection(spec, STRIP_TRAILINGSPACE | STRIP_COMMENTS,
                                  [&text](const char *line) {
                                      text += line;
                                      // Lines are asked for with trailing space stripped, so each
                                      // gets a newline here to keep them apart.
                                      text += '\n';
                                  });
    if (nextPart < 0)
        return -1;
    // Drops the last newline and any blank lines at the end: "a\n\n" becomes "a".
    while (!text.empty() && specIsSpace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    // With nolang set, only the "C" text is stored. The others have still been read, so parsing
    // goes on at the right section.
    if (!(nolang && lang != "C"))
        headerAddI18NString(pkg->header, ZOLTAG_DESCRIPTION, text.c_str(), lang.c_str());
    return nextPart;
}

// Collects two things for the package: the paths given with -f, and the lines of the section
// itself.
int parseFilesSection(zolSpec spec) {
    std::vector<std::string> words;
    if (int rc = zolSpecSplit(spec->line, &words)) {
        zolLog(ZOLLOG_ERR, "line %d: Error parsing %%files: %s\n", spec->lineNum,
               nurkErrorText(rc));
        return -1;
    }
    // A "-f" that ends the line names no file and is passed over.
    std::vector<std::string> optWords = words;
    // Only the copy loses the word; the loop below runs over the full list and has its own bound.
    if (optWords.size() > 1 && optWords.back() == "-f")
        optWords.pop_back();
    zolSpecOptionResult opts = zolSpecParseOptions(
        optWords, {{'n', zolSpecOptionKind::String}, {'f', zolSpecOptionKind::String}});
    Package pkg = nullptr;
    if (sectionPackage(spec, opts, &pkg))
        return -1;

    // Starts after the section word and stops one short of the end, so words[i + 1] exists. "-f a
    // -f b" adds two lines, one for each path.
    for (size_t i = 1; i + 1 < words.size(); i++) {
        if (words[i] != "-f")
            continue;
        char *path = zolGetPath(words[i + 1].c_str(), nullptr);
        if (pkg->fileFile == nullptr)
            pkg->fileFile = stringBufNew();
        appendLineStringBuf(pkg->fileFile, path);
        zolFree(path);
    }
    // The list starts afresh with each section for this package, while fileFile keeps the paths of
    // earlier ones.
    pkg->fileList = stringBufFree(pkg->fileList);
    pkg->fileList = stringBufNew();
    StringBuf sb = pkg->fileList;
    return collectSection(spec, STRIP_COMMENTS, [sb](const char *line) { appendStringBuf(sb, line); });
}
