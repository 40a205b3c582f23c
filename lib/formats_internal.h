// Helpers shared by the output formats, the query-format expander and the
// virtual tags.
#pragma once

#include <cstdint>
#include <string>

#include "lib/header.h"
#include "lib/zoltd.h"

// A zolMalloc copy of s.
char *qfStrdup(const std::string &s);
// The comparison signs of dependency flags: "<" (2), ">" (4), "=" (8).
const char *qfDepflagsText(uint64_t flags);
// The trigger kind word of trigger flags, or "".
const char *qfTriggerTypeText(uint64_t flags);

// A single-element value (virtual tags allowed) in the plain string
// format, zolMalloc'ed; NULL when the tag has no such value.
char *qfGetAsString(Header h, zolTagVal tag);

// The formats that print OpenPGP material.
char *armorFormat(zoltd td, const char *width);
char *pgpsigFormat(zoltd td, const char *width);
