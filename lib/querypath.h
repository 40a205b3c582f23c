// Paths named by "-qf" and "--whatprovides /path" operands: made absolute
// and cleaned without macro expansion, so that an operand is only ever a
// name.
#pragma once

#include <string>

// An operand holding anything but "." and "/" is joined to the current
// directory when relative; one made only of those characters is resolved
// (the operand itself when that fails). The result is cleaned.
std::string zolqvAbsolutePath(const char *arg);

// 0 when the path can be examined, else the system error number.
int zolqvPathError(const char *path);
