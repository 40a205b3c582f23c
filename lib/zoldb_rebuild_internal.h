// The file work of a rebuild shared by the rebuild itself and by the open
// that finishes an interrupted one: durable files, the marker, the swap.
#pragma once

#include <string>
#include <vector>

#include "lib/zoldb.h"

namespace zolrebuild {

// The file names of the listed indexes of db (Depends, Added, Removed and
// Available excepted), each once; names that would leave the directory
// are left out.
std::vector<std::string> indexFileNames(zoldb db);
// True for a file a database directory may hold besides index files:
// region files and SQLite's journals.
bool isScratchFile(const std::string &name);
// The regular files of dir that are not scratch files.
std::vector<std::string> filesIn(const std::string &dir);
bool exists(const std::string &path);

// Flushes each named file of dir that exists, then dir itself; 0 or -1.
int syncFiles(const std::string &dir, const std::vector<std::string> &names);
// Writes the marker naming newdbpath into dir, durably; 0 or -1 (logged).
int writeMarker(const std::string &dir, const std::string &newdbpath);
int removeMarker(const std::string &dir);
// Moves each named file of newdir over the file of that name in olddir,
// which keeps the old file's owner, group, permissions and times (a new
// file gets its own). A name no longer in newdir has been moved already.
// 0, or the number of renames that failed.
int swapFiles(const std::string &olddir, const std::string &newdir,
              const std::vector<std::string> &names, int *step);
// Removes the region files of a directory given by its full path.
int removeRegionFiles(const std::string &dir);

void stepDone(int step);

} // namespace zolrebuild
