// "--querytags": the names of every tag of the tag table.
#pragma once

#include <cstdio>

// One name per line without its "ZOLTAG_" prefix; when informational
// messages are shown (-v), the short name, the number and the type name.
void zolPrintQueryTags(FILE *fp);
