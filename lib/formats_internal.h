// Helpers shared by the output formats, the query-format expander and the
// virtual tags.
#pragma once

#include <cstdint>
#include <string>

#include "lib/zoltd.h"

// A zolMalloc copy of s.
char *qfStrdup(const std::string &s);
// The comparison signs of dependency flags: "<" (2), ">" (4), "=" (8).
const char *qfDepflagsText(uint64_t flags);
// The trigger kind word of trigger flags, or "".
const char *qfTriggerTypeText(uint64_t flags);

// The formats that print OpenPGP material.
char *armorFormat(zoltd td, const char *width);
char *pgpsigFormat(zoltd td, const char *width);
