// Comparison of version and release texts.
#pragma once

// 1 when a is newer than b, 0 when they are equal, -1 when a is older.
// Texts are split into runs of ASCII digits and runs of ASCII letters;
// numeric runs compare by value, alphabetic runs byte by byte, and a
// numeric run is newer than an alphabetic one. NULL counts as "".
int zolVersionCompare(const char *a, const char *b);
