// The option-string reader behind dbiConfigNew, for tests and the fuzzer.
#pragma once

#include "lib/dbiconfig.h"

// A new handle holding only what the option string sets (no defaults
// applied, no owner, no tag). Unknown names and bad numbers are logged at
// error level and skipped; the rest of the string still applies.
dbiIndex dbiConfigParse(const char *text);
