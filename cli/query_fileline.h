// The long listing line of a packaged file ("-qlv") and the file-state
// labels of "-qs".
#pragma once

#include <cstdint>
#include <ctime>

// Logs one long listing line at notice level.
void zolPrintFileLine(const char *path, uint64_t size, uint16_t mode, uint32_t mtime,
                      uint16_t rdev, uint32_t nlink, const char *owner, const char *group,
                      const char *linkto);

// The 14-character label of a file state (translated), in a static buffer
// for values without a fixed label.
const char *zolFileStateLabel(int state);

// The date field of a long listing line for a modification time, measured
// against now: the year for files older than 180 days or more than an
// hour in the future, else the time of day. Empty when the time cannot be
// converted.
void zolFileLineDate(char *buf, size_t size, time_t mtime, time_t now);
